// Reports of a real search, read from a log socket the test listens on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "../common/recording_event_log.h"
#include "platform/clock.h"
#include "platform/component_name.h"
#include "platform/posix/event_log_posix.h"
#include "temp_tree.h"
#include <vantor/report_environment.h>
#include <vantor/search.h>

namespace vantor {
namespace {

using testing::TempTree;

class SocketEnvironment final : public ReportEnvironment {
 public:
  explicit SocketEnvironment(std::string path) : log_(std::move(path)), scope_(*this) {}
  Text NowText() override { return platform::LocalNowText(); }
  Text ComponentName() override { return platform::ComponentName(); }
  platform::EventLogApi& EventLog() override { return log_; }

 private:
  platform::PosixEventLog log_;
  ScopedReportEnvironment scope_;
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// tmpfs keeps times past the year 9999, which no date-time value can hold.
TEST(ReportsOnRealFolders, AFileTimePastTheYear9999IsReportedOnce) {
  if (const std::string missing = testing::MissingShm(); !missing.empty()) GTEST_SKIP() << missing;
  TempTree tree(testing::ShmFolder());
  ASSERT_TRUE(tree.ok());
  if (!tree.KeepsTimesPastTheYear9999())
    GTEST_SKIP() << "needs a file system that keeps times past the year 9999 (tmpfs) in "
                 << testing::ShmFolder();
  tree.Folder("parent/child");
  tree.File("parent/top.txt");
  tree.File("parent/child/normal.txt");
  tree.File("parent/child/future.txt", "x");
  const timespec times[2] = {{0, UTIME_OMIT}, {300000000000, 0}};  // write time only
  ASSERT_EQ(utimensat(AT_FDCWD, tree.Path("parent/child/future.txt").c_str(), times, 0), 0);

  const std::string socketPath = tree.Path("log.socket");
  int listener = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  Ref<Files> files;
  {
    SocketEnvironment environment(socketPath);
    auto search = Search::Create();
    search->SearchFiles(FromUtf8(tree.Path("parent")), u"*.txt", -1);
    files = search->Files();
  }

  std::vector<std::string> messages;
  static char buffer[1 << 17];
  for (ssize_t n; (n = recv(listener, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    messages.emplace_back(buffer, n);
  close(listener);

  ASSERT_EQ(messages.size(), 1u);
  const std::string& message = messages[0];
  EXPECT_EQ(message.rfind("<11>1 ", 0), 0u) << message;  // facility user, severity error
  EXPECT_NE(message.find(" Vantor "), std::string::npos);
  EXPECT_NE(message.find(" 5000 - \xEF\xBB\xBF\r\n\r\n"), std::string::npos);
  EXPECT_NE(message.find("RunTime Error: 13 - Type mismatch\r\n"), std::string::npos);
  EXPECT_NE(message.find("\tMethod: FileTimeToDate\r\n"), std::string::npos);
  EXPECT_NE(message.find("\tLine Number: 102\r\n"), std::string::npos);
  EXPECT_EQ(Count(message, "\tModule:   Search\r\n"), 3u);
  EXPECT_NE(message.find("SearchFiles(FilePath: " + tree.Path("parent/child") +
                         ", FileName: *.txt, Recursive: True)"),
            std::string::npos);

  ASSERT_EQ(files->Count(), 3);
  const Text future = FromUtf8(tree.Path("parent/child/future.txt"));
  bool seen = false;
  auto walk = files->NewEnum();
  while (auto file = walk->Next()) {
    if (file->FileNameFull() != future) continue;
    seen = true;
    EXPECT_EQ(file->Modified(), 0.0);
    EXPECT_GT(file->Accessed(), 40000.0);
    EXPECT_EQ(file->FileSize(), 1.0);
  }
  EXPECT_TRUE(seen);
}

// A report from the bottom of a deep walk keeps the newest frames: the failing procedure, then
// the innermost SearchFiles calls, whole as far as the log's limit allows, the first that does not
// fit cut in the middle of its path; the older frames are counted on the last line. At 300 levels
// of long names a few frames fit; at 40,000 levels of one letter (more frames than the trace holds)
// the innermost one is cut.
TEST(ReportsOnRealFolders, AReportFromDeepInAWalkKeepsTheInnermostFrames) {
  if (const std::string missing = vantor::testing::MissingShm(); !missing.empty())
    GTEST_SKIP() << missing;
  if (const std::string missing =
          vantor::testing::MissingRoom(vantor::testing::ShmFolder(), 40010, 40010 * 4096);
      !missing.empty())
    GTEST_SKIP() << missing;
  const struct {
    int levels;
    std::string name;
    std::size_t leastWhole;  // SearchFiles frames shown whole at least
  } cases[] = {{300, "abcdefghijklmnopqrstuvwxyz", 3}, {40000, "d", 0}};
  for (const auto& c : cases) {
    TempTree tree(vantor::testing::ShmFolder());
    ASSERT_TRUE(tree.ok());
    // The chain is made relative to each folder: its path is longer than the system takes.
    int at = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < c.levels && at >= 0; ++level) {
      mkdirat(at, c.name.c_str(), 0755);
      const int below = openat(at, c.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(at);
      at = below;
    }
    ASSERT_GE(at, 0) << "the chain of " << c.levels << " could not be made: "
                     << vantor::testing::Errno();
    close(openat(at, "future.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    const timespec times[2] = {{0, UTIME_OMIT}, {300000000000, 0}};  // write time only
    const bool timed = utimensat(at, "future.txt", times, 0) == 0;
    close(at);
    ASSERT_TRUE(timed);

    testing::FixedReportEnvironment environment;
    auto search = Search::Create();
    search->SearchFiles(FromUtf8(tree.root()), u"*.txt", -1);
    EXPECT_EQ(search->Files()->Count(), 1);
    ASSERT_EQ(environment.log.entries.size(), 1u) << c.levels << " levels";
    const std::string& report = environment.log.entries[0].text;
    EXPECT_LE(report.size(), 31839u);
    const std::string stack = report.substr(report.find("Call Stack:\r\n") + 13);
    const std::string time =
        "\tModule:   Search\r\n\tMethod:   FileTimeToDate()\r\n\tGlobal:   \r\n\r\n";
    ASSERT_EQ(stack.rfind(time, 0), 0u) << "the failing procedure first, " << c.levels;

    // The SearchFiles blocks, innermost first: each whole one a level above the one before.
    const std::string start =
        "\tModule:   Search\r\n\tMethod:   SearchFiles(FilePath: " + tree.root();
    const std::string end = ", FileName: *.txt, Recursive: True)\r\n\tGlobal:   \r\n\r\n";
    std::size_t from = time.size(), shown = 0, whole = 0;
    for (std::size_t next; (next = stack.find(end, from)) != std::string::npos;
         from = next + end.size(), ++shown) {
      const std::string block = stack.substr(from, next - from);
      ASSERT_EQ(block.rfind(start, 0), 0u) << block.substr(0, 200);
      const std::string path = block.substr(start.size());
      const std::size_t cut = path.find("...");
      if (cut != std::string::npos) {
        EXPECT_TRUE(path.ends_with("/" + c.name)) << "the cut keeps the innermost folder";
        continue;
      }
      ++whole;
      std::string expected;
      for (int level = c.levels - static_cast<int>(shown); level > 0; --level)
        expected += "/" + c.name;
      EXPECT_EQ(path, expected) << "SearchFiles block " << shown << " of " << c.levels;
    }
    EXPECT_GE(whole, c.leastWhole);
    EXPECT_GE(shown, whole + 1) << "the first block that does not fit is shown cut";
    const std::string line =
        "\t(" + std::to_string(c.levels + 1 - shown) + " older frames left out)\r\n";
    EXPECT_EQ(stack.substr(from), line) << c.levels << " levels";
  }
}

}  // namespace
}  // namespace vantor
