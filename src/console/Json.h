#pragma once
// The commands' JSON summaries: nlohmann's ordered_json, so that fields come out in the order
// they are added, written compact on one line. JsonObject keeps the call sites short and puts
// every text and number in the way the summaries write them.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using Json = nlohmann::ordered_json;

// text as a JSON string. A file name on Linux is any bytes: each byte that is not part of a
// well-formed UTF-8 sequence becomes the character of the same number (U+0080 .. U+00FF), so
// that the value is always text JSON can hold and the name stays recognisable.
Json jsonText (const std::string& text);

// number rounded to 10 significant digits: a whole number below 1e15 as an integer (no ".0"),
// anything else as a double, which nlohmann writes in a short form that reads back as the same
// value (now and then with more digits than the ten); not finite: null.
Json jsonNumber (double number);

// value as one line of JSON text.
std::string jsonLine (const Json& value);

// text as the summaries write it: jsonLine (jsonText (text)).
std::string jsonQuoted (const std::string& text);

class JsonObject
{
public:
    JsonObject& add (const std::string& key, const std::string& text);
    JsonObject& add (const std::string& key, const char* text);
    JsonObject& add (const std::string& key, long long number);
    JsonObject& add (const std::string& key, int number) { return add (key, static_cast<long long> (number)); }
    JsonObject& add (const std::string& key, double number);              // not finite: null
    JsonObject& add (const std::string& key, bool value);
    JsonObject& add (const std::string& key, const std::vector<std::string>& texts);
    JsonObject& add (const std::string& key, const std::vector<int>& numbers);
    JsonObject& add (const std::string& key, const JsonObject& object);
    JsonObject& add (const std::string& key, const std::vector<JsonObject>& objects);
    JsonObject& addNull (const std::string& key);

    const Json& value() const { return fields; }
    std::string text() const { return jsonLine (fields); }

private:
    Json fields = Json::object();
};
