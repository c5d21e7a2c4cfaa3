// The command line of vantor-find, read into a plain request: what to search, which results to
// give out, and how. Reading it is all this file does; main() carries the request out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entry_facts.h"
#include "exit_status.h"
#include "name_filter.h"
#include "output.h"
#include "selection.h"
#include <vantor/letter_case.h>
#include <vantor/search.h>

namespace vantor::tool {

enum class ColorChoice { kAuto, kAlways, kNever };

struct Request {
  std::vector<std::string> folders;  // in the order given; "." when none was
  std::string pattern;
  Format format = Format::kTable;
  // The walk.
  bool followLinks = false;  // -L; links are not followed by default (-P), as in find and fd
  bool oneFileSystem = false;
  std::vector<std::string> exclude;
  bool hiddenLeftOut = false;  // --no-hidden
  bool ignoreFiles = false;    // --ignore-files
  bool prune = false;          // a folder that is a result is not descended
  // Depth as find and fd count it: 1 is FOLDER's own entries, 2 those of its subfolders too;
  // 0 lists nothing. Negative: no limit.
  std::int32_t maxDepth = -1;
  bool absolute = false;  // -a: results named from the root folder
  unsigned jobs = 0;
  LetterCase letterCase = LetterCase::kFolded;
  // --and, -e, --regex and --full-path; none when none was given.
  std::shared_ptr<const NameFilter> names;
  // PATTERN is matched by the tool against the path below FOLDER (in `names`); the search is
  // asked for every name.
  bool fullPath = false;
  std::optional<OwnerRule> owner;  // --owner
  bool ownerShown = false;         // --long: the owner and group in the table and JSON
  bool stripCwdPrefix = false;     // --strip-cwd-prefix, and no FOLDER given
  // Which results, how many.
  Selection selection;
  std::uint64_t maxResults = 0;  // 0: no limit
  bool quiet = false;
  // How they are given out.
  ColorChoice color = ColorChoice::kAuto;
  // Of --exec and the rest, each command's words in the order given; empty: none. All of one
  // kind: a batch or not, inside the folder or not.
  std::vector<std::vector<std::string>> commands;
  bool batch = false;             // --exec-batch, --exec-dir-batch
  bool commandInFolder = false;   // --exec-dir, --exec-dir-batch: run inside the result's folder
  std::uint32_t batchSize = 0;    // --batch-size: results a batch holds at most; 0: no limit
  std::optional<RowTemplate> rowTemplate;  // --template, of Format::kTemplate
  bool isoTimes = false;          // --time-format=iso
  bool logToStderr = false;
};

// Reads the command line. When the program should end at once (--help, --version, a usage
// error), writes what it has to say and returns nothing, with the status to end with.
std::optional<Request> ReadCommandLine(int argc, char** argv, ExitStatus* status);

// The library's options for the request's walk, with `onError` told of what cannot be read; they
// refer to `request` (its selection, name filter and owner rule), which outlives them.
// Says on standard error when the request asks for more jobs than a search takes.
SearchOptions SearchOptionsFor(const Request& request,
                               std::function<void(std::string_view path, int error)> onError);

}  // namespace vantor::tool
