#pragma once
// A small JSON reader for checking the console program's --json output: values are parsed
// into a tree, and anything that is not JSON (a missing quote, a stray comma, text after the
// value) makes parseJson fail, so that the tests also check the output is well formed.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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
        static const JsonValue none;
        const auto found = fields.find (key);
        return found != fields.end() ? found->second : none;
    }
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
        skipSpace();
        return at == s.size();
    }

private:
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
        if (s.compare (at, w.size(), w) != 0)
            return false;
        at += w.size();
        return true;
    }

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
            if (static_cast<unsigned char> (c) < 0x20)
                return false;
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
                    if (at + 4 >= s.size())
                        return false;
                    out += static_cast<char> (std::strtol (s.substr (at + 1, 4).c_str(), nullptr, 16));   // ASCII is enough here
                    at += 4;
                    break;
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
