// The wildcard matcher on any pattern and name (split at the first NUL byte), in each of its
// letter cases.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/wildcard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  std::string_view pattern = input.substr(0, split);
  std::string_view name =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const bool matches = vantor::platform::WildcardMatch(pattern, name);
  // Every name matches itself when it holds no wildcard characters and does not end in the dot
  // or blank that a pattern drops.
  if (!name.empty() && name.find_first_of("*?<>\"") == std::string_view::npos &&
      name.back() != '.' && name.back() != ' ' && !vantor::platform::WildcardMatch(name, name))
    std::abort();
  // "*" in front of a pattern that matches keeps it matching ("*.*" is the one pattern that
  // matches names without a dot, so it stands apart).
  if (matches && pattern != "*.*" && pattern.size() < 4096) {
    std::string star = "*" + std::string(pattern);
    if (!vantor::platform::WildcardMatch(star, name)) std::abort();
  }
  // Letters exactly as written match where ASCII case is ignored; and folding, like the
  // platform's reading, leaves a name without wildcards matching itself.
  using vantor::platform::LetterCase;
  using vantor::platform::Wildcard;
  if (Wildcard(pattern, LetterCase::kExact).Matches(name) && !matches) std::abort();
  Wildcard(pattern, LetterCase::kFolded).Matches(name);
  if (!name.empty() && name.find_first_of("*?<>\"") == std::string_view::npos &&
      name.back() != '.' && name.back() != ' ' &&
      !Wildcard(name, LetterCase::kFolded).Matches(name))
    std::abort();
  return 0;
}
