#include "platform/walk_rules.h"

namespace vantor::platform {

WalkRules::WalkRules(const Settings& settings)
    : oneFileSystem_(settings.oneFileSystem),
      hiddenLeftOut_(settings.hiddenLeftOut),
      maxDepth_(settings.maxDepth) {
  for (std::string_view text : settings.exclude) {
    Rule rule;
    // "dir/" is for folders alone; "/" itself, or "//", stays a name that nothing has.
    while (text.size() > 1 && text.back() == '/') {
      text.remove_suffix(1);
      rule.foldersOnly = true;
    }
    rule.path = text.find('/') != std::string_view::npos && text.size() > 1;
    if (!rule.path) {
      rule.parts.emplace_back(Wildcard(text, settings.letterCase));
    } else {
      if (text.front() == '/') text.remove_prefix(1);
      for (;;) {
        const std::size_t slash = text.find('/');
        const std::string_view part = text.substr(0, slash);
        if (part == "**") {
          rule.parts.emplace_back();
        } else if (!part.empty()) {  // "a//b" reads as "a/b"
          rule.parts.emplace_back(Wildcard(part, settings.letterCase));
        }
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
      }
      hasPathRules_ = true;
    }
    rules_.push_back(std::move(rule));
  }
  leavesOut_ = hiddenLeftOut_ || !rules_.empty();
}

bool WalkRules::ExcludedName(std::string_view name, bool folder) const noexcept {
  if (hiddenLeftOut_ && !name.empty() && name[0] == '.' && name != "." && name != "..") return true;
  for (const Rule& rule : rules_) {
    if (rule.path || (rule.foldersOnly && !folder)) continue;
    if (rule.parts[0]->Matches(name)) return true;
  }
  return false;
}

bool WalkRules::ExcludedPath(std::string_view path, bool folder) const noexcept {
  for (const Rule& rule : rules_) {
    if (!rule.path || (rule.foldersOnly && !folder)) continue;
    if (MatchesFrom(rule, 0, path)) return true;
  }
  return false;
}

bool WalkRules::MatchesFrom(const Rule& rule, std::size_t part, std::string_view rest) noexcept {
  for (; part < rule.parts.size(); ++part) {
    if (!rule.parts[part]) {
      // "**": none of the parts, or one more each time round; last, it stands for what lies
      // inside a folder ("one/**"), so one part at least.
      if (part + 1 == rule.parts.size()) return !rest.empty();
      // With no "**" after it, what follows matches the path's last parts or nothing: they are
      // found from the end, so that a path thousands of folders deep is not tried at each one.
      const std::size_t after = rule.parts.size() - part - 1;
      bool more = false;
      for (std::size_t k = part + 1; k < rule.parts.size(); ++k) more = more || !rule.parts[k];
      if (!more) {
        std::size_t begin = rest.size() + 1;  // after a "/" past the end
        for (std::size_t found = 0; found < after; ++found) {
          if (begin == 0) return false;  // fewer parts than the rule has
          const std::size_t slash =
              begin >= 2 ? rest.rfind('/', begin - 2) : std::string_view::npos;
          begin = slash == std::string_view::npos ? 0 : slash + 1;
        }
        return MatchesFrom(rule, part + 1, rest.substr(begin));
      }
      for (;;) {
        if (MatchesFrom(rule, part + 1, rest)) return true;
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return false;
        rest.remove_prefix(slash + 1);
      }
    }
    if (rest.empty()) return false;
    const std::size_t slash = rest.find('/');
    if (!rule.parts[part]->Matches(rest.substr(0, slash))) return false;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (slash != std::string_view::npos && rest.empty()) return false;
  }
  return rest.empty();
}

}  // namespace vantor::platform
