/*
 * Picks terminal colours for file names from a list in the format of LS_COLORS and writes the
 * names with them. The constructor starts from built-in codes, lets valid entries replace them and
 * prepares the name endings for lookup. AppendName then splits a name into folder and last part,
 * and ForKind chooses the last part's code by file kind or ending. That lookup relies on the
 * lowercase endings and the descending lengths the constructor leaves.
 */
#include "colors.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "output.h"

namespace vantor::tool {

namespace {

// Only digits and semicolons: nothing from the environment may write other escapes.
bool IsColorCode(std::string_view code) {
  // An entry such as "di=" is therefore skipped and the built-in code stays.
  if (code.empty()) return false;
  for (char c : code)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == ';')) return false;
  return true;
}

std::string Lowered(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char can hold, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void AppendColored(std::string& out, const std::string& code, std::string_view bytes, bool escape) {
  // Without text no colour codes are written either, as for a name with no folder part.
  if (bytes.empty()) return;
  if (!code.empty()) {
    out += "\x1b[";
    out += code;
    out += 'm';
  }
  if (escape) {
    AppendTerminalSafe(out, bytes);
  } else {
    out += bytes;
  }
  if (!code.empty()) out += "\x1b[0m";
}

}  // namespace

Colors::Colors(const char* lsColors)
    : folder_("01;34"),
      link_("01;36"),
      fifo_("40;33"),
      socket_("01;35"),
      block_("40;33;01"),
      character_("40;33;01") {
  if (!lsColors) return;
  std::string_view rest(lsColors);
  while (!rest.empty()) {
    const std::size_t end = rest.find(':');
    const std::string_view item = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = item.substr(0, equals), code = item.substr(equals + 1);
    if (!IsColorCode(code)) continue;
    // "*.gz" is kept as ".gz" with length 3. A lone "*" matches no key below and is dropped.
    if (key.size() > 1 && key[0] == '*') {
      // The first of two equal endings holds, as when each was tried in turn.
      if (endings_.emplace(Lowered(key.substr(1)), std::string(code)).second)
        endingLengths_.push_back(key.size() - 1);
      continue;
    }
    std::string* slot = key == "di"   ? &folder_
                        : key == "ln" ? &link_
                        : key == "pi" ? &fifo_
                        : key == "so" ? &socket_
                        : key == "bd" ? &block_
                        : key == "cd" ? &character_
                        : key == "fi" ? &file_
                                      : nullptr;
    // For a kind given twice the later code wins, unlike for endings.
    if (slot) *slot = std::string(code);
  }
  std::sort(endingLengths_.begin(), endingLengths_.end(), std::greater<>());
  endingLengths_.erase(std::unique(endingLengths_.begin(), endingLengths_.end()),
                       endingLengths_.end());
}

const std::string& Colors::ForKind(std::uint32_t kind, std::string_view last) const {
  switch (kind) {
    case DT_DIR:
      return folder_;
    case DT_LNK:
      return link_;
    case DT_FIFO:
      return fifo_;
    case DT_SOCK:
      return socket_;
    case DT_BLK:
      return block_;
    case DT_CHR:
      return character_;
    default:
      break;
  }
  // The longest ending that fits, as ls takes it.
  if (endings_.empty()) return file_;
  const std::string name = Lowered(last);
  const std::string_view whole(name);
  // With ".tar.gz" and ".gz" both known, "a.tar.gz" is tried with length 7 before 3.
  for (const std::size_t length : endingLengths_) {
    if (length > whole.size()) continue;
    if (const auto found = endings_.find(whole.substr(whole.size() - length));
        found != endings_.end())
      return found->second;
  }
  return file_;
}

void Colors::AppendName(std::string& out, std::string_view name, std::size_t folderLength,
                        std::uint32_t kind, bool escape) const {
  // substr throws if it starts beyond the end, so the length is capped first.
  if (folderLength > name.size()) folderLength = name.size();
  AppendColored(out, folder_, name.substr(0, folderLength), escape);
  const std::string_view last = name.substr(folderLength);
  AppendColored(out, ForKind(kind, last), last, escape);
}

}  // namespace vantor::tool
