#include "request.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string_view>
#include <tuple>

namespace vantor::tool {

namespace {

constexpr const char* kExamples = R"(Examples:
  vantor-find /var/log '*.log'
      the .log files in /var/log and below it, each written as soon as it is found
  vantor-find '*.md'
      the same in the current folder
  vantor-find src include '*.h'
      two folders, one after the other
  vantor-find --max-depth 0 . '*'   (--max-depth=1: and one level of subfolders)
      this folder alone
  vantor-find -t d -t l -P ~ 'build*'
      folders and links (-P: links as themselves) named build...
  vantor-find --format=json ~/src '*' | jq -r .FileNameFull
      every file, one JSON object a line
  vantor-find -0 . '*.tmp' | xargs -0 rm --
      full names ended by NUL, safe for any name
  vantor-find --exec gzip -9 {} \; /var/log '*.log'
      gzip each .log file ({} the full name; also {/} {//} {.} {/.})
  vantor-find --exec-batch ls -l \; . '*.conf'
      one ls for as many files as a command line takes
  vantor-find -S +1M --changed-within 1w ~ '*'
      files of at least a megabyte written in the last week
  vantor-find --changed-before '2026-12-01 10:00:00' -S -10ki /tmp '*'
      files of at most 10 KiB last written before that local time
  vantor-find -s . 'Makefile'
      the exact spelling only
  vantor-find -q /etc 'passwd' && echo found
      no output; the exit status says whether anything matched
  vantor-find -1 -x /usr 'libc.so*'
      the first match, and the search ends there
  vantor-find --max-results 5 -i / 'readme*'
      the first five, README and Readme among them (-i, the default: every letter ignoring case)
  vantor-find --min-depth 2 . '*.txt'
      files two or more levels of subfolders below the folder
  vantor-find --color=always . '*' | less -R
      colours from LS_COLORS also into a pipe (NO_COLOR turns auto off)
  vantor-find -x --exclude .git --exclude node_modules --log=stderr / '*.conf'
      the root file system alone, two kinds of folder skipped, reports on stderr too
  vantor-find -j 1 -L . '*'   (-r is still taken and changes nothing)
      the search reads alone, following links

Exit status:
  0  every folder was searched and every result given out (-q: something matched)
  1  a folder could not be read (named on standard error as "vantor-find: PATH: REASON";
      the search goes on), a write or a command failed, or memory ran out (-q: nothing matched)
  2  the command line could not be read (told on one line)
)";

// The one line of a usage error, and the way to more. What the user typed in it is made safe for
// a terminal, as names are.
ExitStatus UsageError(std::string what) {
  while (!what.empty() && what.back() == '\n') what.pop_back();
  std::string line = "vantor-find: ";
  AppendTerminalSafe(line, what);
  std::fprintf(stderr, "%s\nTry 'vantor-find --help' for more information.\n", line.c_str());
  return ExitStatus::kUsage;
}

// A check of a whole number of at least `least` and at most 2^31 - 1 (what every option that
// takes one can hold); a larger one is told as too large, not as no number.
CLI::Validator WholeNumber(std::int64_t least) {
  return CLI::Validator(
      [least](std::string& text) -> std::string {
        constexpr std::int64_t kMost = (INT64_C(1) << 31) - 1;
        std::int64_t value = 0;
        bool tooLarge = false;
        for (const char c : text) {
          if (c < '0' || c > '9') return "'" + text + "' is no whole number";
          value = value * 10 + (c - '0');
          if (value > kMost) {
            tooLarge = true;
            value = kMost;
          }
        }
        if (text.empty()) return "'' is no whole number";
        if (tooLarge) return "'" + text + "' is too large (at most " + std::to_string(kMost) + ")";
        if (value < least) return "'" + text + "' is less than " + std::to_string(least);
        return std::string();
      },
      "");
}

CLI::Validator OneOf(std::vector<std::string> words) {
  return CLI::Validator(
      [words](std::string& text) -> std::string {
        std::string list;
        for (const std::string& word : words) {
          if (text == word) return std::string();
          list += (list.empty() ? "" : ", ") + word;
        }
        return "'" + text + "' is none of " + list;
      },
      "");
}

// CLI11's messages name the option first ("--jobs: ..."); those of the checks above read well
// after it. What CLI11 says of its own is made shorter.
std::string Told(const CLI::ParseError& error) {
  std::string what = error.what();
  const std::string failed = "Validation failed: ";
  if (const std::size_t at = what.find(failed); at != std::string::npos)
    what.erase(at, failed.size());
  if (what.rfind("The following argument was not expected: ", 0) == 0)
    what = "unexpected argument '" +
           what.substr(std::strlen("The following argument was not expected: ")) + "'";
  if (what.rfind("The following arguments were not expected: ", 0) == 0)
    what = "unexpected arguments " +
           what.substr(std::strlen("The following arguments were not expected: "));
  return what;
}

// The usage line as the operands are read: PATTERN, the last of them, is never left out.
class Formatter final : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string name) const override {
    return "Usage: " + name + " [OPTIONS] [FOLDER]... PATTERN\n";
  }
};

}  // namespace

std::optional<Request> ReadCommandLine(int argc, char** argv, ExitStatus* status) {
  Request request;
  // --exec and --exec-batch take the words up to ";" (or the end) as a command, which CLI11
  // would read as options and operands of its own: they are taken out first.
  std::vector<std::string> rest;
  const char* execName = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word(argv[i]);
    if (word == "--") {
      for (; i < argc; ++i) rest.emplace_back(argv[i]);
      break;
    }
    const bool once = word == "--exec" || word.rfind("--exec=", 0) == 0;
    const bool batch = word == "--exec-batch" || word.rfind("--exec-batch=", 0) == 0;
    if (!once && !batch) {
      rest.emplace_back(word);
      continue;
    }
    const char* name = once ? "--exec" : "--exec-batch";
    if (execName) {
      *status = UsageError(std::string(name) + " and " + execName +
                           " given together; one command at most");
      return std::nullopt;
    }
    execName = name;
    request.batch = batch;
    if (const std::size_t equals = word.find('='); equals != std::string_view::npos)
      request.command.emplace_back(word.substr(equals + 1));
    for (++i; i < argc && std::string_view(argv[i]) != ";"; ++i)
      request.command.emplace_back(argv[i]);
    if (request.command.empty() || request.command[0].empty()) {
      *status = UsageError(std::string(name) + " needs a command");
      return std::nullopt;
    }
  }

  CLI::App app("Finds the files in each FOLDER and below it whose names match PATTERN.",
               "vantor-find");
  app.set_version_flag("--version", "vantor-find " VANTOR_VERSION);
  app.formatter(std::make_shared<Formatter>());
  bool recursive = false, print0 = false, noFollow = false, follow = false;
  bool caseSensitive = false, ignoreCase = false, first = false;
  std::string format = "table", log = "system", color = "auto";
  std::vector<std::string> kinds, sizes, operands;
  std::string within, before;
  std::int32_t minDepth = 0;
  std::uint64_t maxResults = 0;

  app.add_flag("-r,--recursive", recursive,
               "Search every subfolder too (the default; taken for the scripts of before)");
  auto* formatOption =
      app.add_option("--format", format,
                     "Output: table (for people; names escaped; a header line on a terminal), "
                     "json (one object a line, exact names) or names (full names, one a line; a "
                     "folder ends with /; looks up and converts nothing it does not show, so a "
                     "file whose size or times cannot be read is still listed)")
          ->check(OneOf({"table", "json", "names"}))
          ->type_name("FORMAT");
  auto* print0Flag = app.add_flag("-0,--print0", print0,
                                  "Write full names only, each ended by a NUL (for xargs -0); "
                                  "like --format=names, looks up nothing it does not show")
                         ->excludes(formatOption);
  app.add_option("-t,--type", kinds,
                 "Give out only entries of this kind, as find's letters have them: f regular "
                 "file, d folder, l link (with -P; followed, a link is what it leads to), p fifo, "
                 "s socket, b and c devices. May be given more than once. Without it: every "
                 "entry but folders")
      ->check(OneOf({"f", "d", "l", "p", "s", "b", "c"}))
      ->allow_extra_args(false)
      ->type_name("KIND");
  app.add_option(
         "-S,--size", sizes,
         "Only files of this size: +N at least, -N at most, N exactly, in bytes or with "
         "k, m, g, t (powers of 1000) or ki, mi, gi, ti (of 1024); regular files alone. May "
         "be given more than once")
      ->allow_extra_args(false)
      ->type_name("SIZE");
  auto* withinOption =
      app.add_option("--changed-within", within,
                     "Only entries last written within this time (30min, 2h, 3d, 1w) or since this "
                     "local date and time (2026-12-01, 2026-12-01 10:00:00)")
          ->type_name("WHEN");
  auto* beforeOption =
      app.add_option("--changed-before", before,
                     "Only entries last written before this time ago or this local date and time")
          ->type_name("WHEN");
  auto* sensitiveFlag = app.add_flag("-s,--case-sensitive", caseSensitive,
                                     "Letters of PATTERN and --exclude match only themselves");
  app.add_flag("-i,--ignore-case", ignoreCase,
               "Letters match ignoring case, every letter by Unicode's simple case folding (the "
               "default)")
      ->excludes(sensitiveFlag);
  auto* quietFlag = app.add_flag("-q,--quiet", request.quiet,
                                 "Write nothing; exit 0 when something matched, 1 when nothing "
                                 "did. The search ends at the first match")
                        ->excludes(formatOption)
                        ->excludes(print0Flag);
  auto* maxOption =
      app.add_option("--max-results", maxResults, "Give out at most N results, then end the search")
          ->check(WholeNumber(1))
          ->type_name("N");
  app.add_flag("-1", first, "The first result alone (--max-results 1)")->excludes(maxOption);
  app.add_option("--max-depth", request.maxDepth,
                 "Descend at most N levels of subfolders (0: each FOLDER alone)")
      ->type_name("N")
      ->check(WholeNumber(0));
  app.add_option("--min-depth", minDepth,
                 "Give out only what lies N or more levels of subfolders below FOLDER (1: "
                 "nothing of FOLDER's own)")
      ->type_name("N")
      ->check(WholeNumber(0));
  auto* noFollowFlag = app.add_flag(
      "-P,--no-follow", noFollow,
      "Follow no links: a link is listed as an entry of its own (kind l, its own size and times, "
      "attribute bit 0x400) and never descended");
  app.add_flag("-L,--follow", follow,
               "Follow links, to files and folders (the default); a link back to a folder of "
               "the current descent is not descended")
      ->excludes(noFollowFlag);
  app.add_flag("-x,--one-file-system", request.oneFileSystem,
               "Descend into no folder on another file system than FOLDER's");
  app.add_option("--exclude", request.exclude,
                 "Leave out entries whose name matches GLOB (wildcards and case as in PATTERN): "
                 "files are not listed, folders not descended. May be given more than once")
      ->allow_extra_args(false)
      ->type_name("GLOB");
  auto* colorOption =
      app.add_option("--color", color,
                     "Names in colour, from LS_COLORS: auto (on a terminal, unless NO_COLOR is "
                     "set), always or never")
          ->check(OneOf({"auto", "always", "never"}))
          ->type_name("WHEN");
  // Taken out of the command line above; here for --help, and for the conflicts.
  std::vector<std::string> shownExec;
  auto* execOption = app.add_option("--exec", shownExec,
                                    "Run CMD once for each result, with {} the full name, {/} "
                                    "its last part, {//} its folder, {.} and {/.} the same "
                                    "without extension ({} last when none is given); no shell. "
                                    "Ended by ; or the end. Exit 1 when a command failed")
                         ->type_name("CMD [ARG]... ;");
  app.add_option("--exec-batch", shownExec,
                 "Run CMD as few times as the system's limit on a command line allows, with the "
                 "results in place of each placeholder")
      ->type_name("CMD [ARG]... ;");
  static_cast<void>(execOption);
  app.add_option("-j,--jobs", request.jobs,
                 "Threads that read folders, the search's own among them (default: as many as "
                 "there are cores; 1: the search reads alone; at most 4 a core, and only as many "
                 "as there are cores that nothing else keeps busy work at once); the results are "
                 "the same")
      ->check(WholeNumber(1))
      ->type_name("N");
  app.add_option("--log", log,
                 "Where failure reports go: system (the system log, or standard error when it "
                 "cannot take them) or stderr (standard error as well)")
      ->check(OneOf({"system", "stderr"}))
      ->type_name("WHERE");
  // Every operand lands in FOLDER; the last of them is PATTERN.
  app.add_option("FOLDER", operands,
                 "The folders to search, one after the other (default: the current folder)");
  std::string shownPattern;
  app.add_option("PATTERN", shownPattern,
                 "File-name pattern, read as the Windows find reads one: * any run, ? one "
                 "character (or none at a dot or the end), *. names without an extension, *.* "
                 "every name");
  app.footer(kExamples);

  try {
    std::vector<std::string> reversed(rest.rbegin(), rest.rend());
    // An option given with = and nothing after it would take the next word instead.
    for (const std::string& word : rest) {
      if (word == "--") break;
      if (word.size() > 3 && word.rfind("--", 0) == 0 && word.back() == '=') {
        *status = UsageError(word.substr(0, word.size() - 1) + ": an empty value");
        return std::nullopt;
      }
    }
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    *status = ExitStatus(app.exit(e));
    return std::nullopt;
  } catch (const CLI::CallForVersion& e) {
    *status = ExitStatus(app.exit(e));
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    *status = UsageError(Told(e));
    return std::nullopt;
  }

  if (!request.command.empty()) {
    for (const CLI::Option* other : {formatOption, print0Flag, quietFlag}) {
      if (other->count() > 0) {
        *status = UsageError(std::string(execName) + " excludes " + other->get_name());
        return std::nullopt;
      }
    }
  }
  if (operands.empty()) {
    *status = UsageError("PATTERN is missing");
    return std::nullopt;
  }
  request.pattern = std::move(operands.back());
  operands.pop_back();
  if (request.pattern.empty()) {
    *status = UsageError("an empty PATTERN finds nothing");
    return std::nullopt;
  }
  for (const std::string& folder : operands) {
    if (folder.empty()) {
      *status = UsageError("an empty FOLDER names no folder");
      return std::nullopt;
    }
  }
  request.folders = operands.empty() ? std::vector<std::string>{"."} : std::move(operands);
  request.format = print0              ? Format::kNul
                   : format == "json"  ? Format::kJson
                   : format == "names" ? Format::kNames
                                       : Format::kTable;
  request.followLinks = !noFollow;
  request.letterCase = caseSensitive ? platform::LetterCase::kExact : platform::LetterCase::kFolded;
  request.logToStderr = log == "stderr";
  request.color = color == "always"  ? ColorChoice::kAlways
                  : color == "never" ? ColorChoice::kNever
                                     : ColorChoice::kAuto;
  static_cast<void>(colorOption);
  request.maxResults = first ? 1 : maxResults;
  Selection& selection = request.selection;
  for (const std::string& kind : kinds) selection.kinds |= KindBit(kind[0]);
  for (const std::string& size : sizes) {
    std::string why;
    if (!ReadSize(size, selection, why)) {
      *status = UsageError("--size: " + why);
      return std::nullopt;
    }
  }
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (const auto& [option, text, name, bound] :
       {std::tuple{withinOption, &within, "--changed-within", &selection.changedFrom},
        std::tuple{beforeOption, &before, "--changed-before", &selection.changedBefore}}) {
    if (option->count() == 0) continue;
    const std::optional<double> moment = ReadMoment(*text, now);
    if (!moment) {
      *status = UsageError(std::string(name) + ": '" + *text +
                           "' is neither a time (30min, 2h, 3d, 1w) nor a local date and time "
                           "(2026-12-01, 2026-12-01 10:00:00)");
      return std::nullopt;
    }
    *bound = *moment;
  }
  selection.minDepth = minDepth;
  return request;
}

}  // namespace vantor::tool
