/*
 * Makes the texts by which vantor-find explains its options: two fixed blocks of long help, the
 * one-line-per-entry help of -h, and completion scripts for bash, zsh and fish. Everything but the
 * fixed blocks is built by walking the options of the CLI::App that is passed in, hidden ones and
 * positionals left out, so names, value types and choices follow the parser. The wording for one
 * option comes from ShortDescription, which prefers the hand-written line of kShortLines and falls
 * back on the option's own description. The functions return finished strings, print nothing and
 * keep no state between calls.
 */
#include "help.h"

#include <algorithm>
#include <set>

namespace vantor::tool {

const char* const kHelpBeforeExamples = R"(Pattern syntax:
PATTERN is matched against the name of each entry (the last part of its path), never against the
folders above it, and the whole name must match. Letters match ignoring case (-i, the default)
or only as written (-s).
  *             any run of characters, none too ('*.txt': every name that ends in .txt)
  ?             any one character, or none at a dot or at the end ('a??.txt' finds a.txt too)
  *.*           every name, with a dot or without (as '*')
  *.            the names without a dot ('*.' finds Makefile, not main.c)
  .* .?         a dot before * or ? matches the end of the name too ('a.*' finds a and a.txt)
  < > "         written as they are: < any run up to and including the last dot, > the ? above
                (one character, or none at a dot or the end), " a dot or the end of the name
Every other character stands for itself: there are no classes ('*.[ch]') and no braces
('*.{c,h}'); write -e c -e h, or --regex '\.[ch]$'. Dots and blanks at the end of PATTERN are
dropped. A PATTERN with a folder in it (sub/*.txt) lists that folder wherever it is found.
--and adds patterns that must match too, -e endings of which one must, --regex a regular
expression (PCRE2, as grep -P reads them) in PATTERN's place; --exclude reads PATTERN's rules.

Output formats:
  table         the default: the write time (local, ISO 8601 with its offset from UTC, as
                2026-12-24T18:30:00+01:00 or ...Z), the size (- for a folder), the kind, the
                attribute letters (R read-only, H hidden, S system, A archive) and the full
                name; names escaped (\t \n \r \\ \xHH), a header line on a terminal only
  names         full names, one a line (escaped on a terminal); a folder ends with /
  -0            full names ended by NUL, exact, nothing else
  json          one object a line; names exact (a byte that is no UTF-8 as \udc80 + the byte);
                times are date-time values: days since 30 December 1899 00:00 UTC, the fraction
                the time of day. The keys, always all of them and in this order:
  FileNameFull  the full name, as the other formats write it
  FileName      its last part
  FilePath      the folder that holds it, ending with /
  FileAttributes  bits: 1 read-only (no write permission), 2 hidden (the name begins with a
                dot), 16 folder, 32 archive (any other entry), 1024 link (with -P)
  FileSize      the size in bytes, a whole number
  Created       the birth time where the file system records one, else the earlier of the
                change and write times
  Accessed      the access time
  Modified      the write time
  Kind          f regular file, d folder, l link, p fifo, s socket, b and c devices

)";

// The line break right after the opening parenthesis is part of the text and gives the empty line
// above the first heading.
const char* const kHelpAfterExamples = R"(
Environment:
  LS_COLORS     the colours of names (di ln pi so bd cd fi and *.ext endings; only digits and
                semicolons are taken); without it, the usual defaults of ls
  NO_COLOR      set and not empty: no colours with --color=auto
  TZ            the time zone of the table's times, and of dates given to --changed-within and
                --changed-before

See also:
find(1), fdfind(1), xargs(1), glob(7), pcre2pattern(3)
)";

namespace {

// The width that -h lines are wrapped or cut to, counted in bytes, which equals columns as long as
// the texts are ASCII.
constexpr std::size_t kColumns = 100;
// Where the explanations start in -h; longer option names push theirs further right (see
// AppendLine).
constexpr std::size_t kNameColumn = 34;

// A plain flag expects at most 0 values in CLI11, so anything above 0 means that a value follows
// the name.
bool TakesValue(const CLI::Option& option) { return option.get_expected_max() > 0; }

// Serves as the filter for get_options, hence the pointer parameter. CLI11 treats an option with
// an empty group as hidden; keeping to that here leaves it out of -h and of the completions alike.
bool Shown(const CLI::Option* option) {
  return option->nonpositional() && !option->get_group().empty();
}

// "-t, --type KIND"
std::string Names(const CLI::Option& option) {
  // CLI11 stores names without their dashes, so they are put back here, short names first.
  std::string names;
  for (const std::string& name : option.get_snames()) names += (names.empty() ? "-" : ", -") + name;
  for (const std::string& name : option.get_lnames())
    names += (names.empty() ? "--" : ", --") + name;
  if (TakesValue(option) && !option.get_type_name().empty()) names += " " + option.get_type_name();
  return names;
}

// `text` cut at a blank so that it takes at most `width` columns.
std::string Cut(std::string text, std::size_t width) {
  // The search for a blank starts at index `width` itself, one past the last byte kept, so a word
  // that ends exactly at the limit stays whole: "leave out names" cut to 9 gives "leave out", cut
  // to 8 gives "leave". Without a usable blank the text is cut hard at `width`. Commas and blanks
  // left at the end are then dropped.
  if (text.size() <= width) return text;
  std::size_t at = text.rfind(' ', width);
  text.resize(at == std::string::npos || at == 0 ? width : at);
  while (!text.empty() && (text.back() == ',' || text.back() == ' ')) text.pop_back();
  return text;
}

// Words wrapped to lines of `kColumns`.
std::string Wrapped(const std::string& text) {
  // Fills lines greedily, splitting at blanks only. A word longer than kColumns is not broken but
  // gets a line to itself, and a non-empty text ends with a line break.
  std::string out, line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // The 1 is the blank between line and word: a line of 95 bytes still takes a word of 4 (95 + 1
    // + 4 = 100), while a word of 5 starts the next line.
    if (!line.empty() && line.size() + 1 + word.size() > kColumns) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

// The lines of -h that speak of several options at once, or of one more briefly than its first
// clause; each by the options' long names (or their only name). An option of the table that no
// line names gets a line of its own, from its description.
struct ShortLine {
  // Names with their dashes, as get_option_no_throw and check_name are given them.
  std::vector<const char*> options;
  const char* text;
};
// The order here is the order of -h. An entry with exactly one name also supplies that option's
// description in the zsh and fish completions, through ShortDescription, so rewording it changes
// those too; an entry with several names does not, since its text speaks of them all.
const ShortLine kShortLines[] = {
    {{"--ignore-case", "--case-sensitive"}, "letters ignoring case (the default) or as written"},
    {{"--and"}, "this PATTERN must match too (as often as needed)"},
    {{"--extension"}, "names ending in .EXT, any of those given"},
    {{"--regex"}, "names a PCRE2 expression matches; in PATTERN's place"},
    {{"--exclude"}, "leave out names matching GLOB (paths: with a /), and what is below"},
    {{"--no-hidden", "--ignore-files"}, "leave out dot names; what .gitignore and the like say"},
    {{"--prune"}, "a folder that is a result: listed, not descended"},
    {{"--type"}, "only these kinds: f d l p s b c; e empty, x executable"},
    {{"--size"}, "only files of at least +N, at most -N bytes (k M G, Ki Mi Gi)"},
    {{"--changed-within", "--changed-before"}, "written within 2h, 3d or since a date; before"},
    {{"--min-depth", "--max-depth"}, "levels below FOLDER to give out from, to descend to"},
    {{"--follow", "--no-follow"}, "follow links, or list each link as itself"},
    {{"--one-file-system"}, "descend into no other file system"},
    {{"--full-path", "--owner"}, "match the path below FOLDER; owned by USER, in GROUP"},
    {{"--long", "--strip-cwd-prefix"}, "owner and group shown; no ./ when no FOLDER"},
    {{"--absolute-path"}, "names from the root folder, links and .. in FOLDER resolved"},
    {{"--max-results", "-1"}, "at most N results, or the first alone"},
    {{"--quiet"}, "no output; exit 0 when something matched"},
    {{"--format", "--print0"}, "table, json or names; full names ended by NUL"},
    {{"--color"}, "names in colour: auto, always or never"},
    {{"--exec"}, "run CMD for each result ({} {/} {//} {.} {/.}), up to ;"},
    {{"--exec-batch"}, "run CMD on as many results at once as fit"},
    {{"--exec-dir", "--exec-dir-batch"}, "as -x, -X, in its folder"},
    {{"--batch-size"}, "at most N results a batch (-X, --exec-dir-batch)"},
    {{"--template", "--time-format"}, "rows as written; ISO times"},
    {{"--jobs"}, "threads that read folders"},
    {{"--log"}, "failure reports: the system log, or standard error too"},
    {{"--recursive", "--hidden", "--no-ignore"}, "taken, and change nothing"},
    {{"--help", "--version"}, "-h this, --help all of it; the version"},
};

void AppendLine(std::string& out, const std::string& names, const std::string& text) {
  std::string line = "  " + names;
  // Pads to kNameColumn but leaves at least two blanks after the names. Names of 10 bytes make a
  // line of 12, padded to 34, with 66 columns for the text; names of 40 make 42, padded to 44,
  // with 56 left.
  line.resize(std::max(line.size() + 2, kNameColumn), ' ');
  out += line + Cut(text, kColumns - line.size()) + "\n";
}

// Text inside a single-quoted word of sh, zsh or fish.
std::string Quoted(const std::string& text, bool backslashes) {
  // With `backslashes` (fish) a quote becomes \' and a backslash is doubled. Without it (sh, zsh)
  // nothing can be escaped inside single quotes, so the word is closed, an escaped quote added and
  // the word opened again: it's becomes it'\''s. The caller writes the surrounding quotes.
  std::string out;
  for (char c : text) {
    if (c == '\'') {
      out += backslashes ? "\\'" : "'\\''";
    } else if (c == '\\' && backslashes) {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

// rfind with position 0 can only match at the start, so this asks whether the type name begins
// with CMD.
bool TakesCommand(const CLI::Option& option) { return option.get_type_name().rfind("CMD", 0) == 0; }
bool Repeatable(const CLI::Option& option) { return option.get_expected_max() > 1; }

std::string Joined(const std::vector<std::string>& words, const char* between) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : between) + word;
  return out;
}

// The names as typed, dashes included, short ones first. Zsh tells the two sorts apart by length:
// a short name is 2 bytes.
std::vector<std::string> AllNames(const CLI::Option& option) {
  std::vector<std::string> names;
  for (const std::string& name : option.get_snames()) names.push_back("-" + name);
  for (const std::string& name : option.get_lnames()) names.push_back("--" + name);
  return names;
}

std::string Bash(CLI::App& app) {
  // `words` gathers the names offered when the current word starts with a dash; `cases` gathers
  // one branch for each option that takes a value, chosen by the word before the cursor.
  std::string cases, words;
  for (CLI::Option* option : app.get_options(Shown)) {
    const std::string names = Joined(AllNames(*option), "|");
    words += (words.empty() ? "" : " ") + Joined(AllNames(*option), " ");
    // Flags get no branch: after one of them the next word is completed as if the flag were not
    // there.
    if (!TakesValue(*option)) continue;
    const std::vector<std::string> choices = Choices(*option);
    if (!choices.empty())
      cases += "    " + names + ") COMPREPLY=($(compgen -W '" + Joined(choices, " ") +
               "' -- \"$cur\")); return 0 ;;\n";
    else if (TakesCommand(*option))
      cases += "    " + names + ") COMPREPLY=($(compgen -c -- \"$cur\")); return 0 ;;\n";
    else
      cases += "    " + names + ") return 0 ;;\n";
  }
  // For --color=au bash passes the words --color, = and au: the previous word is then =, and the
  // option is found two words back. Right after --color= the current word is = itself, so the
  // option is one word back and the value still empty. Both adjustments must come before the case,
  // which compares `prev` with option names. Where a branch sets no COMPREPLY, the bashdefault and
  // default settings let bash complete as usual, with file names for instance.
  return "# bash completion of vantor-find, made from its options by vantor-find "
         "--print-completions bash\n"
         "_vantor_find() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  # --format=json: bash splits the word at =\n"
         "  if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then prev=${COMP_WORDS[COMP_CWORD-2]}; "
         "fi\n"
         "  if [[ $cur == = ]]; then prev=${COMP_WORDS[COMP_CWORD-1]}; cur=; fi\n"
         "  case $prev in\n" +
         cases +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W '" +
         words +
         "' -- \"$cur\"))\n"
         "    return 0\n"
         "  fi\n"
         "}\n"
         "complete -o bashdefault -o default -F _vantor_find vantor-find\n";
}

std::string Zsh(CLI::App& app) {
  // Each option becomes one _arguments specification. For -n and --num with a value it reads '(-n
  // --num)'{-n+,--num=}'[description]:message:action', where the part in braces stays outside the
  // quotes so that the shell expands it into one specification for each name.
  std::string rules;
  for (CLI::Option* option : app.get_options(Shown)) {
    const std::vector<std::string> names = AllNames(*option);
    const bool value = TakesValue(*option);
    std::string rule = "  ";
    // A leading * lets the option be offered again after it was used; the list in parentheses
    // instead stops its names from being offered once one of them is on the line.
    if (Repeatable(*option))
      rule += "'*'";
    else
      rule += "'(" + Joined(names, " ") + ")'";
    std::vector<std::string> forms;
    // In _arguments, + after a short name and = after a long one allow the value in the same word
    // or in the next.
    for (const std::string& name : names)
      forms.push_back(value ? name + (name.size() == 2 ? "+" : "=") : name);
    // Braces around a single form would not be expanded by the shell, so one form is written bare.
    rule += forms.size() == 1 ? forms[0] : "{" + Joined(forms, ",") + "}";
    std::string description = ShortDescription(*option, 70), escaped;
    for (char c : description) {
      // Brackets delimit the description in a specification, so those inside it need a backslash.
      // This comes before Quoted, which then protects the result from the shell.
      if (c == '[' || c == ']' || c == '\\') escaped += '\\';
      escaped += c;
    }
    // The quote opened here stays open through the message and the action and is closed where the
    // rule is appended to `rules`.
    rule += "'[" + Quoted(escaped, false) + "]";
    if (value) {
      std::string message;
      for (char c : option->get_type_name()) {
        // Colons separate the fields of a specification, so one inside the message is escaped.
        if (c == ':' || c == '\\') message += '\\';
        message += c;
      }
      const std::vector<std::string> choices = Choices(*option);
      rule += ":" + Quoted(message, false) + ":";
      if (!choices.empty())
        rule += "(" + Joined(choices, " ") + ")";
      else if (TakesCommand(*option))
        rule += "_command_names -e";
      else
        rule += " ";
    }
    rules += rule + "' \\\n";
  }
  return "#compdef vantor-find\n"
         "# zsh completion of vantor-find, made from its options by vantor-find "
         "--print-completions zsh\n"
         "_arguments -s -S \\\n" +
         rules + "  '*:FOLDER, then PATTERN:_files'\n";
}

std::string Fish(CLI::App& app) {
  std::string out =
      "# fish completion of vantor-find, made from its options by vantor-find "
      "--print-completions fish\n";
  for (CLI::Option* option : app.get_options(Shown)) {
    std::string line = "complete -c vantor-find";
    for (const std::string& name : option->get_snames()) line += " -s " + name;
    for (const std::string& name : option->get_lnames()) line += " -l " + name;
    if (TakesValue(*option)) {
      const std::vector<std::string> choices = Choices(*option);
      // -x tells fish that the option needs a value and that file names are not to be offered for
      // it.
      line += " -x";
      if (!choices.empty())
        line += " -a '" + Joined(choices, " ") + "'";
      else if (TakesCommand(*option))
        line += " -a '(__fish_complete_command)'";
    }
    line += " -d '" + Quoted(ShortDescription(*option, 70), true) + "'";
    out += line + "\n";
  }
  return out;
}

}  // namespace

std::vector<std::string> Choices(CLI::Option& option) {
  static const std::string kPrefix = "choices: ";
  // CLI11 gives no count of validators: get_validator throws OptionNotFound past the last one, and
  // that ends the loop when none carries the prefix. The choices are read from the validator's
  // name, so "choices: auto always never" gives three words; renaming such a validator would empty
  // the completions.
  for (int i = 0;; ++i) {
    const CLI::Validator* check;
    try {
      check = option.get_validator(i);
    } catch (const CLI::OptionNotFound&) {
      return {};
    }
    const std::string& name = check->get_name();
    if (name.rfind(kPrefix, 0) != 0) continue;
    std::vector<std::string> words;
    for (std::size_t at = kPrefix.size(); at < name.size();) {
      std::size_t end = name.find(' ', at);
      if (end == std::string::npos) end = name.size();
      // Two blanks in a row would give an empty word, which is skipped.
      if (end > at) words.push_back(name.substr(at, end - at));
      at = end + 1;
    }
    return words;
  }
}

std::string ShortDescription(const CLI::Option& option, std::size_t width) {
  // A line of -h that tells of this option alone.
  for (const ShortLine& line : kShortLines)
    if (line.options.size() == 1 && option.check_name(line.options[0])) {
      // Table texts start in lower case because they follow the names in -h; standing alone, the
      // first letter is raised, by the 32 that separates the cases in ASCII.
      std::string text = Cut(line.text, width);
      if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 32);
      return text;
    }
  // Both ends are applied in turn, so the earlier one decides: "A. B; c" becomes "A. B", then "A".
  // Only if that is still wider than `width` does a part in parentheses go, and Cut shortens what
  // remains.
  std::string text = option.get_description();
  for (const char* end : {"; ", ". "})
    if (const std::size_t at = text.find(end); at != std::string::npos) text.resize(at);
  if (text.size() > width)
    if (const std::size_t at = text.find(" ("); at != std::string::npos) text.resize(at);
  return Cut(text, width);
}

std::string ShortHelp(CLI::App& app) {
  // make_usage belongs to CLI::Formatter, while the app hands out the base class; with another
  // kind of formatter the cast gives null and a plain usage line is written instead.
  const auto* formatter = dynamic_cast<const CLI::Formatter*>(app.get_formatter().get());
  std::string out = formatter ? formatter->make_usage(&app, app.get_name())
                              : "Usage: " + app.get_name() + " [OPTIONS]\n";
  out += Wrapped(app.get_description());
  out += "\n";
  AppendLine(out, "[FOLDER]... PATTERN",
             "folders (default: .), then a name: * any run, ? one character");
  // Options already printed, compared by address, so that one listed under two names, or both in
  // the table and in the app, appears once.
  std::set<const CLI::Option*> told;
  // Null for a name the app does not have as well as for a hidden option, so the table may name
  // options that are not there.
  auto find = [&](const char* name) -> CLI::Option* {
    CLI::Option* option = app.get_option_no_throw(name);
    return option && Shown(option) ? option : nullptr;
  };
  for (const ShortLine& line : kShortLines) {
    std::string names;
    for (const char* name : line.options) {
      CLI::Option* option = find(name);
      if (!option || told.count(option)) continue;
      told.insert(option);
      names += (names.empty() ? "" : " / ") + Names(*option);
    }
    // An entry is dropped when none of its options is left to show; with at least one left, its
    // whole text is printed.
    if (!names.empty()) AppendLine(out, names, line.text);
  }
  for (CLI::Option* option : app.get_options(Shown)) {
    if (told.count(option)) continue;
    const std::string names = Names(*option);
    AppendLine(out, names, ShortDescription(*option, kColumns));
  }
  out +=
      "\n--help: every option in full, the pattern syntax, the formats, examples; man "
      "vantor-find\n";
  return out;
}

// The name "options" gives the bare option names, one a line with their dashes, instead of a
// script. A name that is not known gives an empty string, which the caller has to check for.
std::string Completions(CLI::App& app, std::string_view shell) {
  if (shell == "bash") return Bash(app);
  if (shell == "zsh") return Zsh(app);
  if (shell == "fish") return Fish(app);
  if (shell == "options") {
    std::string out;
    for (CLI::Option* option : app.get_options(Shown))
      for (const std::string& name : AllNames(*option)) out += name + "\n";
    return out;
  }
  return std::string();
}

}  // namespace vantor::tool
