// Names in colour on a terminal, as ls gives them: from LS_COLORS, or its usual defaults when it
// is not set. The folder part of a name takes the colour of folders, the last part that of its
// kind, or of its extension for a regular file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantor::tool {

class Colors {
 public:
  // `lsColors`: the value of LS_COLORS, or null.
  explicit Colors(const char* lsColors);
  // Appends `name` (bytes) in colour, made safe for a terminal when `escape` (else exact);
  // `folderLength` bytes of it are the folder part.
  void AppendName(std::string& out, std::string_view name, std::size_t folderLength,
                  std::uint32_t kind, bool escape = true) const;

 private:
  const std::string& ForKind(std::uint32_t kind, std::string_view last) const;

  // Hashes a string and a string_view alike, so that a lookup by a part of a name copies nothing.
  struct EndingHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>()(text);
    }
  };

  std::string folder_, link_, fifo_, socket_, block_, character_, file_;
  // The codes of the endings (lower case), and the lengths the endings have, longest first: a
  // name is tried by its ends of those lengths alone, so that the time a name takes grows with
  // the lengths, not with the number of endings.
  std::unordered_map<std::string, std::string, EndingHash, std::equal_to<>> endings_;
  std::vector<std::size_t> endingLengths_;
};

}  // namespace vantor::tool
