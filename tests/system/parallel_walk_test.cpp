// The walk with folders read ahead on other threads gives what the walk alone gives: the same
// files in the same order with the same values, the same failure reports at the same places, made
// on the search's own thread, and the same folders told of as unreadable.
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../common/recording_event_log.h"
#include "run_vantor_find.h"
#include "temp_tree.h"
#include <vantor/search.h>
#include <vantor/text.h>

namespace vantor {
namespace {

using testing::TempTree;

// Reports, with the thread they were written on.
class ThreadNotingEventLog final : public testing::RecordingEventLog {
 public:
  std::vector<std::thread::id> threads;
  int Report(platform::EventSourceHandle handle, std::uint16_t type, std::uint16_t category,
             std::uint32_t eventId, const void* userSid, std::uint16_t stringCount,
             std::uint32_t dataSize, const char** strings, const void* data) override {
    threads.push_back(std::this_thread::get_id());
    return RecordingEventLog::Report(handle, type, category, eventId, userSid, stringCount,
                                     dataSize, strings, data);
  }
};

class Environment final : public ReportEnvironment {
 public:
  Environment() : scope_(*this) {}
  Text NowText() override { return u"12/22/2026 01:02:03"; }
  Text ComponentName() override { return u"Vantor"; }
  platform::EventLogApi& EventLog() override { return log; }
  ThreadNotingEventLog log;

 private:
  ScopedReportEnvironment scope_;
};

std::string Number(double value) {
  char buffer[32];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// A File as the transcript writes it down.
std::string Line(const File& file) {
  return ToNarrow(file.FileNameFull()) + "|" + ToNarrow(file.FileName()) + "|" +
         ToNarrow(file.FilePath()) + "|" + std::to_string(file.FileAttributes()) + "|" +
         Number(file.FileSize()) + "|" + Number(file.Created()) + "|" + Number(file.Accessed()) +
         "|" + Number(file.Modified()) + "\n";
}

// Every file as it was filled in, every report as it was written, every folder the find could
// not read, in the order they came. Its rows may be made on the find's threads (RowMaker), as a
// program's output is: then a folder's files come in one piece, and `rowsAdded` counts them.
class Transcript final : public FileSink {
 public:
  explicit Transcript(Environment& environment) : environment_(environment) {}
  Ref<File> Add(Text FileNameFull, TextView sKey) override {
    return files_->Add(FileNameFull, sKey);
  }
  void Filled(File& file) override {
    TakeReports();
    Written(Line(file));
  }
  std::unique_ptr<RowMaker> NewRowMaker() const override {
    return rowsAhead ? std::make_unique<Rows>() : nullptr;
  }
  void AddRows(std::string_view rows, std::size_t results) override {
    TakeReports();
    rowsAdded += results;
    for (std::size_t at = 0; at < rows.size();) {
      const std::size_t end = rows.find(kRowEnd, at);
      Written(std::string(rows.substr(at, end - at)));
      at = end + 1;
    }
  }
  // After each file is written down, with its full name.
  std::function<void(const std::string&)> onFilled;
  bool rowsAhead = true;
  std::size_t rowsAdded = 0;
  void TakeReports() {
    for (; reports_ < environment_.log.entries.size(); ++reports_)
      text += "report: " + environment_.log.entries[reports_].text + "\n";
  }
  std::string text;

 private:
  static constexpr char kRowEnd = '\x1e';  // in no name of these trees
  class Rows final : public RowMaker {
   public:
    void Append(File& file, std::string& rows, std::size_t& results) override {
      rows += Line(file);
      rows += kRowEnd;
      ++results;
    }
  };
  void Written(const std::string& line) {
    text += line;
    if (onFilled) onFilled(line.substr(0, line.find('|')));
  }

  Environment& environment_;
  Ref<Files> files_ = Files::Create();
  std::size_t reports_ = 0;
};

struct Searched {
  std::string text;
  std::size_t rowsAhead = 0;  // files whose rows were made on the find's threads
};

Searched SearchWith(const std::string& root, const char16_t* pattern, unsigned jobs,
                    std::function<void(const std::string&)> onFilled = nullptr,
                    bool rowsAhead = true) {
  Environment environment;
  Transcript transcript(environment);
  transcript.onFilled = std::move(onFilled);
  transcript.rowsAhead = rowsAhead;
  auto search = Search::Create();
  SearchOptions options;
  options.jobs = jobs;
  options.onError = [&](std::string_view path, int error) {
    transcript.TakeReports();
    transcript.text += "cannot read: " + std::string(path) + " " + std::to_string(error) + "\n";
  };
  search->SetOptions(std::move(options));
  search->SearchFiles(FromNarrow(root), pattern, -1, transcript);
  transcript.TakeReports();
  for (std::thread::id thread : environment.log.threads)
    if (thread != std::this_thread::get_id()) transcript.text += "report from another thread\n";
  return {transcript.text, transcript.rowsAdded};
}

std::string Search(const std::string& root, const char16_t* pattern, unsigned jobs,
                   std::function<void(const std::string&)> onFilled = nullptr) {
  return SearchWith(root, pattern, jobs, std::move(onFilled)).text;
}

// Whether fewer than two cores of this process are free of other programs' runnable threads
// (/proc/loadavg): the walk then reads its folders alone, one worker ahead of it being no help.
bool FewerThanTwoCoresFree() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen, runnable;
  in >> one >> five >> fifteen >> runnable;
  cpu_set_t cores;
  const unsigned long count =
      sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
  // The runnable threads count this one too, and the walk keeps a core for the search.
  return std::strtoul(runnable.c_str(), nullptr, 10) + 2 > count;
}

// Whether Valgrind runs this process: it runs one thread at a time, so what the workers did
// beside the search tells nothing there.
bool UnderValgrind() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "vgpreload") != nullptr;
}

// A transcript without the files' birth times (Created, the first of the three times): files made
// again for each search are born anew each time.
std::string WithoutCreated(const std::string& text) {
  static const std::regex times(R"(\|[^|\n]*(\|[^|\n]*\|[^|\n]*\n))");
  return std::regex_replace(text, times, "$1");
}

// Reports without the moment each was written.
std::string WithoutClock(const std::string& text) {
  static const std::regex moment(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)");
  return std::regex_replace(text, moment, "(moment)");
}

// Many folders, odd names, links of every kind, a deep chain; and on tmpfs a file whose time no
// date-time value holds, which makes a report.
void MakeHostileTree(const TempTree& tree) {
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 8; ++b) {
      const std::string folder = "f" + std::to_string(a) + "/g" + std::to_string(b);
      tree.Folder(folder + "/h");
      for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(
            tree.SizedFile(folder + "/n" + std::to_string(i) + ".txt", a * 1000 + b * 10 + i))
            << testing::Errno();
        tree.File(folder + "/h/o" + std::to_string(i) + ".dat", std::string(i, 'x'));
      }
    }
  for (const std::string name : {"with spaces.txt", "new\nline.txt", "bad-\xFF\xFE.txt",
                                 "caf\xC3\xA9.txt", "*star?.txt", ".hidden.txt"})
    tree.File("f1/" + name, name);
  tree.File("f1/" + std::string(251, 'n') + ".txt", "long");
  tree.File("f2/read-only.txt", "r");
  chmod(tree.Path("f2/read-only.txt").c_str(), 0444);
  tree.Link("f0/g0/h/up", "../..");
  tree.Link("f0/self", ".");
  tree.Link("f1/sideways", "../f2/g3");
  tree.Link("f1/g1/file.txt", "n1.txt");
  tree.Link("f2/broken.txt", "nowhere");
  std::string chain = "deep";
  for (int level = 0; level < 200; ++level) chain += "/d";
  tree.Folder(chain);
  tree.File(chain + "/bottom.txt", "b");
  tree.File("f3/g2/future.txt", "x");
  const timespec times[2] = {{0, UTIME_OMIT}, {300000000000, 0}};  // past 9999 on tmpfs
  utimensat(AT_FDCWD, tree.Path("f3/g2/future.txt").c_str(), times, 0);
}

// The folder for the trees of these tests: tmpfs where there is one to write in.
std::string TreeBase() {
  return testing::MissingShm().empty() ? testing::ShmFolder()
                                       : std::filesystem::temp_directory_path().string();
}

TEST(ParallelWalkThreads, GivesWhatTheWalkAloneGives) {
  TempTree tree(TreeBase());
  ASSERT_TRUE(tree.ok());
  const bool reports = tree.KeepsTimesPastTheYear9999();
  ASSERT_NO_FATAL_FAILURE(MakeHostileTree(tree));
  // Fresh folders are read again for their file pass; once their times are a few seconds old,
  // the folder pass's reading serves, with the lookups made ahead.
  for (const char* age : {"fresh", "settled"}) {
    if (age == std::string("settled")) std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    for (const char16_t* pattern : {u"*", u"*.txt", u"n?.*", u"h/*.dat"}) {
      const std::string alone = Search(tree.root(), pattern, 1);
      ASSERT_GT(alone.size(), 1000u);
      for (unsigned jobs : {2u, 8u, 0u})
        EXPECT_EQ(Search(tree.root(), pattern, jobs), alone)
            << jobs << " jobs, pattern " << ToNarrow(pattern) << ", " << age << " tree";
    }
  }
  // On the settled tree the workers' rows serve: the comparisons above saw them. Workers work
  // only on cores that nothing else keeps busy, and other programs may take them at any moment
  // (other tests beside this one): a few tries, each begun with two cores free.
  std::size_t rowsAhead = 0;
  int freeTries = 0;
  for (int tries = 0; tries < 20 && freeTries < 5 && rowsAhead == 0; ++tries) {
    if (FewerThanTwoCoresFree()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    ++freeTries;
    rowsAhead = SearchWith(tree.root(), u"*", 8).rowsAhead;
  }
  if (freeTries == 0)
    GTEST_SKIP() << "the walks agree; whether rows were made ahead needs two cores that nothing "
                    "else keeps busy, and fewer were ever free";
  EXPECT_GT(rowsAhead, 0u) << "no rows were made ahead in " << freeTries
                           << " tries begun with two cores free";
  if (!reports)
    GTEST_SKIP() << "the walks agree; a report among them needs a file system that keeps times "
                    "past the year 9999 (tmpfs) in "
                 << TreeBase();
  EXPECT_NE(Search(tree.root(), u"*", 8).find("report: "), std::string::npos)
      << "the tree made no report";
}

// vantor-find writes what its one thread writes alone, byte for byte, in every format (its rows
// made on the workers where they can be), on the hostile tree with its report, settled so that
// the readings made ahead serve.
TEST(ParallelWalkThreads, TheToolWritesWhatItWritesAloneInEveryFormat) {
  TempTree tree(TreeBase());
  ASSERT_TRUE(tree.ok());
  ASSERT_NO_FATAL_FAILURE(MakeHostileTree(tree));
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  const std::string in = "cd " + testing::Quote(tree.root());
  for (const char* arguments :
       {". '*'", "--format=json . '*'", "--format=names . '*'", "-0 . '*'",
        "--template '{}|{size}|{modified}|{kind}' . '*'", "-L --format=json . '*'",
        "-t f -S +2 --format=json . '*'", "--strip-cwd-prefix --format=json '*'",
        "--strip-cwd-prefix -0 '*'", "--min-depth 2 -E '*.dat' . '*'",
        "-H --format=json . '*.txt'"}) {
    const std::string tail = std::string(" ") + arguments;
    const testing::Result alone = testing::RunVantorFind("-j 1" + tail, in);
    ASSERT_GT(alone.out.size(), 1000u) << arguments << ": " << alone.err;
    for (const char* jobs : {"-j 3", "-j 8"}) {
      const testing::Result walked = testing::RunVantorFind(jobs + tail, in);
      EXPECT_EQ(walked.out, alone.out) << jobs << tail;
      EXPECT_EQ(WithoutClock(walked.err), WithoutClock(alone.err)) << jobs << tail;
      EXPECT_EQ(walked.exitCode, alone.exitCode) << jobs << tail;
    }
  }
}

// Every folder holds a file whose time makes a report, so no worker can make a folder's rows; in
// every other folder of a second tree beside them, the rows made ahead serve. The reports come
// at the same places, from the search's own thread.
TEST(ParallelWalkThreads, FoldersThatMakeReportsGiveWhatTheWalkAloneGives) {
  TempTree probe(TreeBase());
  ASSERT_TRUE(probe.ok());
  if (!probe.KeepsTimesPastTheYear9999())
    GTEST_SKIP() << "needs a file system that keeps times past the year 9999 (tmpfs) in "
                 << TreeBase();
  for (int every : {1, 2}) {
    TempTree tree(TreeBase());
    ASSERT_TRUE(tree.ok());
    for (int a = 0; a < 6; ++a)
      for (int b = 0; b < 6; ++b) {
        const std::string folder = "a" + std::to_string(a) + "/b" + std::to_string(b);
        tree.Folder(folder);
        for (int i = 0; i < 4; ++i)
          ASSERT_TRUE(tree.SizedFile(folder + "/f" + std::to_string(i) + ".txt", i))
              << testing::Errno();
        if ((a * 6 + b) % every != 0) continue;
        tree.File(folder + "/future.txt", "x");
        const timespec times[2] = {{0, UTIME_OMIT}, {300000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, tree.Path(folder + "/future.txt").c_str(), times, 0), 0);
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));  // settled: readings serve
    const std::string alone = Search(tree.root(), u"*", 1);
    ASSERT_GT(alone.size(), 1000u);
    ASSERT_NE(alone.find("report: "), std::string::npos);
    for (unsigned jobs : {2u, 8u}) {
      const Searched walked = SearchWith(tree.root(), u"*", jobs);
      EXPECT_EQ(walked.text, alone) << jobs << " jobs, a report in 1 folder of " << every;
      if (every == 1) {
        EXPECT_EQ(walked.rowsAhead, 0u) << jobs << " jobs";
      }
    }
  }
}

// One folder big enough for the lookups of its file pass to be spread over the threads, with
// links of every kind, a subfolder and a file whose time makes a report among its files: the
// same records, in the folder's order, with the report in its place.
TEST(ParallelWalkThreads, ABigFolderGivesWhatTheWalkAloneGives) {
  constexpr int kFiles = 12000;
  if (const std::string missing = testing::MissingRoom(TreeBase(), kFiles + 16, kFiles * 4096ull);
      !missing.empty())
    GTEST_SKIP() << missing;
  TempTree tree(TreeBase());
  ASSERT_TRUE(tree.ok());
  tree.Folder("wide");
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(tree.SizedFile("wide/" + std::to_string(i) + (i % 3 ? ".dat" : ".txt"), i % 1009))
        << i << ": " << testing::Errno();
  tree.Folder("wide/sub");
  tree.File("wide/sub/inner.txt", "i");
  tree.Link("wide/to-file.txt", "17.dat");
  tree.Link("wide/to-sub", "sub");
  tree.Link("wide/broken.txt", "nowhere");
  tree.File("wide/future.txt", "x");
  const timespec times[2] = {{0, UTIME_OMIT}, {300000000000, 0}};  // past 9999 on tmpfs
  utimensat(AT_FDCWD, tree.Path("wide/future.txt").c_str(), times, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));  // settled: readings serve
  for (const char16_t* pattern : {u"*", u"*.txt"}) {
    const std::string alone = Search(tree.root(), pattern, 1);
    ASSERT_GT(alone.size(), 100000u);
    for (unsigned jobs : {2u, 8u, 0u}) {
      Searched walked = SearchWith(tree.root(), pattern, jobs);
      EXPECT_EQ(walked.text, alone) << jobs << " jobs, pattern " << ToNarrow(pattern);
      if (jobs != 8) continue;
      // The workers made the rows of pieces of the big folder beside their lookups (the
      // folder's first piece is the search's own, its last makes a report). Other programs
      // may keep every core busy through a search (then no worker is started, or none let
      // work): it is tried again, and judged once three tries began with two cores free.
      if (UnderValgrind()) continue;
      int freeTries = 0;
      for (int again = 0; again < 10 && walked.rowsAhead <= 1000u; ++again) {
        if (!FewerThanTwoCoresFree()) ++freeTries;
        walked = SearchWith(tree.root(), pattern, jobs);
        EXPECT_EQ(walked.text, alone) << jobs << " jobs, pattern " << ToNarrow(pattern);
      }
      if (freeTries >= 3) {
        EXPECT_GT(walked.rowsAhead, 1000u) << "pattern " << ToNarrow(pattern);
      }
    }
  }
}

// The tree changes while it is searched, after the read-ahead has likely read the folder that
// changes and before the walk reaches it: the walk still sees the folder as it is then.
TEST(ParallelWalkThreads, SeesAFolderThatChangedAfterItWasReadAhead) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  ASSERT_NO_FATAL_FAILURE(MakeHostileTree(tree));
  // Files written at a fixed time, so that each search sees the same values.
  auto write = [&](const std::string& name, std::uint64_t size) {
    ASSERT_TRUE(tree.SizedFile(name, size));
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tree.Path(name).c_str(), times, 0), 0);
  };
  auto reset = [&] {
    write("f4/g7/n1.txt", 4071);
    write("f4/g7/n2.txt", 4072);
    std::remove(tree.Path("f4/g7/new.txt").c_str());
  };
  auto change = [&](const std::string& name) {
    if (!name.ends_with("/f0/g0/h/o0.dat")) return;
    write("aside", 777777);
    std::rename(tree.Path("aside").c_str(), tree.Path("f4/g7/n1.txt").c_str());
    std::remove(tree.Path("f4/g7/n2.txt").c_str());
    // Made whole beside the tree and moved in, as the replaced file is: the workers read ahead
    // while this runs, and a file they look up half made would be served as they saw it.
    write("aside", 3);
    std::rename(tree.Path("aside").c_str(), tree.Path("f4/g7/new.txt").c_str());
  };
  reset();
  const std::string alone = WithoutCreated(Search(tree.root(), u"*", 1, change));
  ASSERT_NE(alone.find("777777"), std::string::npos);
  ASSERT_NE(alone.find("/f4/g7/new.txt"), std::string::npos);
  for (unsigned jobs : {2u, 8u}) {
    reset();
    EXPECT_EQ(WithoutCreated(Search(tree.root(), u"*", jobs, change)), alone) << jobs << " jobs";
  }
}

// Folders changed after the workers read them and made their rows, and before the walk reaches
// them: the walk gives them as they are then, never the rows made of what they were.
TEST(ParallelWalkThreads, FoldersChangedAfterTheirRowsWereMadeAreGivenAsTheyAre) {
  TempTree tree(TreeBase());
  ASSERT_TRUE(tree.ok());
  constexpr int kFolders = 12;
  const auto write = [&](const std::string& name, std::uint64_t size) {
    ASSERT_TRUE(tree.SizedFile(name, size)) << testing::Errno();
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tree.Path(name).c_str(), times, 0), 0);
  };
  const auto reset = [&] {
    for (int t = 0; t < kFolders; ++t) {
      const std::string folder = "t" + std::to_string(t);
      tree.Folder(folder);
      for (int i = 0; i < 3; ++i) write(folder + "/f" + std::to_string(i) + ".txt", 10 + i);
      std::remove(tree.Path(folder + "/new.txt").c_str());
    }
  };
  // At the first file, every folder but its own changes: a file replaced, one removed, one new.
  const auto change = [&](const std::string& name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the workers read ahead
    for (int t = 0; t < kFolders; ++t) {
      const std::string folder = "t" + std::to_string(t);
      if (name.find("/" + folder + "/") != std::string::npos) continue;
      write("aside", 777777);
      std::rename(tree.Path("aside").c_str(), tree.Path(folder + "/f0.txt").c_str());
      std::remove(tree.Path(folder + "/f1.txt").c_str());
      write("aside", 3);  // made whole, then moved in
      std::rename(tree.Path("aside").c_str(), tree.Path(folder + "/new.txt").c_str());
    }
  };
  const auto search = [&](unsigned jobs) {
    reset();
    std::string first;
    return WithoutCreated(SearchWith(tree.root(), u"*.txt", jobs, [&](const std::string& name) {
                            if (!first.empty()) return;
                            first = name;
                            change(name);
                          }).text);
  };
  const std::string alone = search(1);
  ASSERT_NE(alone.find("777777"), std::string::npos) << alone;
  for (unsigned jobs : {2u, 8u}) EXPECT_EQ(search(jobs), alone) << jobs << " jobs";
}

// Folders without read or search permission: each told of once, at the same place.
TEST(ParallelWalkThreads, FoldersThatCannotBeReadAreToldOfAsAlone) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (const char* folder : {"a/open", "a/unreadable/inner", "b/unsearchable", "c"})
    tree.Folder(folder);
  for (const char* file :
       {"a/open/1.txt", "a/unreadable/inner/2.txt", "b/unsearchable/3.txt", "b/4.txt", "c/5.txt"})
    tree.File(file, "x");
  chmod(tree.Path("a/unreadable").c_str(), 0311);
  chmod(tree.Path("b/unsearchable").c_str(), 0644);
  chmod(tree.root().c_str(), 0755);
  // Root reads everything: the comparison runs in a child that has given its rights up.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    if (access(tree.root().c_str(), R_OK | X_OK) != 0) _exit(5);
    const std::string alone = Search(tree.root(), u"*", 1);
    // The readable files are there, and the folders that are not are told of.
    if (alone.find("cannot read: ") == std::string::npos ||
        alone.find("/c/5.txt|") == std::string::npos)
      _exit(4);
    _exit(Search(tree.root(), u"*", 6) == alone && Search(tree.root(), u"*", 2) == alone ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(tree.Path("a/unreadable").c_str(), 0755);
  chmod(tree.Path("b/unsearchable").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "as root, needs the right to become uid 65534";
  if (WEXITSTATUS(status) == 5)
    GTEST_SKIP() << "needs a temporary folder that uid " << (geteuid() == 0 ? 65534 : geteuid())
                 << " can reach: " << tree.root();
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "4: the walk alone read everything or nothing; 1: the transcripts differ";
}

// Threads of this process alive now.
std::size_t ThreadsAlive() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// Three big folders and many small ones: -j N has at most N threads alive, the search's own
// among them, and each result is the same as with -j 1.
TEST(ParallelWalkThreads, JobsCountEveryThreadOfTheSearch) {
  if (access("/proc/self/task", R_OK) != 0)
    GTEST_SKIP() << "needs /proc/self/task to count threads: " << testing::Errno();
  if (const std::string missing = testing::MissingRoom(
          std::filesystem::temp_directory_path().string(), 9100, 9100 * 4096ull);
      !missing.empty())
    GTEST_SKIP() << missing;
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (int big = 0; big < 3; ++big) {
    tree.Folder("big" + std::to_string(big));
    for (int i = 0; i < 9000; ++i)
      ASSERT_TRUE(tree.SizedFile("big" + std::to_string(big) + "/" + std::to_string(i) + ".txt", 1))
          << testing::Errno();
  }
  for (int small = 0; small < 40; ++small) {
    tree.Folder("small/s" + std::to_string(small));
    tree.File("small/s" + std::to_string(small) + "/f.txt", "x");
  }
  // A thread started and ended first: a sanitizer starts a thread of its own with the first.
  std::thread([] {}).join();
  const std::size_t before = ThreadsAlive();
  const std::string alone = Search(tree.root(), u"*", 1);
  for (unsigned jobs : {2u, 4u, 8u}) {
    std::size_t most = 0, seen = 0;
    const std::string walked = Search(tree.root(), u"*", jobs, [&](const std::string&) {
      if (++seen % 100 == 0) most = std::max(most, ThreadsAlive());
    });
    EXPECT_EQ(walked, alone) << jobs << " jobs";
    EXPECT_GT(most, 0u);
    EXPECT_LE(most, before + jobs - 1) << jobs << " jobs";
  }
}

// The number of statx calls that vantor-find makes for `arguments`, counted by strace; -1 when
// strace cannot count them here.
long StatxCalls(const std::string& arguments) {
  TempTree scratch;
  const std::string summary = scratch.Path("summary");
  const std::string command = "strace -f -c -e trace=statx -o " + summary + " " + VANTOR_FIND +
                              " " + arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  FILE* in = std::fopen(summary.c_str(), "r");
  if (!in) return -1;
  char line[512];
  long calls = -1;
  while (std::fgets(line, sizeof line, in)) {
    // "% time     seconds  usecs/call     calls    errors syscall"
    std::string text(line);
    if (text.find(" statx") == std::string::npos) continue;
    double percent = 0, seconds = 0;
    long perCall = 0, count = 0;
    if (std::sscanf(line, "%lf %lf %ld %ld", &percent, &seconds, &perCall, &count) == 4)
      calls = count;
  }
  std::fclose(in);
  return calls;
}

// On one core a search reads alone and starts no thread (where a worker could not keep ahead of
// it, a process with more threads only makes each of its system calls dearer); the results are
// those of -j 1. In a child pinned to one core.
TEST(ParallelWalkThreads, OnOneCoreNoThreadIsStarted) {
  if (access("/proc/self/task", R_OK) != 0)
    GTEST_SKIP() << "needs /proc/self/task to count threads: " << testing::Errno();
  TempTree tree(TreeBase());
  ASSERT_TRUE(tree.ok());
  for (int a = 0; a < 30; ++a) {
    tree.Folder("f" + std::to_string(a));
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(tree.SizedFile("f" + std::to_string(a) + "/n" + std::to_string(i) + ".txt", i))
          << testing::Errno();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));  // settled: readings serve
  const std::string alone = Search(tree.root(), u"*", 1);
  ASSERT_GT(alone.size(), 1000u);
  std::thread([] {}).join();  // a sanitizer's own thread, started with the first
  const pid_t child = fork();
  ASSERT_GE(child, 0) << testing::Errno();
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(std::max(sched_getcpu(), 0), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(3);
    const std::size_t before = ThreadsAlive();
    std::size_t most = 0;
    const std::string walked = Search(tree.root(), u"*", 8, [&](const std::string&) {
      most = std::max(most, ThreadsAlive());
    });
    _exit(walked != alone ? 4 : most > before ? 5 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "the search cannot be pinned to one core here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "4: other results than -j 1's; 5: a thread was started";
}

// Down a chain of folders, each the only one in the folder above, no worker could read anything
// before the search needs it: no thread is started (each would only make the search's system
// calls dearer), and the results are those of -j 1. A folder with two subfolders then starts
// them, where cores are free.
TEST(ParallelWalkThreads, DownAChainOfSingleFoldersNoThreadIsStarted) {
  if (access("/proc/self/task", R_OK) != 0)
    GTEST_SKIP() << "needs /proc/self/task to count threads: " << testing::Errno();
  TempTree tree(TreeBase());
  ASSERT_TRUE(tree.ok());
  std::string chain = "c";
  for (int level = 0; level < 200; ++level, chain += "/c") {
    tree.Folder(chain);
    ASSERT_TRUE(tree.SizedFile(chain + "/f.txt", level)) << testing::Errno();
  }
  const std::string alone = Search(tree.root(), u"*", 1);
  ASSERT_NE(alone.find("f.txt"), std::string::npos);
  std::thread([] {}).join();  // a sanitizer's own thread, started with the first
  const std::size_t before = ThreadsAlive();
  std::size_t most = 0;
  const auto count = [&](const std::string&) { most = std::max(most, ThreadsAlive()); };
  EXPECT_EQ(Search(tree.root(), u"*", 8, count), alone);
  EXPECT_EQ(most, before) << "threads were started down a chain";

  // The same chain, its last folder holding two subfolders of many files.
  for (const char* below : {"/a", "/b"}) {
    tree.Folder(chain + below);
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(tree.SizedFile(chain + below + "/n" + std::to_string(i) + ".txt", i))
          << testing::Errno();
  }
  const std::string branched = Search(tree.root(), u"*", 1);
  // Other programs may take the free cores at any moment (other tests beside this one): a few
  // tries, each begun with two cores free.
  int freeTries = 0;
  bool started = false;
  for (int tries = 0; tries < 10 && freeTries < 3 && !started; ++tries) {
    if (FewerThanTwoCoresFree()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    ++freeTries;
    most = 0;
    EXPECT_EQ(Search(tree.root(), u"*", 8, count), branched);
    started = most > before;
  }
  if (freeTries == 0) GTEST_SKIP() << "fewer than two cores were ever free for workers";
  EXPECT_TRUE(started) << "no worker was started where two folders wait";
}

// A big folder below many small ones: the workers make no lookup that the walk makes again, so
// every -j makes the lookups of -j 1 (the folders read for the walk's own checks aside); with
// ignore files, none of an entry they leave out, by any thread.
TEST(ParallelWalkThreads, NoLookupIsMadeTwice) {
  if (std::system("strace -f -c -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs strace, allowed to trace a child, to count the lookups";
  if (const std::string missing = testing::MissingRoom(
          std::filesystem::temp_directory_path().string(), 20100, 20100 * 4096ull);
      !missing.empty())
    GTEST_SKIP() << missing;
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("big");
  for (int i = 0; i < 20000; ++i)
    ASSERT_TRUE(tree.SizedFile("big/" + std::to_string(i) + ".txt", 1)) << testing::Errno();
  for (int small = 0; small < 50; ++small) {
    tree.Folder("s" + std::to_string(small));
    tree.File("s" + std::to_string(small) + "/f.txt", "x");
  }
  // Half of the big folder's files, spread over every chunk of its lookups.
  tree.File("big/.ignore", "*[13579].txt\n");
  for (const char* ignoring : {"", "--ignore-files "}) {
    const std::string arguments =
        std::string(ignoring) + "--format=json " + testing::Quote(tree.root()) + " '*'";
    const long alone = StatxCalls("-j 1 " + arguments);
    if (alone < 0)
      GTEST_SKIP() << "strace could not count the lookups of this build of vantor-find";
    if (*ignoring) {
      ASSERT_GT(alone, 10000);
      ASSERT_LT(alone, 11000);
    } else {
      ASSERT_GT(alone, 20000);
    }
    for (const char* jobs : {"-j 4", "-j 8"}) {
      const long calls = StatxCalls(std::string(jobs) + " " + arguments);
      EXPECT_LE(calls, alone + alone / 50)
          << ignoring << jobs << " against " << alone << " with -j 1";
    }
  }
  // Many small folders with one worker, which the search stops waiting for whenever the pace
  // finds fewer than two cores' worth of work for it (under strace, often): the search then
  // reads alone, and a folder that the worker has read, or is reading, or was about to read, is
  // still read once. Three runs, since the pace is the machine's.
  TempTree small;
  ASSERT_TRUE(small.ok());
  for (int folder = 0; folder < 300; ++folder) {
    const std::string path = "a" + std::to_string(folder % 30) + "/b" + std::to_string(folder);
    small.Folder(path);
    for (int file = 0; file < 10; ++file) small.File(path + "/f" + std::to_string(file) + ".txt");
  }
  const std::string arguments = "--format=json " + testing::Quote(small.root()) + " '*'";
  const long alone = StatxCalls("-j 1 " + arguments);
  ASSERT_GE(alone, 3000);
  for (int run = 0; run < 3; ++run)
    EXPECT_LE(StatxCalls("-j 2 " + arguments), alone + alone / 50) << "against " << alone;
}

// Little address space for many jobs: threads that cannot be started and memory that runs out
// on a worker make the pool smaller, never the results fewer.
TEST(ParallelWalkThreads, AShortageOfMemoryOnlySlowsTheWalk) {
  const std::string limit = "ulimit -v 204800";
  if (testing::RunVantorFind("--version", limit).exitCode != 0)
    GTEST_SKIP() << "vantor-find does not start at all under " << limit << " (a sanitizer's build)";
  if (const std::string missing =
          testing::MissingRoom(std::filesystem::temp_directory_path().string(), 40100, 1 << 20);
      !missing.empty())
    GTEST_SKIP() << missing;
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (int folder = 0; folder < 8; ++folder) {
    tree.Folder("w" + std::to_string(folder));
    for (int i = 0; i < 5000; ++i)
      ASSERT_TRUE(tree.SizedFile("w" + std::to_string(folder) + "/" + std::to_string(i), 1))
          << testing::Errno();
  }
  const std::string arguments = "--format=json " + testing::Quote(tree.root()) + " '*'";
  const testing::Result alone = testing::RunVantorFind("-j 1 " + arguments);
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  for (const char* jobs : {"-j 30", "-j 60"})
    for (int run = 0; run < 3; ++run) {
      const testing::Result tight =
          testing::RunVantorFind(std::string(jobs) + " " + arguments, limit);
      EXPECT_EQ(tight.exitCode, 0) << jobs << ": " << tight.err;
      EXPECT_TRUE(tight.out == alone.out)
          << jobs << ": " << tight.out.size() << " bytes against " << alone.out.size();
    }
}

}  // namespace
}  // namespace vantor
