/*
 * Reads JSON by recursive descent over one string. parseJson wraps the text in a JsonParser, which
 * keeps a single read position that the helpers move forward as they accept characters; parseValue
 * picks a branch from the next character and calls itself for array items and object fields,
 * filling the JsonValue tree in place. Failure travels up as false and leaves the tree partly
 * filled. Callers pass a fresh JsonValue, because parsing adds to what it is given.
 */
#pragma once
// A small JSON reader for checking the console program's --json output: values are parsed
// into a tree, and anything that is not JSON (a missing quote, a stray comma, text after the
// value, bytes that are not UTF-8, a lone surrogate) makes parseJson fail, so that the tests
// also check the output is well formed. Escaped characters come out as UTF-8.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// One node of the tree: kind tells which of the other members holds the value.
struct JsonValue
{
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> fields;

    bool isNull() const { return kind == Kind::null; }
    // The field of an object; a null value when there is none.
    const JsonValue& operator[] (const std::string& key) const
    {
        // Shared by the lookups that find nothing, so the returned reference stays valid and
        // lookups can be chained: v["a"]["b"] is a null value when "a" is missing.
        static const JsonValue none;
        const auto found = fields.find (key);
        return found != fields.end() ? found->second : none;
    }
    // Tells a missing field from one that is present and null, which operator[] cannot.
    bool has (const std::string& key) const { return fields.count (key) != 0; }
};

class JsonParser
{
public:
    explicit JsonParser (const std::string& textToParse) : s (textToParse) {}

    bool parse (JsonValue& value)
    {
        if (! parseValue (value))
            return false;
        // White space after the value, such as a final newline, is accepted; anything else, as in
        // "1 2", leaves at short of the end.
        skipSpace();
        return at == s.size();
    }

private:
    // A reference, not a copy: the text must outlive the parser.
    const std::string& s;
    std::size_t at = 0;

    void skipSpace()
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t'))
            ++at;
    }

    bool literal (const char* word)
    {
        const std::string w (word);
        // compare cuts its range at the end of the text, so a truncated "tru" is simply unequal.
        if (s.compare (at, w.size(), w) != 0)
            return false;
        at += w.size();
        return true;
    }

    // The number of the four hex digits at `from`, or -1.
    long hex4 (std::size_t from) const
    {
        if (from + 4 > s.size())
            return -1;
        long code = 0;
        for (std::size_t k = from; k < from + 4; ++k)
        {
            const char h = s[k];
            const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (digit < 0)
                return -1;
            code = code * 16 + digit;
        }
        return code;
    }

    // Each continuation byte carries six bits, the lead byte the rest: U+1F600 becomes F0 9F 98
    // 80.
    static void appendUtf8 (std::string& out, long code)
    {
        const auto byte = [&] (long b) { out += static_cast<char> (b); };
        if (code < 0x80)
            byte (code);
        else if (code < 0x800)
            byte (0xC0 | (code >> 6)), byte (0x80 | (code & 0x3F));
        else if (code < 0x10000)
            byte (0xE0 | (code >> 12)), byte (0x80 | ((code >> 6) & 0x3F)), byte (0x80 | (code & 0x3F));
        else
            byte (0xF0 | (code >> 18)), byte (0x80 | ((code >> 12) & 0x3F)), byte (0x80 | ((code >> 6) & 0x3F)), byte (0x80 | (code & 0x3F));
    }

    // Length of the well-formed UTF-8 sequence of two to four bytes at `from`, or 0.
    std::size_t utf8Length (std::size_t from) const
    {
        // Gives 0 past the end of the text, which none of the ranges below accepts, so a sequence
        // cut short fails without a separate length check.
        const auto byte = [&] (std::size_t k) { return from + k < s.size() ? static_cast<unsigned char> (s[from + k]) : 0u; };
        const unsigned lead = byte (0);
        // C0 and C1 could only begin overlong forms, and leads above F4 would pass U+10FFFF.
        std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0)
            return 0;
        // Four leads narrow the second byte: E0 and F0 to exclude overlong forms, ED to exclude
        // surrogates, F4 to stay within U+10FFFF.
        const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        if (byte (1) < low || byte (1) > high)
            return 0;
        for (std::size_t k = 2; k < length; ++k)
            if (byte (k) < 0x80 || byte (k) > 0xBF)
                return 0;
        return length;
    }

    // Appends to out. On success at stands just past the closing quote.
    bool parseString (std::string& out)
    {
        if (at >= s.size() || s[at] != '"')
            return false;
        for (++at; at < s.size(); ++at)
        {
            const char c = s[at];
            if (c == '"')
            {
                ++at;
                return true;
            }
            // Where char is signed, bytes from 0x80 up are negative; without the cast they would
            // be refused here as control characters.
            if (static_cast<unsigned char> (c) < 0x20)
                return false;
            if (static_cast<unsigned char> (c) >= 0x80)
            {
                // JSON text is UTF-8: a byte that does not belong to a well-formed sequence
                // makes the text something other than JSON.
                const std::size_t length = utf8Length (at);
                if (length == 0)
                    return false;
                out.append (s, at, length);
                // One less than the length, because the loop's ++at steps over the last byte.
                at += length - 1;
                continue;
            }
            if (c != '\\')
            {
                out += c;
                continue;
            }
            if (++at >= s.size())
                return false;
            switch (s[at])
            {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u':
                {
                    // at is on the 'u', so the digits begin one further on; adding 4 below leaves
                    // it on the last digit for the loop to pass.
                    long code = hex4 (at + 1);
                    if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF))
                        return false;
                    at += 4;
                    if (code >= 0xD800 && code <= 0xDBFF)
                    {
                        // A surrogate pair; a high surrogate alone is not a character.
                        const long low = at + 2 < s.size() && s[at + 1] == '\\' && s[at + 2] == 'u' ? hex4 (at + 3) : -1;
                        if (low < 0xDC00 || low > 0xDFFF)
                            return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        at += 6;
                    }
                    appendUtf8 (out, code);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    bool parseValue (JsonValue& v)
    {
        skipSpace();
        if (at >= s.size())
            return false;
        const char c = s[at];
        // Leaves v untouched, so a null relies on the default kind of a fresh JsonValue.
        if (c == 'n')
            return literal ("null");
        if (c == 't' || c == 'f')
        {
            v.kind = JsonValue::Kind::boolean;
            v.boolean = c == 't';
            return literal (c == 't' ? "true" : "false");
        }
        if (c == '"')
        {
            v.kind = JsonValue::Kind::string;
            return parseString (v.text);
        }
        if (c == '[')
        {
            v.kind = JsonValue::Kind::array;
            ++at;
            skipSpace();
            // Must be tested before the loop, which demands a value. For the same reason "[1,]"
            // fails: after the comma, ']' is no value.
            if (at < s.size() && s[at] == ']')
                return ++at, true;
            for (;;)
            {
                v.items.emplace_back();
                if (! parseValue (v.items.back()))
                    return false;
                skipSpace();
                if (at < s.size() && s[at] == ',')
                    ++at;
                else if (at < s.size() && s[at] == ']')
                    return ++at, true;
                else
                    return false;
            }
        }
        if (c == '{')
        {
            v.kind = JsonValue::Kind::object;
            ++at;
            skipSpace();
            if (at < s.size() && s[at] == '}')
                return ++at, true;
            for (;;)
            {
                skipSpace();
                std::string key;
                if (! parseString (key))
                    return false;
                skipSpace();
                if (at >= s.size() || s[at] != ':')
                    return false;
                ++at;
                // A repeated key is an error. The count comes first because v.fields[key] creates
                // the entry.
                if (v.fields.count (key) != 0 || ! parseValue (v.fields[key]))
                    return false;
                skipSpace();
                if (at < s.size() && s[at] == ',')
                    ++at;
                else if (at < s.size() && s[at] == '}')
                    return ++at, true;
                else
                    return false;
            }
        }
        // A number as JSON writes it: -?digits[.digits][e[+-]digits]
        const std::size_t begin = at;
        if (s[at] == '-')
            ++at;
        if (at >= s.size() || s[at] < '0' || s[at] > '9')
            return false;
        // Takes a generous run of number characters and leaves it to strtod to consume the whole
        // run: "1-2" stops at the '-' and fails. In "0x10" the run ends after the 0, and the x
        // then fails as trailing text.
        while (at < s.size() && std::string ("0123456789.eE+-").find (s[at]) != std::string::npos)
            ++at;
        char* end = nullptr;
        const std::string digits = s.substr (begin, at - begin);
        v.kind = JsonValue::Kind::number;
        v.number = std::strtod (digits.c_str(), &end);
        return end != nullptr && *end == '\0';
    }
};

inline bool parseJson (const std::string& text, JsonValue& value)
{
    return JsonParser (text).parse (value);
}
