#pragma once
// The console program's --json output read back with nlohmann's parser, which takes nothing
// that is not JSON (a missing quote, a stray comma, text after the value, bytes that are not
// UTF-8, a lone surrogate), so that the tests also check the output is well formed.
#include <nlohmann/json.hpp>

#include <string>

inline bool parseJson (const std::string& text, nlohmann::json& value)
{
    value = nlohmann::json::parse (text, nullptr, false);
    return ! value.is_discarded();
}
