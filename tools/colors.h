// Names in colour on a terminal, as ls gives them: from LS_COLORS, or its usual defaults when it
// is not set. The folder part of a name takes the colour of folders, the last part that of its
// kind, or of its extension for a regular file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::tool {

class Colors {
 public:
  // `lsColors`: the value of LS_COLORS, or null.
  explicit Colors(const char* lsColors);
  // Appends `name` (bytes), made safe for a terminal, in colour; `folderLength` bytes of it are
  // the folder part.
  void AppendName(std::string& out, std::string_view name, std::size_t folderLength,
                  std::uint32_t kind) const;

 private:
  const std::string& ForKind(std::uint32_t kind, std::string_view last) const;

  std::string folder_, link_, fifo_, socket_, block_, character_, file_;
  std::vector<std::pair<std::string, std::string>> endings_;  // lower case, with their codes
};

}  // namespace vantor::tool
