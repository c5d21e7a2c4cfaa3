// vantor-find: searches folders and gives out each file the search finds as soon as it is found.
// The command line is read into a Request (request.h); this carries it out.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "colors.h"
#include "command.h"
#include "exit_status.h"
#include "report_tee.h"
#include "request.h"
#include "result_stream.h"
#include "standard_output.h"
#include <vantor/search.h>

namespace {

using vantor::tool::Code;
using vantor::tool::ExitStatus;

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
  _exit(Code(ExitStatus::kFailure));
}

}  // namespace

int main(int argc, char** argv) {
  searchThread = std::this_thread::get_id();
  std::set_new_handler(OutOfMemory);
  const bool stdoutClosed = vantor::tool::ReserveStandardDescriptors(STDOUT_FILENO);

  ExitStatus status = ExitStatus::kSuccess;
  std::optional<vantor::tool::Request> read = vantor::tool::ReadCommandLine(argc, argv, &status);
  if (!read) return Code(status);
  vantor::tool::Request& request = *read;

  vantor::tool::StderrTeeEnvironment reports(request.logToStderr);
  vantor::ScopedReportEnvironment reportsInPlace(reports);

  vantor::SearchOptions options;
  options.find.followLinks = request.followLinks;
  if (request.jobs > vantor::platform::MostFindJobs()) {
    std::fprintf(stderr, "vantor-find: --jobs %u is more than 4 a core; using %u\n", request.jobs,
                 vantor::platform::MostFindJobs());
    request.jobs = vantor::platform::MostFindJobs();
  }
  options.find.jobs = request.jobs;
  options.find.lookupsWhenReached = !request.command.empty();  // commands may change the tree
  options.find.letterCase = request.letterCase;
  const unsigned folderBit = vantor::tool::KindBit('d');
  options.folderResults = (request.selection.kinds & folderBit) != 0;
  options.find.folderRecords = options.folderResults;
  options.oneFileSystem = request.oneFileSystem;
  for (const std::string& glob : request.exclude)
    options.exclude.push_back(vantor::FromNarrow(glob));
  options.maxDepth = request.maxDepth;
  // Names and -0 show nothing but the full name (and the kind, which the listing gives): the
  // search then looks up and converts nothing else, unless a filter reads a size or a time.
  const vantor::tool::Selection& selection = request.selection;
  options.namesOnly = (request.format == vantor::tool::Format::kNames ||
                       request.format == vantor::tool::Format::kNul) &&
                      !selection.sized &&
                      selection.changedFrom == -std::numeric_limits<double>::infinity() &&
                      selection.changedBefore == std::numeric_limits<double>::infinity();
  // Each folder or entry that cannot be read, named once with the system's reason, as find does.
  bool failed = false;
  std::string folder;                     // being searched, as the user wrote it
  std::string searched;                   // the same with the separator that the search adds to it
  std::unordered_set<std::string> named;  // entries of this FOLDER's walk named so far
  std::string message;
  options.find.onError = [&](std::string_view path, int error) {
    if (path == searched)
      path = folder;
    else if (path.size() > 1 && path.back() == '/')
      path.remove_suffix(1);
    failed = true;
    // A folder's file pass and its folder pass (a link that cannot be followed, a folder that
    // cannot be read) meet the same entry; it is named the first time. An entry is met by two
    // passes at most, so the second lets it go.
    if (const auto at = named.find(std::string(path)); at != named.end()) {
      named.erase(at);
      return;
    }
    named.emplace(path);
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
  const char* noColor = std::getenv("NO_COLOR");
  const bool colored = request.color == vantor::tool::ColorChoice::kAlways ||
                       (request.color == vantor::tool::ColorChoice::kAuto && out.terminal() &&
                        !(noColor && *noColor));
  const vantor::tool::Colors colors(std::getenv("LS_COLORS"));
  std::optional<vantor::tool::Command> command;
  if (!request.command.empty()) command.emplace(request.command, request.batch);

  vantor::tool::StreamSettings settings;
  settings.format = request.format;
  settings.header = out.terminal();
  settings.colors = colored && (request.format == vantor::tool::Format::kTable ||
                                request.format == vantor::tool::Format::kNames)
                        ? &colors
                        : nullptr;
  settings.selection = request.selection;
  settings.maxResults = request.maxResults;
  settings.quiet = request.quiet;
  settings.command = command ? &*command : nullptr;
  std::uint64_t results = 0;
  {
    vantor::tool::ResultStream stream(out, std::move(settings));
    auto search = vantor::Search::Create();
    search->SetOptions(std::move(options));
    const vantor::Text pattern = vantor::FromNarrow(request.pattern);
    for (const std::string& root : request.folders) {
      if (stream.Ended()) break;
      folder = root;
      searched = root.back() == '/' ? root : root + "/";
      named.clear();
      stream.SetRoot(vantor::FromNarrow(searched).size());
      search->SearchFiles(vantor::FromNarrow(root), pattern, -1, stream);
    }
    stream.Finish();
    results = stream.results();
  }
  if (command && command->failed()) failed = true;
  if (request.quiet) return Code(results > 0 ? ExitStatus::kSuccess : ExitStatus::kNothingFound);
  return Code(failed ? ExitStatus::kFailure : ExitStatus::kSuccess);
}
