// The ignore rules on any file text and path (split at the first NUL byte): reading the text as
// an ignore file, and matching the path against its rules and against the text as one pattern.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/ignore_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantor::platform::posix::GlobMatch;
  using vantor::platform::posix::IgnoreList;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view rules = input.substr(0, split);
  const std::string_view path =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  IgnoreList list;
  list.Add(rules);
  const std::size_t slash = path.rfind('/');
  std::size_t parts = 1;
  for (char c : path) parts += c == '/';
  list.Match(path, slash == std::string_view::npos ? 0 : slash + 1, parts, size % 2 == 0);
  GlobMatch(rules, path, true);
  GlobMatch(rules, path, false);
  // Every byte escaped, a text is a pattern that matches itself alone; "**" matches any path.
  if (2 * path.size() <= vantor::platform::posix::kMostGlobBytes) {
    std::string escaped;
    for (char c : path) escaped += {'\\', c};
    if (!GlobMatch(escaped, path, true) || !GlobMatch(escaped, path, false)) std::abort();
    if (!path.empty() && GlobMatch(escaped, path.substr(1), true)) std::abort();
    if (!GlobMatch("**", path, true)) std::abort();
  }
  return 0;
}
