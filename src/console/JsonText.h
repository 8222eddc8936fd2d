#pragma once
// Just enough JSON for the commands' summaries: quoted texts and an object built field by
// field, written on one line.
#include <string>
#include <vector>

// text as a JSON string. Bytes that are not well-formed UTF-8 (a file name may hold any) are
// escaped one by one as \u0080 .. \u00ff, so that the result is always valid JSON.
std::string jsonQuoted (const std::string& text);

class JsonObject
{
public:
    JsonObject& add (const std::string& key, const std::string& text);     // a string
    JsonObject& add (const std::string& key, const char* text);
    JsonObject& add (const std::string& key, long long number);
    JsonObject& add (const std::string& key, int number) { return add (key, static_cast<long long> (number)); }
    JsonObject& add (const std::string& key, double number);              // non-finite: null
    JsonObject& add (const std::string& key, bool value);
    JsonObject& addRaw (const std::string& key, const std::string& json);  // already JSON
    JsonObject& addNull (const std::string& key);
    JsonObject& add (const std::string& key, const std::vector<std::string>& texts);

    std::string text() const { return "{" + fields + "}"; }

private:
    std::string fields;
    JsonObject& field (const std::string& key, const std::string& json);
};

// "[a,b,...]" of already written JSON values.
std::string jsonArray (const std::vector<std::string>& values);
