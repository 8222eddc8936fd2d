#include "console/JsonText.h"

#include <cmath>
#include <cstdio>

std::string jsonQuoted (const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text)
    {
        switch (c)
        {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            default:
                if (static_cast<unsigned char> (c) < 0x20)
                {
                    char escaped[8];
                    std::snprintf (escaped, sizeof (escaped), "\\u%04x", static_cast<unsigned> (c));
                    quoted += escaped;
                }
                else
                {
                    quoted += c;   // UTF-8 passes through
                }
        }
    }
    return quoted + "\"";
}

JsonObject& JsonObject::field (const std::string& key, const std::string& json)
{
    fields += (fields.empty() ? "" : ",") + jsonQuoted (key) + ":" + json;
    return *this;
}

JsonObject& JsonObject::add (const std::string& key, const std::string& text) { return field (key, jsonQuoted (text)); }
JsonObject& JsonObject::add (const std::string& key, const char* text) { return field (key, jsonQuoted (text)); }
JsonObject& JsonObject::add (const std::string& key, long long number) { return field (key, std::to_string (number)); }
JsonObject& JsonObject::add (const std::string& key, bool value) { return field (key, value ? "true" : "false"); }
JsonObject& JsonObject::addRaw (const std::string& key, const std::string& json) { return field (key, json); }
JsonObject& JsonObject::addNull (const std::string& key) { return field (key, "null"); }

JsonObject& JsonObject::add (const std::string& key, double number)
{
    if (! std::isfinite (number))
        return addNull (key);
    char text[40];
    std::snprintf (text, sizeof (text), "%.10g", number);
    return field (key, text);
}

JsonObject& JsonObject::add (const std::string& key, const std::vector<std::string>& texts)
{
    std::vector<std::string> quoted;
    for (const auto& text : texts)
        quoted.push_back (jsonQuoted (text));
    return field (key, jsonArray (quoted));
}

std::string jsonArray (const std::vector<std::string>& values)
{
    std::string text = "[";
    for (std::size_t k = 0; k < values.size(); ++k)
        text += (k > 0 ? "," : "") + values[k];
    return text + "]";
}
