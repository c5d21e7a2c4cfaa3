// vantor-find: searches a folder and writes each file the search finds as soon as it is found.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "output.h"
#include "report_tee.h"
#include "result_stream.h"
#include "search/search.h"

namespace {

vantor::tool::StandardOutput* output = nullptr;

// Out of memory anywhere: what was written stays written, the whole rows still buffered go out,
// and the program ends with one message instead of an abort.
std::thread::id searchThread;

[[noreturn]] void OutOfMemory() {
  // A thread that reads folders ahead of the search gives that folder up, and the search reads
  // it itself; only the search's own thread ends the program.
  if (std::this_thread::get_id() != searchThread) throw std::bad_alloc();
  if (output) output->FlushWholeRowsNoThrow();
  static const char message[] = "vantor-find: out of memory\n";
  [[maybe_unused]] ssize_t ignored = write(2, message, sizeof message - 1);
  _exit(1);
}

constexpr const char* kExamples = R"(Examples:
  vantor-find -r /var/log '*.log'
      the .log files below /var/log, each written as soon as it is found
  vantor-find -r --format=json ~/src '*.*' | jq -r .FileNameFull
      every file, one JSON object a line
  vantor-find -r -0 . '*.tmp' | xargs -0 rm --
      full names ended by NUL, safe for any name
  vantor-find -r -x --exclude .git --exclude node_modules / '*.conf'
      the whole root file system, /proc and /sys left out, two kinds of folder skipped
  vantor-find --max-depth 1 -P . '*'
      this folder and its subfolders, links listed as themselves

Exit status:
  0  every folder was searched and every result written
  1  a folder could not be read (named on standard error as "vantor-find: PATH: REASON";
      the search goes on), a write failed, or memory ran out
  2  bad arguments
)";

}  // namespace

int main(int argc, char** argv) {
  searchThread = std::this_thread::get_id();
  std::set_new_handler(OutOfMemory);
  const bool stdoutClosed = vantor::tool::ReserveStandardDescriptors(STDOUT_FILENO);

  CLI::App app("Finds the files in FOLDER whose names match PATTERN.", "vantor-find");
  bool recursive = false, print0 = false, noFollow = false, follow = false, oneFileSystem = false;
  std::vector<std::string> exclude;
  int maxDepth = -1;
  std::string format = "table";
  std::string log = "system";
  std::string folder, pattern;
  app.set_version_flag("--version", "vantor-find " VANTOR_VERSION);
  app.add_flag("-r,--recursive", recursive,
               "Search every subfolder too, before the folder's own files");
  app.add_option("--format", format,
                 "Output: table (for people; names escaped), json (one object a line, exact "
                 "names) or names (full names, one a line; looks up and converts nothing it "
                 "does not show, so a file whose size or times cannot be read is still listed)")
      ->check(CLI::IsMember({"table", "json", "names"}));
  unsigned jobs = 0;
  app.add_option("-j,--jobs", jobs,
                 "Threads that read folders, the search's own among them (default: as many as "
                 "there are cores; 1: the search reads alone; at most 4 a core, and only as many "
                 "as there are cores that nothing else keeps busy work at once); the results are "
                 "the same")
      ->check(CLI::PositiveNumber);
  app.add_flag("-0,--print0", print0,
               "Write full names only, each ended by a NUL (for xargs -0); like --format=names, "
               "looks up nothing it does not show");
  auto* noFollowFlag = app.add_flag(
      "-P,--no-follow", noFollow,
      "Follow no links: a link is listed as an entry of its own (its own size and times, "
      "attribute bit 0x400) and never descended");
  app.add_flag("-L,--follow", follow,
               "Follow links, to files and folders (the default); a link back to a folder of "
               "the current descent is not descended")
      ->excludes(noFollowFlag);
  app.add_flag("-x,--one-file-system", oneFileSystem,
               "Descend into no folder on another file system than FOLDER's");
  app.add_option("--exclude", exclude,
                 "Leave out entries whose name matches GLOB (wildcards as in PATTERN): files are "
                 "not listed, folders not descended. May be given more than once")
      ->type_name("GLOB");
  app.add_option("--max-depth", maxDepth,
                 "Descend at most N levels of subfolders (0: FOLDER alone); implies -r")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--log", log,
                 "Where failure reports go: system (the system log, or standard error when it "
                 "cannot take them) or stderr (standard error as well)")
      ->check(CLI::IsMember({"system", "stderr"}));
  app.add_option("FOLDER", folder, "The folder to search")
      ->required()
      ->check([](const std::string& s) { return s.empty() ? "FOLDER is empty" : std::string(); });
  app.add_option("PATTERN", pattern,
                 "File-name pattern, read as the Windows find reads one: * any run, ? one "
                 "character (or none at a dot or the end), *. names without an extension, *.* "
                 "every name; ASCII letters match ignoring case")
      ->required();
  app.footer(kExamples);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << e.what() << "\n" << app.help("", CLI::AppFormatMode::Normal);
    return 2;
  }

  vantor::tool::StderrTeeEnvironment reports(log == "stderr");
  vantor::ScopedReportEnvironment reportsInPlace(reports);

  using vantor::tool::Format;
  const Format shape = print0              ? Format::kNul
                       : format == "json"  ? Format::kJson
                       : format == "names" ? Format::kNames
                                           : Format::kTable;
  vantor::SearchOptions options;
  options.find.followLinks = !noFollow;
  if (jobs > vantor::platform::MostFindJobs()) {
    std::fprintf(stderr, "vantor-find: --jobs %u is more than 4 a core; using %u\n", jobs,
                 vantor::platform::MostFindJobs());
    jobs = vantor::platform::MostFindJobs();
  }
  options.find.jobs = jobs;
  options.oneFileSystem = oneFileSystem;
  for (const std::string& glob : exclude) options.exclude.push_back(vantor::FromNarrow(glob));
  options.maxDepth = maxDepth;
  options.namesOnly = shape == Format::kNames || shape == Format::kNul;
  if (maxDepth >= 0) recursive = true;
  // Each folder that cannot be read, named once with the system's reason, as find does.
  bool failed = false;
  std::string lastFailed, message;
  // FOLDER itself is named as the user wrote it; the search has added a separator to it.
  const std::string searched = folder.back() == '/' ? folder : folder + "/";
  options.find.onError = [&](std::string_view path, int error) {
    if (path == searched)
      path = folder;
    else if (path.size() > 1 && path.back() == '/')
      path.remove_suffix(1);
    failed = true;
    if (path == lastFailed) return;  // the file pass of a folder whose folder pass failed
    lastFailed.assign(path);
    message = "vantor-find: ";
    vantor::tool::AppendTerminalSafe(message, path);
    message += ": ";
    message += std::strerror(error);
    message += "\n";
    std::fputs(message.c_str(), stderr);
  };

  vantor::tool::StandardOutput out(STDOUT_FILENO, stdoutClosed);
  output = &out;
  vantor::tool::WatchForClosedOutput(STDOUT_FILENO);
  {
    vantor::tool::ResultStream results(out, shape);
    auto search = vantor::Search::Create();
    search->SetOptions(std::move(options));
    search->SearchFiles(vantor::FromNarrow(folder), vantor::FromNarrow(pattern), recursive ? -1 : 0,
                        results);
  }
  return failed ? 1 : 0;
}
