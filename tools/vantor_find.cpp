// vantor-find: searches folders and gives out each file the search finds as soon as it is found.
// The command line is read into a Request (request.h); this carries it out.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

  vantor::SearchOptions options;
  options.find.followLinks = request.followLinks;
  options.find.brokenLinks = true;  // as find -L lists them: as links
  if (request.jobs > vantor::platform::MostFindJobs()) {
    std::fprintf(stderr, "vantor-find: --jobs %u is more than 4 a core; using %u\n", request.jobs,
                 vantor::platform::MostFindJobs());
    request.jobs = vantor::platform::MostFindJobs();
  }
  options.find.jobs = request.jobs;
  options.find.lookupsWhenReached = !request.command.empty();  // commands may change the tree
  options.find.letterCase = request.letterCase;
  // Every kind is a result unless -t chooses, folders too.
  const unsigned folderBit = vantor::tool::KindBit('d');
  options.folderResults =
      request.selection.kinds == 0 || (request.selection.kinds & folderBit) != 0;
  options.find.folderRecords = options.folderResults;
  options.oneFileSystem = request.oneFileSystem;
  for (const std::string& glob : request.exclude)
    options.exclude.push_back(vantor::FromNarrow(glob));
  // The library counts levels of subfolders below FilePath: FOLDER's own entries are its level 0.
  options.maxDepth = request.maxDepth > 0 ? request.maxDepth - 1 : request.maxDepth < 0 ? -1 : 0;
  // Names and -0 show nothing but the full name (and the kind, which the listing gives): the
  // search then looks up and converts nothing else, unless a filter reads a size or a time.
  const vantor::tool::Selection& selection = request.selection;
  options.namesOnly = (request.format == vantor::tool::Format::kNames ||
                       request.format == vantor::tool::Format::kNul) &&
                      !selection.sized && !selection.emptyOnly &&
                      selection.changedFrom == -std::numeric_limits<double>::infinity() &&
                      selection.changedBefore == std::numeric_limits<double>::infinity();
  // Each folder or entry that cannot be read, named once with the system's reason, as find does.
  bool failed = false;
  std::string folder;                     // being searched, as the user wrote it
  std::string searched;                   // the same with the separator that the search adds to it
  std::unordered_set<std::string> named;  // entries of this FOLDER's walk named so far
  std::string message;
  // The folder part of PATTERN ("sub/" of "sub/*.txt"), which each level of the walk lists.
  // With --full-path the tool matches PATTERN itself and the search lists every name.
  const std::string& listed = request.fullPath ? std::string("*") : request.pattern;
  const std::string patternFolder = listed.substr(0, listed.rfind('/') + 1);
  options.find.onError = [&](std::string_view path, int error) {
    if (!patternFolder.empty() && path.size() >= searched.size() + patternFolder.size() &&
        path.ends_with(patternFolder) && path[path.size() - patternFolder.size() - 1] == '/' &&
        path.compare(0, searched.size(), searched) == 0) {
      // The pattern's folder of one level: not named when the level itself was.
      const bool top = path.size() == searched.size() + patternFolder.size();
      std::string_view level = top ? std::string_view(folder) : path;
      if (!top) level.remove_suffix(patternFolder.size() + 1);
      if (named.count(std::string(level)) != 0) return;
      // A level without it has nothing to list: no failure. Only FOLDER itself missing, or no
      // folder, is one (and named as such), where no folder pass opened it before.
      if (error == ENOENT || error == ENOTDIR) {
        if (!top) return;
        struct stat opened;
        if (stat(folder.c_str(), &opened) == 0) {
          if (S_ISDIR(opened.st_mode)) return;
          errno = ENOTDIR;
        }
        error = errno;
        path = searched;
      }
    }
    if (path == searched)
      path = folder;
    else if (path.size() > 1 && path.back() == '/')
      path.remove_suffix(1);
    failed = true;
    // The passes of a folder and of its parent meet the same entry (a link that cannot be
    // followed, a folder that cannot be read: its own two passes, and with -t d its parent's
    // lookup of it as a result); it is named the first time only. What is kept is one name for
    // each line already written.
    if (!named.emplace(path).second) return;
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
  // Commands of one result run as many at once as the walk reads folders with.
  if (!request.command.empty())
    command.emplace(request.command, request.batch, request.commandInFolder,
                    request.jobs != 0 ? request.jobs : vantor::platform::CoresAvailable());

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
      folder = root;
      searched = root.back() == '/' ? root : root + "/";
      named.clear();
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
  if (command && command->failed()) failed = true;
  if (request.names && request.names->failed()) failed = true;
  if (request.quiet) return Code(results > 0 ? ExitStatus::kSuccess : ExitStatus::kNothingFound);
  return Code(failed ? ExitStatus::kFailure : ExitStatus::kSuccess);
}
