// The walk rules' excluded patterns: names, paths below the start part by part, "**", folders
// alone, hidden names.
#include "platform/walk_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::platform {
namespace {

TEST(WalkRules, LeaveOutNamesAndPathsAsTheirPatternsSay) {
  struct Case {
    const char* pattern;
    const char* path;  // below the start; its last part is the entry's name
    bool folder;
    bool out;
  };
  const Case cases[] = {
      {"gen", "a/gen", false, true},  // a name rule, at any depth
      {"gen/", "a/gen", false, false},
      {"gen/", "a/gen", true, true},
      {"one/two", "one/two", false, true},  // a path rule, from the start
      {"one/two", "x/one/two", true, false},
      {"one/two", "one", true, false},
      {"one/two/", "one/two", false, false},
      {"/one", "one", true, true},
      {"/one", "a/one", true, false},
      {"one//two", "one/two", true, true},
      {"src/*/gen", "src/a/gen", true, true},
      {"src/*/gen", "src/a/b/gen", true, false},  // "*" stays in its part
      {"src/*", "src/a", false, true},
      {"**/gen", "gen", true, true},
      {"**/gen", "a/b/c/gen", true, true},
      {"**/gen", "a/gen/c", true, false},
      {"**/b/gen", "b/gen", true, true},
      {"**/b/gen", "a/b/gen", true, true},
      {"**/b/gen", "a/c/gen", true, false},
      {"**/b/gen", "gen", true, false},
      {"a/**/gen", "a/gen", true, true},
      {"a/**/gen", "a/x/y/gen", true, true},
      {"a/**/gen", "b/x/gen", true, false},
      {"a/**", "a", true, false},  // what lies inside, not the folder itself
      {"a/**", "a/x/y", false, true},
      {"**/x/**/gen", "p/x/q/r/gen", true, true},
      {"**/x/**/gen", "p/y/q/r/gen", true, false},
      {"/", "a", true, false},
      {"ONE/two", "one/TWO", true, true},  // letters as the rules' letter case says
  };
  for (const Case& c : cases) {
    WalkRules::Settings settings;
    settings.exclude = {c.pattern};
    settings.letterCase = LetterCase::kFolded;
    const WalkRules rules(settings);
    const std::string path = c.path;
    const std::string name = path.substr(path.rfind('/') + 1);
    const bool out = rules.Excluded(name, c.folder) ||
                     (rules.HasPathRules() && rules.ExcludedPath(path, c.folder));
    EXPECT_EQ(out, c.out) << c.pattern << " on " << c.path << (c.folder ? "/" : "");
  }
}

TEST(WalkRules, LeaveOutHiddenNamesButNotTheDotEntries) {
  WalkRules::Settings settings;
  settings.hiddenLeftOut = true;
  const WalkRules rules(settings);
  EXPECT_TRUE(rules.Excluded(".git", true));
  EXPECT_TRUE(rules.Excluded(".profile", false));
  EXPECT_FALSE(rules.Excluded(".", true));
  EXPECT_FALSE(rules.Excluded("..", true));
  EXPECT_FALSE(rules.Excluded("a.b", false));
  EXPECT_FALSE(WalkRules().Excluded(".git", true));
}

}  // namespace
}  // namespace vantor::platform
