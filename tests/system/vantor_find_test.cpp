// vantor-find as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "temp_tree.h"

namespace {

using vantor::testing::TempTree;

struct Result {
  int exitCode = -1;
  std::string out, err;
};

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

Result RunVantorFind(const std::string& arguments) {
  TempTree scratch;
  Result result;
  const std::string errPath = scratch.Path("stderr");
  const std::string command = Quote(VANTOR_FIND) + " " + arguments + " 2>" + Quote(errPath);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) result.out.append(buffer, n);
  int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errPath);
  result.err.assign(std::istreambuf_iterator<char>(err), {});
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(VantorFind, WritesOneJsonObjectALineInCollectionOrder) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("sub");
  tree.File("sub/a.txt", "abc");
  tree.File("quote\"back\\slash.txt", "");
  tree.File("line\nbreak.txt", "");
  tree.File("skip.log", "");
  Result result = RunVantorFind("-r --format=json " + Quote(tree.root()) + " '*.txt'");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  const std::string r = tree.root();
  EXPECT_EQ(lines[0].rfind("{\"FileNameFull\":\"" + r +
                               "/sub/a.txt\",\"FileName\":\"a.txt\","
                               "\"FilePath\":\"" +
                               r +
                               "/sub/\",\"FileAttributes\":32,\"FileSize\":3,"
                               "\"Created\":",
                           0),
            0u)
      << lines[0];
  for (const auto& line : lines) {
    std::size_t at = 0;
    for (const char* key :
         {"\"FileNameFull\":", "\"FileName\":", "\"FilePath\":", "\"FileAttributes\":",
          "\"FileSize\":", "\"Created\":", "\"Accessed\":", "\"Modified\":"}) {
      std::size_t found = line.find(key, at);
      ASSERT_NE(found, std::string::npos) << key << " in " << line;
      at = found;
    }
    EXPECT_EQ(line.back(), '}');
  }
  EXPECT_NE(result.out.find("\"FileName\":\"quote\\\"back\\\\slash.txt\""), std::string::npos);
  EXPECT_NE(result.out.find("\"FileName\":\"line\\nbreak.txt\""), std::string::npos);
}

TEST(VantorFind, TableShowsTimeSizeAttributesAndName) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.File("one.md", "12345");
  tree.File(".two.md", "");
  Result result = RunVantorFind(Quote(tree.root()) + " '*.md'");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // 2026-12-22T01:02:03 then the size right-aligned, then the letters, then the name.
    ASSERT_GE(lines[i].size(), 44u);
    EXPECT_EQ(lines[i][4], '-');
    EXPECT_EQ(lines[i][10], 'T');
    EXPECT_EQ(lines[i].find(tree.root()), lines[1].find(tree.root())) << "columns not aligned";
  }
  EXPECT_NE(result.out.find("5 ---A  " + tree.root() + "/one.md"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("0 -H-A  " + tree.root() + "/.two.md"), std::string::npos)
      << result.out;
}

TEST(VantorFind, ASearchNeverFails) {
  Result result = RunVantorFind("--format=json /nonexistent-vantor-folder '*'");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
}

TEST(VantorFind, BadArgumentsExitTwoWithUsage) {
  for (const char* arguments :
       {"", "onlyfolder", "--format=xml . '*'", "--bogus . '*'", ". '*' extra"}) {
    Result result = RunVantorFind(arguments);
    EXPECT_EQ(result.exitCode, 2) << arguments;
    EXPECT_NE(result.err.find("Usage:"), std::string::npos) << arguments << ": " << result.err;
    EXPECT_EQ(result.out, "") << arguments;
  }
  Result help = RunVantorFind("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--recursive"), std::string::npos);
}

}  // namespace

namespace {

TEST(VantorFind, ReportsGoToStandardErrorWhenAsked) {
  struct stat shm;
  if (stat("/dev/shm", &shm) != 0) GTEST_SKIP() << "no tmpfs at /dev/shm";
  TempTree tree("/dev/shm");
  ASSERT_TRUE(tree.ok());
  tree.File("future.txt");
  const timespec times[2] = {{0, UTIME_OMIT}, {300000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tree.Path("future.txt").c_str(), times, 0), 0);
  Result result = RunVantorFind("--log=stderr --format=json " + Quote(tree.root()) + " '*'");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Lines(result.out).size(), 1u);
  EXPECT_NE(result.err.find("\tLine Number: 102\r\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("RunTime Error in Vantor"), std::string::npos);
  Result quiet = RunVantorFind("--format=json " + Quote(tree.root()) + " '*'");
  EXPECT_EQ(quiet.err, "");
}

}  // namespace

namespace {

// The program on the kinds of entries a real tree holds.
TEST(VantorFind, ReportsLinksHiddenReadOnlyAndLargeFiles) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("sub");
  tree.File("plain.txt", "12345");
  tree.File(".hidden.txt", "h");
  tree.File("locked.txt", "ro");
  chmod(tree.Path("locked.txt").c_str(), 0444);
  tree.Link("link.txt", "plain.txt");
  tree.Link("sub/loop", "..");  // back to the search's own folder: not descended
  ASSERT_TRUE(tree.SizedFile("big.txt", (std::uint64_t{5} << 30) + 1));
  Result result = RunVantorFind("-r --format=json " + Quote(tree.root()) + " '*.txt'");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::map<std::string, std::string> lines;  // name -> its line
  for (const auto& line : Lines(result.out)) {
    const std::size_t at = line.find("\"FileName\":\"") + 12;
    lines[line.substr(at, line.find('"', at) - at)] = line;
  }
  ASSERT_EQ(lines.size(), 5u) << result.out;
  struct Expected {
    const char* name;
    const char* fields;
  };
  for (const Expected& e :
       {Expected{"plain.txt", "\"FileAttributes\":32,\"FileSize\":5,"},
        Expected{".hidden.txt", "\"FileAttributes\":34,\"FileSize\":1,"},
        Expected{"locked.txt", "\"FileAttributes\":33,\"FileSize\":2,"},
        Expected{"link.txt", "\"FileAttributes\":32,\"FileSize\":5,"},
        Expected{"big.txt", "\"FileAttributes\":32,\"FileSize\":5368709121,"}}) {
    ASSERT_TRUE(lines.count(e.name)) << e.name;
    EXPECT_NE(lines[e.name].find(e.fields), std::string::npos) << lines[e.name];
  }
}

}  // namespace
