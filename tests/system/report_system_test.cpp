// Reports of a real search, read from a log socket the test listens on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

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

}  // namespace
}  // namespace vantor
