// vantor-find: searches folders and gives out each file the search finds as soon as it is found.
// The command line is read into a Request (request.h); this carries it out.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "colors.h"
#include "command.h"
#include "exit_status.h"
#include "read_failures.h"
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

// --max-depth 0: each FOLDER is opened, and named when it cannot be; nothing is listed.
class NothingSink final : public vantor::FileSink {
 public:
  vantor::Ref<vantor::File> Add(vantor::Text, vantor::TextView) override {
    return vantor::File::Create();
  }
  bool Ended() const noexcept override { return true; }
};

// -a: FOLDER by its full name from the root folder, links and ".." resolved, as fd names it; a
// FOLDER that cannot be resolved (it is missing) after the current folder's name, to be named so.
std::string AbsoluteFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved)) return resolved;
  if (folder.front() == '/') return folder;
  char current[PATH_MAX];
  if (!getcwd(current, sizeof current)) return folder;
  std::string out = current;
  if (out.back() != '/') out += '/';
  return out + folder;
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

  // With --full-path the tool matches PATTERN itself and the search lists every name.
  const std::string listed = request.fullPath ? std::string("*") : request.pattern;
  vantor::tool::ReadFailures failures(listed);
  vantor::SearchOptions options = vantor::tool::SearchOptionsFor(
      request, [&](std::string_view path, int error) { failures.Tell(path, error); });

  vantor::tool::StandardOutput out(STDOUT_FILENO, stdoutClosed);
  output = &out;
  vantor::tool::WatchForClosedOutput(STDOUT_FILENO);
  const char* noColor = std::getenv("NO_COLOR");
  const bool colored = request.color == vantor::tool::ColorChoice::kAlways ||
                       (request.color == vantor::tool::ColorChoice::kAuto && out.terminal() &&
                        !(noColor && *noColor));
  const vantor::tool::Colors colors(std::getenv("LS_COLORS"));
  std::optional<vantor::tool::Command> command;
  // Commands of one result run as many at once as the walk reads folders with.
  if (!request.commands.empty())
    command.emplace(std::move(request.commands), request.batch, request.commandInFolder,
                    vantor::SearchJobs(request.jobs), request.batchSize);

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
  settings.rowTemplate = request.rowTemplate ? &*request.rowTemplate : nullptr;
  settings.isoTimes = request.isoTimes;
  settings.followLinks = request.followLinks;
  settings.facts.owner = request.owner ? &*request.owner : nullptr;
  settings.facts.ownerShown = request.ownerShown;
  settings.facts.emptyOnly = request.selection.emptyOnly;
  settings.facts.executableOnly = request.selection.executableOnly;
  settings.facts.followLinks = request.followLinks;
  settings.stripCwdPrefix = request.stripCwdPrefix;
  std::uint64_t results = 0;
  {
    vantor::tool::ResultStream stream(out, std::move(settings));
    std::optional<vantor::tool::NameFilteringSink> byName;
    if (request.names) byName.emplace(stream, *request.names);
    vantor::FileSink& sink = byName ? static_cast<vantor::FileSink&>(*byName) : stream;
    auto search = vantor::Search::Create();
    search->SetOptions(std::move(options));
    const vantor::Text pattern = vantor::FromNarrow(listed);
    NothingSink nothing;
    for (std::string& root : request.folders) {
      if (stream.Ended()) break;
      if (request.absolute) root = AbsoluteFolder(root);
      failures.StartFolder(root);
      const std::string searched = root.back() == '/' ? root : root + "/";
      const std::size_t rootLength = vantor::FromNarrow(searched).size();
      if (byName) byName->SetRoot(rootLength);
      // Without its "./" (--strip-cwd-prefix) a full name is that much shorter when the stream
      // reads its depth.
      stream.SetRoot(request.stripCwdPrefix ? rootLength - 2 : rootLength);
      if (request.maxDepth == 0)
        search->SearchFiles(vantor::FromNarrow(root), pattern, -1, nothing);
      else
        search->SearchFiles(vantor::FromNarrow(root), pattern, -1, sink);
    }
    stream.Finish();
    results = stream.results();
  }
  bool failed = failures.failed();
  if (command && command->failed()) failed = true;
  if (request.names && request.names->failed()) failed = true;
  if (request.quiet) return Code(results > 0 ? ExitStatus::kSuccess : ExitStatus::kNothingFound);
  return Code(failed ? ExitStatus::kFailure : ExitStatus::kSuccess);
}
