#include "console/JsonText.h"

#include <cmath>
#include <cstdio>

namespace
{
// Length of the well-formed UTF-8 sequence at text[at] (1 to 4), or 0 when the bytes there are
// not one: a stray continuation byte, a sequence cut short, an overlong form, a surrogate or a
// code point above U+10FFFF.
std::size_t utf8SequenceLength (const std::string& text, std::size_t at)
{
    const auto byte = [&] (std::size_t k) { return static_cast<unsigned char> (text[at + k]); };
    const unsigned char lead = byte (0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;   // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    else
        return 0;
    if (at + length > text.size() || byte (1) < low || byte (1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte (k) < 0x80 || byte (k) > 0xBF)
            return 0;
    return length;
}

void appendEscaped (std::string& quoted, unsigned char c)
{
    char escaped[8];
    std::snprintf (escaped, sizeof (escaped), "\\u%04x", static_cast<unsigned> (c));
    quoted += escaped;
}
} // namespace

// JSON text is UTF-8. A file name on Linux is any bytes: each byte outside a well-formed
// UTF-8 sequence is written as the character of the same number (\u0080 .. \u00ff), so
// that the object stays JSON and the name stays recognisable.
std::string jsonQuoted (const std::string& text)
{
    std::string quoted = "\"";
    for (std::size_t at = 0; at < text.size();)
    {
        const char c = text[at];
        switch (c)
        {
            case '"': quoted += "\\\""; ++at; continue;
            case '\\': quoted += "\\\\"; ++at; continue;
            case '\n': quoted += "\\n"; ++at; continue;
            case '\r': quoted += "\\r"; ++at; continue;
            case '\t': quoted += "\\t"; ++at; continue;
            default: break;
        }
        if (static_cast<unsigned char> (c) < 0x20)
        {
            appendEscaped (quoted, static_cast<unsigned char> (c));
            ++at;
            continue;
        }
        const std::size_t length = utf8SequenceLength (text, at);
        if (length == 0)
        {
            appendEscaped (quoted, static_cast<unsigned char> (c));
            ++at;
            continue;
        }
        quoted.append (text, at, length);
        at += length;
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
