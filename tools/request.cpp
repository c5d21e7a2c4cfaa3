/*
 * Turns the command line of vantor-find into a Request, and a Request into the SearchOptions the
 * library walks with. ReadCommandLine works in stages that must keep their order: it takes the
 * commands of -x and its kin out of the words, gives the rest to CLI11, refuses combinations CLI11
 * cannot judge, then splits the operands into folders and PATTERN and fills the selection and the
 * name filter. SearchOptionsFor runs on the finished Request, which it leaves unchanged; the prune
 * test it builds reads that Request during the walk. Help, version and completions are written
 * here as well and end the run early.
 */
#include "request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "help.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <string_view>
#include <tuple>

namespace vantor::tool {

namespace {

// A raw string, so the backslashes of the shell examples stand as they are printed. A closing
// parenthesis directly followed by a double quote would end it early, so no example may hold that
// pair. The footer of --help places it between two other help texts.
constexpr const char* kExamples = R"(Examples:
  vantor-find /var/log '*.log'
      what is named *.log in /var/log and below it, each written as soon as it is found
  vantor-find '*.md'
      the same in the current folder
  vantor-find src include '*.h'
      two folders, one after the other
  vantor-find -d 1 . '*'   (--max-depth=2: and the entries of its subfolders)
      this folder's own entries alone
  vantor-find -t d -t l -P ~ 'build*'
      folders and links named build... (-P, the default: links as themselves)
  vantor-find --format=json ~/src '*' | jq -r .FileNameFull
      every entry, one JSON object a line
  vantor-find -t f -0 . '*.tmp' | xargs -0 rm --
      the files alone, full names ended by NUL, safe for any name
  vantor-find -t f -x gzip -9 {} \; /var/log '*.log'
      gzip each .log file (-x, --exec; {} the full name; also {/} {//} {.} {/.})
  vantor-find -X ls -ld \; . '*.conf'
      one ls for as many results as a command line takes (-X, --exec-batch)
  vantor-find --exec-dir rm -- {} \; . '*.tmp'
      rm inside each file's folder, on ./NAME: a folder swapped for a link leads it nowhere
  vantor-find --exec-dir-batch ls -l \; . '*.conf'
      one ls for each folder's results, run inside that folder
  vantor-find -t f -x chmod 644 {} \; -x touch {} \; . '*.html'
      two commands for each file, in this order (touch only once chmod succeeded)
  vantor-find -t f -X tar -rf ../logs.tar \; --batch-size 100 /var/log '*.log'
      one tar for each hundred results at most (0: as many as a command line takes)
  vantor-find --template '{size} {modified} {/}' ~/Downloads '*.iso'
      one row a result as written: {} {/} {//} {.} {/.} and {size} {modified} {accessed}
      {created} {kind} {attributes}; {{ and }} for braces
  vantor-find --time-format=iso --format=json . '*' | jq -r .Modified
      times in UTC to the nanosecond (2026-12-25T02:55:14.123456789Z) for other programs
  vantor-find -S +1M --changed-within 1w ~ '*'
      files of at least a megabyte written in the last week
  vantor-find --changed-before '2026-12-01 10:00:00' -S -10ki /tmp '*'
      files of at most 10 KiB last written before that local time
  vantor-find -s . 'Makefile'
      the exact spelling only
  vantor-find -e c -e h src '*'
      names ending in .c or .h (any -e will do)
  vantor-find --ignore-files --no-hidden . '*.c'
      what git and fd would show: no ignored entry, no name beginning with a dot
  vantor-find --exclude build/ --exclude src/gen . '*.h'
      no folder named build, nor src/gen below the folder (a GLOB with a / is a path)
  vantor-find --prune -t d . 'node_modules'
      each node_modules folder, and none inside another
  vantor-find --and 'test_*' . '*.py'
      names that match both patterns (--and as often as needed)
  vantor-find --regex '^[0-9]{4}-[0-9]{2}\.log$' /var/log
      a regular expression (PCRE2) in PATTERN's place; every operand is a FOLDER
  vantor-find -q /etc 'passwd' && echo found
      no output; the exit status says whether anything matched
  vantor-find -1 --one-file-system /usr 'libc.so*'
      the first match, and the search ends there (also --mount, --xdev)
  vantor-find --max-results 5 -i / 'readme*'
      the first five, README and Readme among them (-i, the default: every letter ignoring case)
  vantor-find --min-depth 2 . '*.txt'
      what lies in the folder's subfolders and below, nothing of its own entries
  vantor-find --color=always . '*' | less -R
      colours from LS_COLORS also into a pipe (NO_COLOR turns auto off)
  vantor-find --xdev -E .git --exclude node_modules --log=stderr / '*.conf'
      the root file system alone, two kinds of folder skipped, reports on stderr too
  vantor-find -j 1 -L . '*'   (-r, -H and -I are taken and change nothing)
      the search reads alone, following links
  vantor-find -a --no-ignore .. '*.c'
      full names from the root folder (-a, --absolute-path)
  vantor-find --full-path . 'src/**/test_*.c'
      matched against the path below FOLDER: * stops at /, ** spans folders
  vantor-find --owner '!root' --long /srv '*'
      what root does not own, with owner and group columns (-o; also :GROUP, 1000:staff)
  vantor-find -t x --strip-cwd-prefix '*'
      the files you may run, named without ./ (-t e: the empty files and folders)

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
  // Line ends at the end of the message are gone by now, since this call would write each of them
  // as a visible \n escape.
  AppendTerminalSafe(line, what);
  // The text goes in through %s and not as the format, so a percent sign in what the user typed is
  // printed as it stands.
  std::fprintf(stderr, "%s\nTry 'vantor-find --help' for more information.\n", line.c_str());
  // Handing back the status lets a caller report the error and set its own status in one
  // statement, as ReadCommandLine does.
  return ExitStatus::kUsage;
}

// A check of a whole number of at least `least` and at most 2^31 - 1 (what every option that
// takes one can hold); a larger one is told as too large, not as no number.
CLI::Validator WholeNumber(std::int64_t least) {
  // CLI11 takes an empty string from the check as acceptance and any other text as the reason for
  // refusal. Signs are no digits here, so -1 and +5 are both told as no whole number, while
  // leading zeros pass: 007 is 7.
  return CLI::Validator(
      [least](std::string& text) -> std::string {
        // 2147483647. The sum below is kept in 64 bits so that it can go past this limit and be
        // compared with it.
        constexpr std::int64_t kMost = (INT64_C(1) << 31) - 1;
        std::int64_t value = 0;
        bool tooLarge = false;
        for (const char c : text) {
          if (c < '0' || c > '9') return "'" + text + "' is no whole number";
          value = value * 10 + (c - '0');
          // Capping the value keeps the next round within 64 bits however many digits follow: at
          // most 2147483647 * 10 + 9. The loop goes on instead of returning, so that 99999999999x
          // is still told as no whole number and not as too large.
          if (value > kMost) {
            tooLarge = true;
            value = kMost;
          }
        }
        // An empty text runs through the loop untouched with the value 0, and would pass as a
        // number wherever `least` is 0.
        if (text.empty()) return "'' is no whole number";
        if (tooLarge) return "'" + text + "' is too large (at most " + std::to_string(kMost) + ")";
        // With `least` 1, as for --jobs, the text 0 ends here; with 0, as for --max-depth, nothing
        // can, since no sign is read.
        if (value < least) return "'" + text + "' is less than " + std::to_string(least);
        return std::string();
      },
      "");
}

// Its name lists the words, for the completions (help.h).
CLI::Validator OneOf(std::vector<std::string> words) {
  // For the words table, json and names this becomes "choices: table json names".
  std::string choices = "choices:";
  for (const std::string& word : words) choices += " " + word;
  // The words are captured by copy, because the check runs during the parse, long after this call
  // and its argument have ended.
  return CLI::Validator(
      [words](std::string& text) -> std::string {
        // The list for the message grows while the words are compared and is dropped as soon as
        // one matches. The comparison is exact, case included: for --format, both xml and JSON
        // give "is none of table, json, names".
        std::string list;
        for (const std::string& word : words) {
          if (text == word) return std::string();
          list += (list.empty() ? "" : ", ") + word;
        }
        return "'" + text + "' is none of " + list;
      },
      "", choices);
}

// CLI11's messages name the option first ("--jobs: ..."); those of the checks above read well
// after it. What CLI11 says of its own is made shorter.
std::string Told(const CLI::ParseError& error) {
  std::string what = error.what();
  const std::string failed = "Validation failed: ";
  // The phrase is cut out wherever it stands, so the option's name in front of it and the reason
  // behind it are both kept.
  if (const std::size_t at = what.find(failed); at != std::string::npos)
    what.erase(at, failed.size());
  // rfind with position 0 matches at the very start alone, so the same words further inside a
  // message, perhaps typed by the user, do not trigger the rewrite.
  if (what.rfind("The following argument was not expected: ", 0) == 0)
    what = "unexpected argument '" +
           what.substr(std::strlen("The following argument was not expected: ")) + "'";
  // Several arguments come as one run of text, so they are not put in quotes as a single one is.
  if (what.rfind("The following arguments were not expected: ", 0) == 0)
    what = "unexpected arguments " +
           what.substr(std::strlen("The following arguments were not expected: "));
  return what;
}

// The usage line as the operands are read: PATTERN, the last of them, is never left out.
class Formatter final : public CLI::Formatter {
 public:
  // CLI11's own usage line is built from the declared options and operands. Here the operands are
  // declared in a way that suits the parse (FOLDER takes them all), so the line is written by
  // hand.
  std::string make_usage(const CLI::App*, std::string name) const override {
    return "Usage: " + name + " [OPTIONS] [FOLDER]... PATTERN\n";
  }
};

}  // namespace

// Gives a Request, or nothing with `*status` set to what the program should exit with. Nothing
// does not mean an error: help, version and completions end this way too, with success. When a
// Request is given back `*status` is left untouched, so the caller should read it only in the
// other case. `status` must not be null.
std::optional<Request> ReadCommandLine(int argc, char** argv, ExitStatus* status) {
  Request request;
  // The command options take the words up to ";" (or the end) as a command, which CLI11 would
  // read as options and operands of its own: they are taken out first.
  struct CommandOption {
    const char* name;
    const char* longName;  // the name its messages give
    bool batch;            // one command for many results
    bool inFolder;         // run inside each result's folder
  };
  // The short and long spellings are separate rows that share one longName, so messages name
  // --exec even where the user wrote -x.
  static constexpr CommandOption kCommandOptions[] = {
      {"-x", "--exec", false, false},
      {"--exec", "--exec", false, false},
      {"-X", "--exec-batch", true, false},
      {"--exec-batch", "--exec-batch", true, false},
      {"--exec-dir", "--exec-dir", false, true},
      {"--exec-dir-batch", "--exec-dir-batch", true, true},
  };
  std::vector<std::string> rest;
  // The long name of the last command option met. While it is null no command has been seen, which
  // is how the check for mixed kinds knows the first one.
  const char* execName = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word(argv[i]);
    // From here on the words are operands, so -x after it is a name and no command. The "--"
    // itself is passed on, since CLI11 needs it for the same reason. A "--" inside a command, as
    // in -x rm -- {} \;, does not come here: the loop that gathers the command has already taken
    // it.
    if (word == "--") {
      for (; i < argc; ++i) rest.emplace_back(argv[i]);
      break;
    }
    const CommandOption* option = nullptr;
    for (const CommandOption& candidate : kCommandOptions) {
      const std::string_view name(candidate.name);
      // Without an equals sign find gives npos and substr the whole word, so one comparison serves
      // both --exec and --exec=gzip. Comparing the whole name keeps --exec-batch from being taken
      // for --exec.
      if (word.substr(0, word.find('=')) == name) option = &candidate;
    }
    if (!option) {
      rest.emplace_back(word);
      continue;
    }
    const char* name = option->longName;
    // As in fd, commands for each result and batches do not mix; nor here do those run inside
    // the folder and those that name results by path.
    if (execName &&
        (request.batch != option->batch || request.commandInFolder != option->inFolder)) {
      *status = UsageError(std::string(name) + " and " + execName +
                           " given together; the commands of one search are of one kind");
      return std::nullopt;
    }
    // The three values below describe the commands of the whole search; after the check above, a
    // second command option can only write the same batch and commandInFolder again.
    execName = name;
    request.batch = option->batch;
    request.commandInFolder = option->inFolder;
    // One entry for each command option, in the order given, which is the order they run in. The
    // reference holds only until the next entry is added, so it is not kept beyond this round.
    std::vector<std::string>& command = request.commands.emplace_back();
    // The part after the equals sign is the command's first word: --exec=gzip -9 {} gives gzip,
    // -9, {}.
    if (const std::size_t equals = word.find('='); equals != std::string_view::npos)
      command.emplace_back(word.substr(equals + 1));
    // Stops on the ";" without storing it, and the ++i of the outer loop then steps over it. For
    // -x gzip -9 {} \; /var/log '*.log' the command gets three words and reading goes on at
    // /var/log. With no ";" the command runs to the end of the line, operands included.
    for (++i; i < argc && std::string_view(argv[i]) != ";"; ++i) command.emplace_back(argv[i]);
    // Catches -x \; with no words at all, and --exec= whose first word is empty: there would be no
    // program to run.
    if (command.empty() || command[0].empty()) {
      *status = UsageError(std::string(name) + " needs a command");
      return std::nullopt;
    }
  }

  CLI::App app(
      "Finds the entries in each FOLDER and below it whose names match PATTERN: files, folders "
      "and every other kind (FOLDER itself is never one).\n"
      "Links are not followed (-P, as in find and fd): a link is listed as itself. -L follows "
      "them.\n"
      "Hidden entries are listed and no ignore file (.gitignore and the like) is read, as in "
      "find; --no-hidden and --ignore-files leave them out (-H and -I change nothing).",
      "vantor-find");
  // VANTOR_VERSION is joined to the text by the compiler, so it has to be defined as a string
  // literal.
  app.set_version_flag("--version", "vantor-find " VANTOR_VERSION);
  // Both spellings end the parse with the same exception; which of them was typed is found out in
  // the handler below.
  app.set_help_flag("-h,--help", "-h: the options in short; --help: all of this");
  app.formatter(std::make_shared<Formatter>());
  // CLI11 writes through references to these variables during the parse, so they must live until
  // it is over. An option that is not given leaves its variable alone, which makes the values set
  // here the defaults.
  bool recursive = false, print0 = false, noFollow = false, follow = false;
  bool caseSensitive = false, ignoreCase = false, first = false;
  std::string format = "table", log = "system", color = "auto";
  std::vector<std::string> kinds, sizes, operands;
  std::string within, before;
  std::int32_t minDepth = 0;
  std::uint64_t maxResults = 0;

  app.add_flag("-r,--recursive", recursive,
               "Search every subfolder too (the default; taken for the scripts of before)");
  // The option itself is kept, and not just its value, where a later check must know whether it
  // was given: --format=table and no --format leave the same text in `format`, but only the first
  // conflicts with a command.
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
                                  "like --format=names, looks up nothing it does not show. A "
                                  "name that begins with - gets ./ in front (so it does for "
                                  "--exec), so that no program reads it as options")
                         ->excludes(formatOption);
  // An option that fills a vector would go on taking the words after it, so -t f src '*.c' would
  // read src as a second kind. allow_extra_args(false) holds it to one value each time it is
  // given; the other repeatable options below need it for the same reason.
  app.add_option("-t,--type", kinds,
                 "Give out only entries of this kind, as find's letters have them: f regular "
                 "file, d folder, l link (followed with -L, a link is what it leads to, and one "
                 "that leads nowhere stays l), p fifo, s socket, b and c devices; and as fd's: "
                 "e only the empty (a file of size 0, a folder with no entries; alone: files and "
                 "folders), x only what the user may run, as access(X_OK) says (alone: files). "
                 "May be given more than once. Without it: every kind, folders too")
      ->check(OneOf({"f", "d", "l", "p", "s", "b", "c", "e", "x"}))
      ->allow_extra_args(false)
      ->type_name("KIND");
  // No check is attached: the text is kept as typed and read after the parse by ReadSize, which
  // gives its own reason for a refusal.
  app.add_option(
         "-S,--size", sizes,
         "Only files of this size: +N at least, -N at most, N exactly, in bytes or with "
         "k, m, g, t (powers of 1000) or ki, mi, gi, ti (of 1024); regular files alone. May "
         "be given more than once")
      ->allow_extra_args(false)
      ->type_name("SIZE");
  // Kept as text until after the parse, so that this bound and the one of --changed-before are
  // counted back from one and the same moment.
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
  // The value of this flag is not read later: letterCase follows from -s alone, and folding is
  // what remains without it. The flag is declared for its conflict with -s.
  app.add_flag("-i,--ignore-case", ignoreCase,
               "Letters match ignoring case, every letter by Unicode's simple case folding (the "
               "default)")
      ->excludes(sensitiveFlag);
  auto* quietFlag = app.add_flag("-q,--quiet", request.quiet,
                                 "Write nothing; exit 0 when something matched, 1 when nothing "
                                 "did. The search ends at the first match")
                        ->excludes(formatOption)
                        ->excludes(print0Flag);
  // The check starts at 1, so a 0 in maxResults can only mean that the option was not given.
  auto* maxOption =
      app.add_option("--max-results", maxResults, "Give out at most N results, then end the search")
          ->check(WholeNumber(1))
          ->type_name("N");
  app.add_flag("-1", first, "The first result alone (--max-results 1)")->excludes(maxOption);
  // Counts FOLDER's own entries as level 1, while the library and the Selection count them as
  // level 0. The request keeps the user's number, and one is taken off where it is handed on; a
  // negative value stands for no limit.
  app.add_option("-d,--max-depth", request.maxDepth,
                 "Give out nothing deeper than N, as find and fd count: 1 FOLDER's own entries, "
                 "2 those of its subfolders too (0: nothing at all)")
      ->type_name("N")
      ->check(WholeNumber(0));
  app.add_option("--min-depth", minDepth,
                 "Give out only what lies at depth N or deeper, counted as --max-depth counts "
                 "(0 and 1: from FOLDER's own entries on; 2: nothing of FOLDER's own)")
      ->type_name("N")
      ->check(WholeNumber(0));
  // Like -i, this names the default and is there for its conflict with the opposite flag:
  // followLinks is set from -L alone.
  auto* noFollowFlag = app.add_flag(
      "-P,--no-follow", noFollow,
      "Follow no links (the default): a link is listed as an entry of its own (kind l, its own "
      "size and times, attribute bit 0x400) and never descended");
  app.add_flag("-L,--follow", follow,
               "Follow links, to files and folders; a link back to a folder of the current "
               "descent is not descended, and a link that leads nowhere is listed as a link")
      ->excludes(noFollowFlag);
  app.add_flag("--one-file-system,--mount,--xdev", request.oneFileSystem,
               "Descend into no folder on another file system than FOLDER's");
  app.add_option("-E,--exclude", request.exclude,
                 "Leave out entries whose name matches GLOB (wildcards and case as in PATTERN): "
                 "files are not listed, folders not descended. A GLOB with a / inside is "
                 "matched against the path below FOLDER, part by part (one/two, src/*/gen: * "
                 "never matches a /, a part ** any number of folders); a trailing / keeps it to "
                 "folders (build/). May be given more than once")
      ->allow_extra_args(false)
      ->type_name("GLOB");
  app.add_flag("--no-hidden", request.hiddenLeftOut,
               "Leave out every entry whose name begins with a dot; such folders are not "
               "descended (by default they are listed, as find lists them)");
  app.add_flag("--ignore-files", request.ignoreFiles,
               "Leave out what ignore files say: .gitignore (inside a git work tree, with its "
               ".git/info/exclude and the user's global excludes file), .ignore and "
               ".vantorignore, with git's rules; .git itself is left out. An ignored folder is "
               "never opened");
  app.add_flag("--prune", request.prune, "A folder that is a result is listed and not descended");
  app.add_flag("-a,--absolute-path", request.absolute,
               "Name the results from the root folder: each FOLDER by its full name, with the "
               "links and .. in it resolved");
  // fd's, for the same keystrokes: what they ask for is what this search does anyway.
  bool hidden = false, noIgnore = false;
  app.add_flag("-H,--hidden", hidden, "Taken and changes nothing: hidden entries are listed");
  app.add_flag("-I,--no-ignore", noIgnore,
               "Taken and changes nothing: no ignore file (.gitignore and the like) is read");
  // Names beside PATTERN's (name_filter.h).
  NameFilter::Rules nameRules;
  // These rules are gathered straight into the NameFilter's own structure; the filter is built
  // from them at the end of this function, once PATTERN and the letter case are known.
  app.add_option("--and", nameRules.patterns,
                 "Only names that match PATTERN too (wildcards and case as in PATTERN). May be "
                 "given more than once: every one must match")
      ->allow_extra_args(false)
      ->type_name("PATTERN");
  app.add_option("-e,--extension", nameRules.extensions,
                 "Only names that end in .EXT (case as in PATTERN; a name that is .EXT alone has "
                 "none). May be given more than once: any one will do")
      ->allow_extra_args(false)
      ->type_name("EXT");
  std::string regex;
  // Whether --regex was given is asked of this option and not of the text, because it changes how
  // the operands are read even when the expression is empty.
  auto* regexOption =
      app.add_option("--regex", regex,
                     "Only names in which REGEX (PCRE2, Perl's syntax) matches somewhere (^ and $ "
                     "anchor it), case as in PATTERN. It takes PATTERN's place: every operand is "
                     "then a FOLDER")
          ->type_name("REGEX");
  // Paths, owners and the ./ of the current folder, as fd has them.
  bool fullPath = false, stripCwdPrefix = false;
  std::string owner;
  app.add_flag("--full-path", fullPath,
               "PATTERN, --and and --regex are matched against the path below FOLDER "
               "(src/lib/a.c) instead of the name: / is matched by / alone, * and ? never match "
               "it, and ** as a whole part matches any number of folders, none too (src/**/*.c: "
               "src/a.c and src/x/y/a.c; at the end, src/**: whatever lies below src). -e still "
               "reads the name");
  auto* ownerOption =
      app.add_option("-o,--owner", owner,
                     "Only entries owned by USER and in GROUP, each a name or a number, ! in "
                     "front of either for \"not\" (root, :staff, 1000, 'alice:!staff', '!root')")
          ->type_name("[USER][:GROUP]");
  auto* longFlag = app.add_flag("--long", request.ownerShown,
                                "The owner and group too: two columns of the table, the keys "
                                "Owner and Group of JSON (names, or numbers the system has no "
                                "name for; - and null where they cannot be read)");
  app.add_flag("--strip-cwd-prefix", stripCwdPrefix,
               "With no FOLDER, name the results without the ./ in front (a name that begins "
               "with - keeps it for commands and -0)");
  auto* colorOption =
      app.add_option("--color", color,
                     "Names in colour, from LS_COLORS: auto (on a terminal, unless NO_COLOR is "
                     "set), always or never")
          ->check(OneOf({"auto", "always", "never"}))
          ->type_name("WHEN");
  // Taken out of the command line above; here for --help, and for the conflicts.
  std::vector<std::string> shownExec;
  // The four command options share one variable that should stay empty, as their words were taken
  // out before the parse. Anything found in it afterwards shows a spelling that the first loop did
  // not recognise.
  auto* execOption = app.add_option("-x,--exec", shownExec,
                                    "Run CMD once for each result, with {} the full name, {/} "
                                    "its last part, {//} its folder, {.} and {/.} the same "
                                    "without extension ({} last when none is given); no shell. "
                                    "Ended by ; or the end. Up to -j commands run at once, each "
                                    "with /dev/null as input; each one's output and errors are "
                                    "written whole, in the order of the results (-j 1: one "
                                    "after the other, with this program's input and output). "
                                    "Exit 1 when a command failed. Names results by path: "
                                    "someone who can write in the tree can swap a folder for a "
                                    "link and lead the command outside it (--exec-dir cannot). "
                                    "Given more than once, each command runs for each result "
                                    "in the order given, a later one only when the one before "
                                    "it ended with status 0 (their output together); commands "
                                    "of another kind (-X, --exec-dir) do not mix with them")
                         ->type_name("CMD [ARG]... ;");
  app.add_option("-X,--exec-batch", shownExec,
                 "Run CMD as few times as the system's limit on a command line allows, with the "
                 "results in place of each placeholder, one command at a time; by path, as "
                 "--exec. Given more than once, each command runs for each batch in the order "
                 "given. --batch-size caps the batch")
      ->type_name("CMD [ARG]... ;");
  app.add_option("--exec-dir", shownExec,
                 "As --exec, but inside the folder that holds the result, as the search opened "
                 "it, on ./NAME ({} ./NAME, {//} ., {/} NAME): a folder swapped for a link cannot "
                 "lead it outside the tree. CMD is looked up on PATH once, from the current "
                 "folder")
      ->type_name("CMD [ARG]... ;");
  app.add_option("--exec-dir-batch", shownExec,
                 "As --exec-batch, inside each folder as --exec-dir: one batch holds the results "
                 "of one folder")
      ->type_name("CMD [ARG]... ;");
  static_cast<void>(execOption);
  // Several commands, batch sizes, templates and times for other programs.
  auto* batchSizeOption =
      app.add_option("--batch-size", request.batchSize,
                     "At most N results in one batch of --exec-batch and --exec-dir-batch (0, "
                     "the default: as many as the command line takes)")
          ->check(WholeNumber(0))
          ->type_name("N");
  std::string rowTemplate;
  auto* templateOption =
      app.add_option("--template", rowTemplate,
                     "Write one row a result as TEMPLATE says: the name's placeholders of --exec "
                     "({} {/} {//} {.} {/.}), and {size} (- for a folder), {modified}, "
                     "{accessed}, {created} (ISO 8601 as the table has them, or as "
                     "--time-format says), {kind} (-t's letter), {attributes} (the table's "
                     "letters); {{ and }} for braces. Names are escaped on a terminal as the names "
                     "format escapes them. What the template does not show is not looked up: of "
                     "the name and kind alone, it costs what --format=names costs")
          ->excludes(formatOption)
          ->excludes(print0Flag)
          ->excludes(quietFlag)
          ->type_name("TEMPLATE");
  std::string timeFormat = "default";
  app.add_option("--time-format", timeFormat,
                 "How the table, JSON and --template write times: default (the table's local "
                 "time with its offset, JSON's date-time values: days since 1899-12-30, whole "
                 "seconds) or iso (UTC, ISO 8601 with nine decimals, to the nanosecond where "
                 "the file system keeps it: 2026-12-25T02:55:14.123456789Z; JSON's are then "
                 "strings)")
      ->check(OneOf({"default", "iso"}))
      ->type_name("FORMAT");
  app.add_option("-j,--jobs", request.jobs,
                 "Threads that read folders, the search's own among them (default: as many as "
                 "there are cores; 1: the search reads alone; at most 4 a core, and only as many "
                 "as there are cores that nothing else keeps busy work at once); the results are "
                 "the same. Also the commands of --exec and --exec-dir that run at once")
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
                 "The name to find: * any run of characters, ? one character (see Pattern "
                 "syntax below); left out with --regex");
  // For the build, which installs what it prints (help.h); not in --help.
  std::string completions;
  // The empty group name is CLI11's way of leaving an option out of the help.
  auto* completionsOption = app.add_option("--print-completions", completions)
                                ->check(OneOf({"bash", "zsh", "fish", "options"}))
                                ->group("");
  app.footer(std::string(kHelpBeforeExamples) + kExamples + kHelpAfterExamples);

  try {
    // CLI11 takes the words of a vector from its back, so this overload of parse expects them in
    // reverse order.
    std::vector<std::string> reversed(rest.rbegin(), rest.rend());
    // An option given with = and nothing after it would take the next word instead.
    for (const std::string& word : rest) {
      // What follows is operands, and a folder or pattern may well end with an equals sign.
      if (word == "--") break;
      // Four characters is the shortest case, such as --x=. Words that belong to a command are no
      // longer in `rest`, so a command's own --option= is not refused here.
      if (word.size() > 3 && word.rfind("--", 0) == 0 && word.back() == '=') {
        *status = UsageError(word.substr(0, word.size() - 1) + ": an empty value");
        return std::nullopt;
      }
    }
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    // -h is the short help, --help all of it.
    if (std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
      *status = ExitStatus(app.exit(e));
    } else {
      // Where both -h and --help were typed the branch above wins, wherever they stand, so the
      // short form is given for -h alone.
      std::fputs(ShortHelp(app).c_str(), stdout);
      *status = ExitStatus::kSuccess;
    }
    return std::nullopt;
  } catch (const CLI::CallForVersion& e) {
    *status = ExitStatus(app.exit(e));
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    *status = UsageError(Told(e));
    return std::nullopt;
  }

  // Asked before the checks below, so that the completions can be printed without a PATTERN.
  if (completionsOption->count() > 0) {
    std::fputs(Completions(app, completions).c_str(), stdout);
    *status = ExitStatus::kSuccess;
    return std::nullopt;
  }
  // CLI11 meets -x and -X only among other letters (-Lx) or joined to the command (-xecho).
  if (!shownExec.empty()) {
    *status = UsageError("-x and -X take the command in the words after them: write them alone");
    return std::nullopt;
  }
  // Tested by hand and not with excludes(): names is one value of --format and not an option of
  // its own, and the commands were taken out before CLI11 could see them.
  if (longFlag->count() > 0 && (print0 || format == "names" || request.quiet ||
                                !request.commands.empty() || templateOption->count() > 0)) {
    *status = UsageError("--long shows the owner in the table and JSON alone");
    return std::nullopt;
  }
  if (!request.commands.empty()) {
    // CLI11 did not see the command options, so their conflicts with the output options are
    // checked here. execName cannot be null at this point: it is set before a command is added.
    for (const CLI::Option* other : {formatOption, print0Flag, quietFlag, templateOption}) {
      if (other->count() > 0) {
        *status = UsageError(std::string(execName) + " excludes " + other->get_name());
        return std::nullopt;
      }
    }
  }
  // `batch` was settled by the first loop, so this holds wherever --batch-size stood on the
  // command line.
  if (batchSizeOption->count() > 0 && !request.batch) {
    *status = UsageError("--batch-size is for --exec-batch and --exec-dir-batch");
    return std::nullopt;
  }
  if (templateOption->count() > 0) {
    std::string why;
    // Read now, so that an unknown placeholder ends the run as a usage error before anything is
    // searched.
    request.rowTemplate = RowTemplate::Read(rowTemplate, why);
    if (!request.rowTemplate) {
      *status = UsageError(why);
      return std::nullopt;
    }
  }
  request.isoTimes = timeFormat == "iso";
  // --regex takes PATTERN's place, which then lets every name through.
  if (regexOption->count() > 0) operands.emplace_back("*");
  // With --regex the "*" has just been added as the last operand, so this is not reached empty
  // then. --regex X /var/log leaves /var/log and *, which the next step splits into one folder and
  // a PATTERN that matches every name.
  if (operands.empty()) {
    *status = UsageError("PATTERN is missing");
    return std::nullopt;
  }
  // The last operand is moved out, and the emptied string left behind is removed at once. What
  // remains in `operands` is folders alone.
  request.pattern = std::move(operands.back());
  operands.pop_back();
  if (request.pattern.empty()) {
    *status = UsageError("an empty PATTERN finds nothing");
    return std::nullopt;
  }
  // A folder part of PATTERN is looked for below every level of each FOLDER; one from the root
  // is the folder a user meant to search (vantor-find /var/log alone), which would find nothing.
  if (request.pattern.front() == '/' && !fullPath) {
    *status = UsageError("PATTERN '" + request.pattern +
                         "' begins with /, but PATTERN is looked for below FOLDER; to search " +
                         request.pattern + ", give it as FOLDER: vantor-find " + request.pattern +
                         " '*'");
    return std::nullopt;
  }
  // An unset shell variable in quotes ends up here. It is refused before the default folder is put
  // in, which is meant for no FOLDER at all and not for an empty one.
  for (const std::string& folder : operands) {
    if (folder.empty()) {
      *status = UsageError("an empty FOLDER names no folder");
      return std::nullopt;
    }
  }
  // Noted before `operands` is moved from in the next statement; --strip-cwd-prefix asks for it
  // again further down.
  const bool noFolder = operands.empty();
  request.folders = noFolder ? std::vector<std::string>{"."} : std::move(operands);
  const bool templated = templateOption->count() > 0;
  // The exclusions declared above let at most one of --template, -0 and --format be given, so the
  // order of these tests decides nothing between them. The table is what is left.
  request.format = templated           ? Format::kTemplate
                   : print0            ? Format::kNul
                   : format == "json"  ? Format::kJson
                   : format == "names" ? Format::kNames
                                       : Format::kTable;
  request.followLinks = follow;
  request.letterCase = caseSensitive ? LetterCase::kExact : LetterCase::kFolded;
  request.logToStderr = log == "stderr";
  request.color = color == "always"  ? ColorChoice::kAlways
                  : color == "never" ? ColorChoice::kNever
                                     : ColorChoice::kAuto;
  static_cast<void>(colorOption);
  // -1 excludes --max-results, so no number of the user's is lost here. A 0 passes on that neither
  // was given.
  request.maxResults = first ? 1 : maxResults;
  Selection& selection = request.selection;
  // Each -t adds a bit, so several kinds are alternatives, while e and x narrow whatever kinds are
  // chosen. -t x -t d gives the bits of f and d with executableOnly set. The letters were checked
  // during the parse, so kind[0] exists and is one of the known ones.
  for (const std::string& kind : kinds) {
    if (kind == "e") {
      selection.emptyOnly = true;
    } else if (kind == "x") {
      selection.executableOnly = true;
      // Adding f means that x alone asks for files. Folders the user may enter come in only when d
      // is given as well.
      selection.kinds |= KindBit('f');
    } else {
      selection.kinds |= KindBit(kind[0]);
    }
  }
  // -t e alone, or with kinds that are never empty: the empty files and folders.
  if (selection.emptyOnly && !(selection.kinds & (KindBit('f') | KindBit('d'))))
    selection.kinds |= KindBit('f') | KindBit('d');
  // Every size is read into the same selection, so -S +1k -S -1m describes one range and not two
  // searches.
  for (const std::string& size : sizes) {
    std::string why;
    if (!ReadSize(size, selection, why)) {
      *status = UsageError("--size: " + why);
      return std::nullopt;
    }
  }
  // Read once, so that a --changed-within and a --changed-before given together are measured from
  // the same second.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (const auto& [option, text, name, bound] :
       {std::tuple{withinOption, &within, "--changed-within", &selection.changedFrom},
        std::tuple{beforeOption, &before, "--changed-before", &selection.changedBefore}}) {
    // A bound that was not given keeps its starting value. SearchOptionsFor takes an infinite one
    // as no bound.
    if (option->count() == 0) continue;
    // Both options give a moment on the same scale; they differ in the side they limit.
    // --changed-within 3d --changed-before 1d keeps what was written from three days ago up to,
    // but not including, one day ago.
    const std::optional<double> moment = ReadMoment(*text, now);
    if (!moment) {
      *status = UsageError(std::string(name) + ": '" + *text +
                           "' is neither a time (30min, 2h, 3d, 1w) nor a local date and time "
                           "(2026-12-01, 2026-12-01 10:00:00)");
      return std::nullopt;
    }
    *bound = *moment;
  }
  // The selection counts levels of subfolders below FOLDER: FOLDER's own entries are level 0.
  selection.minDepth = minDepth > 0 ? minDepth - 1 : 0;
  // The rule is created in place and filled by ReadOwner. If that fails, the whole request is
  // dropped, so a half-filled rule does not get out.
  if (ownerOption->count() > 0) {
    std::string why;
    if (!ReadOwner(owner, request.owner.emplace(), why)) {
      *status = UsageError("--owner: " + why);
      return std::nullopt;
    }
  }
  // The ./ is there to strip only when the current folder was put in for a missing FOLDER. A "."
  // typed by the user keeps it, and with --absolute-path the names do not begin that way.
  request.stripCwdPrefix = stripCwdPrefix && noFolder && !request.absolute;
  request.fullPath = fullPath;
  // The walk stops at --max-depth's level, but a PATTERN with a folder in it lists that folder
  // below each level: its results are held to the depth as well, as find counts it.
  if (request.maxDepth > 0 && !fullPath && request.pattern.find('/') != std::string::npos)
    selection.maxDepth = request.maxDepth - 1;
  // PATTERN is now matched against the path, so it goes into the filter. With --regex PATTERN is
  // the added "*", which would narrow nothing the right way: the expression takes its place.
  if (fullPath) {
    nameRules.fullPath = true;
    if (regexOption->count() == 0) nameRules.pattern = request.pattern;
  }
  // Without any of these rules no filter is made, and a null `names` means that PATTERN alone
  // decides.
  if (!nameRules.patterns.empty() || !nameRules.extensions.empty() || regexOption->count() > 0 ||
      fullPath) {
    if (regexOption->count() > 0) nameRules.regex = regex;
    nameRules.letterCase = request.letterCase;
    std::string why;
    // The rules are moved into the filter and must not be read afterwards. The filter is built
    // here, so that a faulty expression is told as a usage error before the search begins.
    request.names = NameFilter::Create(std::move(nameRules), why);
    if (!request.names) {
      *status = UsageError(why);
      return std::nullopt;
    }
  }
  return request;
}

// The options given back may hold a reference and pointers into `request` (see `prunes` below).
// The request must therefore stay alive, in the same place and unchanged, until the search is
// over.
SearchOptions SearchOptionsFor(const Request& request,
                               std::function<void(std::string_view path, int error)> onError) {
  SearchOptions options;
  options.followLinks = request.followLinks;
  options.brokenLinks = true;  // as find -L lists them: as links
  // Told on standard error but no failure: the search goes on.
  if (request.jobs > MostSearchJobs()) {
    std::fprintf(stderr, "vantor-find: --jobs %u is more than 4 a core; using %u\n", request.jobs,
                 MostSearchJobs());
  }
  options.jobs = request.jobs;
  // A command run on one result can remove or rename entries that the walk has listed but not come
  // to yet, so with commands these are looked up when they are reached.
  options.lookupsWhenReached = !request.commands.empty();  // commands may change the tree
  options.letterCase = request.letterCase;
  // Every kind is a result unless -t chooses, folders too.
  options.folderResults =
      request.selection.kinds == 0 || (request.selection.kinds & KindBit('d')) != 0;
  options.oneFileSystem = request.oneFileSystem;
  // The globs come as the bytes the user typed and are converted to the library's own text form.
  for (const std::string& glob : request.exclude) options.exclude.push_back(FromNarrow(glob));
  options.hiddenLeftOut = request.hiddenLeftOut;
  options.ignoreFiles = request.ignoreFiles;
  // --prune: a folder is not descended when it is a result, as the result stream would judge
  // it: by name (or path), kind, depth, write time, owner and whether the user may enter it (a
  // size passes regular files alone; an empty folder has nothing below it to prune).
  options.prune = request.prune && !request.selection.sized && !request.selection.emptyOnly;
  // The test below must agree with the filters the results pass through. If it said yes to a
  // folder that is not given out, that folder's contents would vanish without a trace; a wrong no
  // merely descends one folder more.
  if (options.prune) {
    // The lambda keeps references to parts of the request and no copies. The local pointers are
    // captured by value, because they end with this function while the lambda lives on in the
    // options.
    const Selection& chosen = request.selection;
    const NameFilter* names = request.names.get();
    const OwnerRule* owner = request.owner ? &*request.owner : nullptr;
    const bool followLinks = request.followLinks;
    const unsigned folderBit = KindBit('d');
    options.prunes = [&chosen, names, owner, followLinks, folderBit](
                         int at, const char* name, std::string_view path, std::int32_t depth) {
      // With -t f no folder is a result, so nothing is pruned. Kinds of 0 means that every kind is
      // given out.
      if (chosen.kinds != 0 && !(chosen.kinds & folderBit)) return false;
      // Both numbers count FOLDER's own entries as 0. With --min-depth 2 minDepth is 1, so a
      // matching folder directly in FOLDER is not a result and has to be descended.
      if (depth < chosen.minDepth) return false;
      if (names && !names->Accepts(name, path)) return false;
      // An infinite bound on either side stands for an option that was not given, so a single
      // finite one is enough to need the write time.
      const bool timed = chosen.changedFrom != -std::numeric_limits<double>::infinity() ||
                         chosen.changedBefore != std::numeric_limits<double>::infinity();
      // Everything so far was decided from the listing. The system is asked about the folder only
      // when a filter needs its times, its owner or the user's rights.
      if (!timed && !owner && !chosen.executableOnly) return true;
      // Undecided (a look that fails): the walk descends it, and the stream judges it as usual.
      const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
      struct stat st;
      // The entry is looked up by name relative to its open parent folder, and a negative
      // descriptor means there is none to start from. The flags follow -L, so that a link is
      // judged as itself or as its target, in the same way here as in the rights check below.
      if (at < 0 || fstatat(at, name, &st, flags) != 0) return false;
      if (owner && !owner->Accepts(st.st_uid, st.st_gid)) return false;
      // For a folder X_OK asks whether the user may enter it, which is what -t x means for one.
      if (chosen.executableOnly && faccessat(at, name, X_OK, flags) != 0) return false;
      // Whole seconds, as a File's write time holds them.
      const double modified = 25569.0 + static_cast<double>(st.st_mtim.tv_sec) / 86400.0;
      // Both bounds are days since 1899-12-30, so the Unix seconds are divided by 86400 and moved
      // by the 25569 days up to 1970: a write time of 86400 seconds becomes 25570. The lower bound
      // is included and the upper one is not, so a folder written exactly at the --changed-before
      // moment is descended.
      return modified >= chosen.changedFrom && modified < chosen.changedBefore;
    };
  }
  // The library counts levels of subfolders below FilePath: FOLDER's own entries are its level 0.
  options.maxDepth = request.maxDepth > 0 ? request.maxDepth - 1 : request.maxDepth < 0 ? -1 : 0;
  // Names and -0 show nothing but the full name (and the kind, which the listing gives): the
  // search then looks up and converts nothing else, unless a filter reads a size or a time.
  const Selection& selection = request.selection;
  // So does a template of the name and kind alone.
  const std::optional<RowTemplate>& rowTemplate = request.rowTemplate;
  // Each part after the format guards a filter that needs more than the listing. With
  // --format=names -S +1M the sizes must be looked up although none is shown, so this becomes
  // false; the same goes for -t e and for either time bound.
  options.namesOnly = (request.format == Format::kNames || request.format == Format::kNul ||
                       (rowTemplate && rowTemplate->namesOnly())) &&
                      !selection.sized && !selection.emptyOnly &&
                      selection.changedFrom == -std::numeric_limits<double>::infinity() &&
                      selection.changedBefore == std::numeric_limits<double>::infinity();
  // The callback is moved in, as it was taken by value; what it refers to must last as long as the
  // search.
  options.onError = std::move(onError);
  return options;
}

}  // namespace vantor::tool
