// The platform's own find under Wine, against the table of wildcard cases that the native
// matcher follows: the rows on which Wine reads a pattern as Windows does.
#include <map>
#include <set>
#include <string>

#include "../common/wildcard_cases.h"
#include "com_test_support.h"

namespace vantor::wintest {
namespace {

std::set<std::string> Listed(const std::string& folder, const char* pattern) {
  std::set<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\" + pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.insert(data.cFileName);
  while (FindNextFileA(find, &data));
  FindClose(find);
  return names;
}

TEST(PlatformFind, ReadsTheWildcardTableAsWindowsDoes) {
  TempTree tree;
  std::set<std::string> made;
  for (const auto& c : testing::kWildcardCases) {
    if (made.insert(c.name).second)
      tree.File(std::wstring(c.name, c.name + std::char_traits<char>::length(c.name)), 0, 0);
  }
  const std::string folder = Narrow(tree.root());
  std::map<std::string, std::set<std::string>> listings;
  int checked = 0;
  for (const auto& c : testing::kWildcardCases) {
    if (!c.wine) continue;
    auto found = listings.find(c.pattern);
    if (found == listings.end())
      found = listings.emplace(c.pattern, Listed(folder, c.pattern)).first;
    EXPECT_EQ(found->second.count(c.name) == 1, c.matches) << c.pattern << " vs " << c.name;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace vantor::wintest
