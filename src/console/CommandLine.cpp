#include "console/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

const std::string* ParsedArguments::value (const std::string& name) const
{
    const auto found = values.find (name);
    return found != values.end() ? &found->second : nullptr;
}

namespace
{
const OptionSpec* findLong (const std::vector<OptionSpec>& specs, const std::string& name)
{
    for (const auto& spec : specs)
        if (name == spec.name)
            return &spec;
    return nullptr;
}

const OptionSpec* findShort (const std::vector<OptionSpec>& specs, char name)
{
    for (const auto& spec : specs)
        if (spec.shortName != 0 && spec.shortName == name)
            return &spec;
    return nullptr;
}

std::string spelled (const OptionSpec& spec) { return std::string ("--") + spec.name; }

std::string shown (const std::string& text) { return text.empty() ? std::string ("''") : text; }

std::string simplified (const std::string& text)
{
    std::string result;
    for (const char c : text)
        if (c != ' ')
            result += static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    return result;
}

std::string formatNumber (double x)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", x);
    return text;
}
} // namespace

std::string parseArguments (const std::vector<OptionSpec>& specs, const std::vector<std::string>& arguments,
                            ParsedArguments& parsed)
{
    bool optionsEnded = false;

    for (std::size_t k = 0; k < arguments.size(); ++k)
    {
        const auto& argument = arguments[k];

        if (optionsEnded || argument.size() < 2 || argument[0] != '-')
        {
            parsed.positional.push_back (argument);
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        const OptionSpec* spec = nullptr;
        std::string attached;
        bool hasAttached = false;

        if (argument[1] == '-')
        {
            const auto equals = argument.find ('=');
            const auto name = argument.substr (2, equals == std::string::npos ? std::string::npos : equals - 2);
            spec = findLong (specs, name);
            if (spec == nullptr)
                return "unknown option --" + name;
            if (equals != std::string::npos)
            {
                attached = argument.substr (equals + 1);
                hasAttached = true;
            }
        }
        else
        {
            spec = findShort (specs, argument[1]);
            if (spec == nullptr)
                return "unknown option " + argument.substr (0, 2);
            if (argument.size() > 2)
            {
                attached = argument.substr (2);
                hasAttached = true;
            }
        }

        if (spec->valueName == nullptr)
        {
            if (hasAttached)
                return spelled (*spec) + " takes no value (given " + shown (attached) + ")";
            parsed.values[spec->name].clear();
            continue;
        }

        if (! hasAttached)
        {
            if (k + 1 >= arguments.size())
                return spelled (*spec) + " needs a value (" + spec->valueName + ")";
            attached = arguments[++k];
        }

        parsed.values[spec->name] = attached;
    }

    return {};
}

std::string describeOptions (const std::vector<OptionSpec>& specs)
{
    std::vector<std::string> heads;
    std::size_t width = 0;

    for (const auto& spec : specs)
    {
        std::string head = spec.shortName != 0 ? std::string ("  -") + spec.shortName + ", " : std::string ("      ");
        head += spelled (spec);
        if (spec.valueName != nullptr)
            head += std::string (" ") + spec.valueName;
        width = std::max (width, head.size());
        heads.push_back (head);
    }

    std::string text;
    for (std::size_t k = 0; k < specs.size(); ++k)
    {
        // Continuation lines of a help text (after '\n') are indented under its first line.
        std::string help = specs[k].help;
        for (std::size_t at = help.find ('\n'); at != std::string::npos; at = help.find ('\n', at + 1))
            help.insert (at + 1, width + 2, ' ');
        text += heads[k] + std::string (width + 2 - heads[k].size(), ' ') + help + "\n";
    }
    return text;
}

std::string readInteger (const ParsedArguments& parsed, const char* name, int minimum, int maximum, int& value)
{
    const auto* text = parsed.value (name);
    if (text == nullptr)
        return {};

    const auto prefix = std::string ("--") + name + " " + shown (*text) + ": ";
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol (text->c_str(), &end, 10);

    if (text->empty() || *end != '\0' || errno == ERANGE)
        return prefix + "not a whole number";
    if (number < minimum || number > maximum)
        return prefix + "out of range (" + std::to_string (minimum) + " to " + std::to_string (maximum) + ")";

    value = static_cast<int> (number);
    return {};
}

std::string readNumber (const ParsedArguments& parsed, const char* name, double minimum, double maximum, double& value)
{
    const auto* text = parsed.value (name);
    if (text == nullptr)
        return {};

    const auto prefix = std::string ("--") + name + " " + shown (*text) + ": ";
    char* end = nullptr;
    const double number = std::strtod (text->c_str(), &end);

    if (text->empty() || *end != '\0' || ! std::isfinite (number))
        return prefix + "not a number";
    if (number < minimum || number > maximum)
        return prefix + "out of range (" + formatNumber (minimum) + " to " + formatNumber (maximum) + ")";

    value = number;
    return {};
}

std::string readChoice (const ParsedArguments& parsed, const char* name, const std::vector<std::string>& choices, int& value)
{
    const auto* text = parsed.value (name);
    if (text == nullptr)
        return {};

    for (std::size_t k = 0; k < choices.size(); ++k)
        if (simplified (*text) == simplified (choices[k]))
        {
            value = static_cast<int> (k);
            return {};
        }

    std::string list;
    for (const auto& choice : choices)
        list += (list.empty() ? "" : ", ") + choice;
    return std::string ("--") + name + " " + shown (*text) + ": not one of " + list;
}
