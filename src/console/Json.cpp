#include "console/Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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
} // namespace

Json jsonText (const std::string& text)
{
    std::string utf8;
    utf8.reserve (text.size());
    for (std::size_t at = 0; at < text.size();)
    {
        if (const std::size_t length = utf8SequenceLength (text, at); length > 0)
        {
            utf8.append (text, at, length);
            at += length;
            continue;
        }
        // The byte 0x80 .. 0xFF as the character of that number, in UTF-8.
        const auto byte = static_cast<unsigned char> (text[at++]);
        utf8 += static_cast<char> (0xC0 | (byte >> 6));
        utf8 += static_cast<char> (0x80 | (byte & 0x3F));
    }
    return utf8;
}

Json jsonNumber (double number)
{
    if (! std::isfinite (number))
        return nullptr;
    // Ten significant digits are more than any summary needs and keep the numbers short; the
    // value read back from them is written in its shortest form.
    char digits[40];
    std::snprintf (digits, sizeof (digits), "%.10g", number);
    const double rounded = std::strtod (digits, nullptr);
    if (std::abs (rounded) < 1e15 && rounded == std::trunc (rounded))
        return static_cast<long long> (rounded);
    return rounded;
}

std::string jsonLine (const Json& value)
{
    // Every text goes in through jsonText and is well-formed; replacing what is not keeps the
    // line JSON whatever was put in some other way.
    return value.dump (-1, ' ', false, Json::error_handler_t::replace);
}

std::string jsonQuoted (const std::string& text)
{
    return jsonLine (jsonText (text));
}

JsonObject& JsonObject::add (const std::string& key, const std::string& text)
{
    fields[key] = jsonText (text);
    return *this;
}

JsonObject& JsonObject::add (const std::string& key, const char* text) { return add (key, std::string (text)); }

JsonObject& JsonObject::add (const std::string& key, long long number)
{
    fields[key] = number;
    return *this;
}

JsonObject& JsonObject::add (const std::string& key, double number)
{
    fields[key] = jsonNumber (number);
    return *this;
}

JsonObject& JsonObject::add (const std::string& key, bool value)
{
    fields[key] = value;
    return *this;
}

JsonObject& JsonObject::add (const std::string& key, const std::vector<int>& numbers)
{
    Json array = Json::array();
    for (const int number : numbers)
        array.push_back (number);
    fields[key] = std::move (array);
    return *this;
}

JsonObject& JsonObject::add (const std::string& key, const std::vector<std::string>& texts)
{
    Json array = Json::array();
    for (const auto& text : texts)
        array.push_back (jsonText (text));
    fields[key] = std::move (array);
    return *this;
}

JsonObject& JsonObject::add (const std::string& key, const JsonObject& object)
{
    fields[key] = object.fields;
    return *this;
}

JsonObject& JsonObject::add (const std::string& key, const std::vector<JsonObject>& objects)
{
    Json array = Json::array();
    for (const auto& object : objects)
        array.push_back (object.fields);
    fields[key] = std::move (array);
    return *this;
}

JsonObject& JsonObject::addNull (const std::string& key)
{
    fields[key] = nullptr;
    return *this;
}
