// File-name wildcards as the Windows find interface reads them: "*" any run of characters, "?"
// exactly one character, "*.*" every name; ASCII letters match ignoring case.
#pragma once

#include <string_view>

namespace vantor::platform {

// Both texts are UTF-8; "?" takes one whole character.
bool WildcardMatch(std::string_view pattern, std::string_view name) noexcept;

}  // namespace vantor::platform
