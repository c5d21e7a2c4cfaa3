// What vantor-find tells of itself: -h and --help, the manual page made from --help, the README
// and the completions of bash, zsh and fish all name every option of the tool's option table
// (which `--print-completions options` lists), so that none of them can fall behind the code;
// the completions complete in their shells; the table's times carry their offset.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_vantor_find.h"
#include "temp_tree.h"

namespace {

using vantor::testing::Lines;
using vantor::testing::Quote;
using vantor::testing::Result;
using vantor::testing::RunVantorFind;
using vantor::testing::TempTree;

const std::string kToolsBinary = VANTOR_TOOLS_BINARY_DIR;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The output of a shell command line.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool Have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> OptionTable() {
  const Result table = RunVantorFind("--print-completions options");
  EXPECT_EQ(table.exitCode, 0) << table.err;
  return Lines(table.out);
}

// Whether `text` names `word` as a word of its own: not inside a longer option or name.
bool Names(const std::string& text, const std::string& word) {
  auto part = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !part(text[at - 1])) && (end == text.size() || !part(text[end]))) return true;
  }
  return false;
}

// The manual page as text: roff's escapes of the minus sign and the fonts taken out.
std::string ManualText() {
  std::string page = ReadWhole(kToolsBinary + "/vantor-find.1");
  std::string text;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page.compare(i, 2, "\\-") == 0) {
      text += '-';
      ++i;
    } else if (page.compare(i, 3, "\\fB") == 0 || page.compare(i, 3, "\\fR") == 0) {
      i += 2;
    } else {
      text += page[i];
    }
  }
  return text;
}

TEST(VantorFindHelp, EveryPlaceNamesEveryOption) {
  const std::vector<std::string> options = OptionTable();
  ASSERT_GT(options.size(), 20u);
  const Result help = RunVantorFind("--help");
  const Result shortHelp = RunVantorFind("-h");
  ASSERT_EQ(help.exitCode, 0);
  ASSERT_EQ(shortHelp.exitCode, 0);
  const std::string manual = ManualText();
  ASSERT_NE(manual.find(".SH OPTIONS"), std::string::npos) << "no manual page";
  struct Place {
    const char* name;
    std::string text;
  } places[] = {
      {"--help", help.out},
      {"-h", shortHelp.out},
      {"the manual page", manual},
      {"README.md", ReadWhole(std::string(VANTOR_SOURCE_DIR) + "/README.md")},
      {"the bash completion", ReadWhole(kToolsBinary + "/completions/vantor-find")},
      {"the zsh completion", ReadWhole(kToolsBinary + "/completions/_vantor-find")},
  };
  for (const Place& place : places) {
    ASSERT_FALSE(place.text.empty()) << place.name;
    for (const std::string& option : options)
      EXPECT_TRUE(Names(place.text, option)) << place.name << " does not name " << option;
  }
  // fish names them by their letters and words: -s t -l type.
  const std::string fish = ReadWhole(kToolsBinary + "/completions/vantor-find.fish");
  for (const std::string& option : options) {
    const std::string named =
        option.rfind("--", 0) == 0 ? "-l " + option.substr(2) : "-s " + option.substr(1);
    EXPECT_TRUE(Names(fish, named)) << "the fish completion does not name " << option;
  }
  // The hidden option that prints the completions is in none of them.
  EXPECT_FALSE(Names(help.out, "--print-completions"));
}

TEST(VantorFindHelp, ShortHelpIsShortAndHelpIsWhole) {
  const Result shortHelp = RunVantorFind("-h");
  ASSERT_EQ(shortHelp.exitCode, 0) << shortHelp.err;
  const std::vector<std::string> lines = Lines(shortHelp.out);
  EXPECT_LE(lines.size(), 40u) << shortHelp.out;
  for (const std::string& line : lines) EXPECT_LE(line.size(), 100u) << line;
  EXPECT_EQ(lines.at(0), "Usage: vantor-find [OPTIONS] [FOLDER]... PATTERN");
  // -h wherever it stands, beside other options and operands; --help wins over -h.
  EXPECT_EQ(RunVantorFind("-s . x -h").out, shortHelp.out);
  const Result help = RunVantorFind("-h --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, RunVantorFind("--help").out);
  for (const char* section : {"Examples:", "Pattern syntax:", "Output formats:", "Environment:",
                              "Exit status:", "See also:"})
    EXPECT_TRUE(Names(help.out, section)) << section;
}

TEST(VantorFindHelp, ManualPageHasItsSections) {
  const std::string manual = ManualText();
  std::vector<std::string> sections;
  for (const std::string& line : Lines(manual))
    if (line.rfind(".SH ", 0) == 0) sections.push_back(line.substr(4));
  for (const char* wanted :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "PATTERN SYNTAX", "OUTPUT FORMATS",
        "EXAMPLES", "ENVIRONMENT", "EXIT STATUS", "SEE ALSO"})
    EXPECT_NE(std::find(sections.begin(), sections.end(), wanted), sections.end()) << wanted;
  auto section = [&](const std::string& name) {
    const std::size_t at = manual.find(".SH " + name + "\n");
    const std::size_t end = manual.find(".SH ", at + 1);
    return at == std::string::npos ? std::string() : manual.substr(at, end - at);
  };
  // Every key of a JSON row, as the tool writes them.
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.File("one.txt");
  const Result json = RunVantorFind("--format=json " + Quote(tree.root()) + " '*'");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const std::string formats = section("OUTPUT FORMATS");
  std::size_t keys = 0;
  for (std::size_t at = json.out.find('"'); at != std::string::npos;) {
    const std::size_t end = json.out.find('"', at + 1);
    if (json.out[end + 1] == ':') {
      ++keys;
      EXPECT_TRUE(Names(formats, json.out.substr(at + 1, end - at - 1)))
          << json.out.substr(at + 1, end - at - 1);
    }
    // The next key follows the next comma that is outside a string, which the names here have.
    at = json.out.find(",\"", end);
    if (at != std::string::npos) ++at;
  }
  EXPECT_EQ(keys, 9u) << json.out;
  for (const char* variable : {"LS_COLORS", "NO_COLOR", "TZ"})
    EXPECT_TRUE(Names(section("ENVIRONMENT"), variable)) << variable;
  EXPECT_TRUE(Names(section("SEE ALSO"), "find(1)"));
  EXPECT_NE(section("EXIT STATUS").find(".TP\n2\n"), std::string::npos);
}

TEST(VantorFindHelp, CompletionsCompleteInTheirShells) {
  const std::string bash = Quote(kToolsBinary + "/completions/vantor-find");
  // bash: the function as bash calls it for the word under the cursor.
  auto completeInBash = [&](const std::string& words) {
    return Shell("bash -c 'source " + bash + "; COMP_WORDS=(" + words +
                 "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vantor_find; "
                 "printf \"%s\\n\" \"${COMPREPLY[@]}\"' 2>&1");
  };
  EXPECT_EQ(completeInBash("vantor-find --ty"), "--type\n");
  EXPECT_EQ(completeInBash("vantor-find -t f --format \"\""), "table\njson\nnames\n");
  EXPECT_EQ(completeInBash("vantor-find --format = j"), "json\n");
  EXPECT_EQ(completeInBash("vantor-find --color a"), "auto\nalways\n");

  if (!Have("fish")) {
    std::puts("fish is not installed: its completion is not tried");
  } else {
    const std::string fish = Quote(kToolsBinary + "/completions/vantor-find.fish");
    auto completeInFish = [&](const std::string& line) {
      return Shell("fish -c 'source " + fish + "; complete -C \"" + line + "\"' 2>&1");
    };
    EXPECT_EQ(completeInFish("vantor-find --exten").rfind("--extension\t", 0), 0u);
    EXPECT_EQ(completeInFish("vantor-find --log s").rfind("stderr\t", 0), 0u);
    EXPECT_NE(completeInFish("vantor-find --log ").find("system\t"), std::string::npos);
    EXPECT_NE(completeInFish("vantor-find --exec gre").find("grep\t"), std::string::npos);
  }
  if (!Have("zsh")) {
    std::puts("zsh is not installed: its completion is not tried");
  } else {
    const std::string zsh = Quote(kToolsBinary + "/completions/_vantor-find");
    EXPECT_EQ(Shell("zsh -n " + zsh + " 2>&1; echo $?"), "0\n");
    // Every name of every option begins one of the words given to _arguments as zsh reads them:
    // after the names it excludes, or * for an option that may be repeated.
    const std::vector<std::string> words =
        Lines(Shell("zsh -c '_arguments() { print -l -- \"$@\" }; source " + zsh + "'"));
    for (const std::string& option : OptionTable()) {
      bool found = false;
      for (std::string word : words) {
        if (word[0] == '*') word.erase(0, 1);
        if (word[0] == '(') word.erase(0, word.find(')') + 1);
        for (const char* after : {"[", "+[", "=["})
          if (word.rfind(option + after, 0) == 0) found = true;
      }
      EXPECT_TRUE(found) << "zsh reads no description of " << option;
    }
  }
}

TEST(VantorFindHelp, TableTimesCarryTheirOffset) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.File("dated.txt");
  // 2026-01-15 12:00:00 UTC.
  const timeval times[2] = {{1768478400, 0}, {1768478400, 0}};
  ASSERT_EQ(utimes(tree.Path("dated.txt").c_str(), times), 0);
  struct Case {
    const char* zone;  // POSIX TZ rules, which need no zone files
    const char* shown;
  } cases[] = {
      {"UTC0", "2026-01-15T12:00:00Z "},
      {"IST-5:30", "2026-01-15T17:30:00+05:30 "},
      {"NST3:30", "2026-01-15T08:30:00-03:30 "},
  };
  for (const Case& c : cases) {
    const Result table =
        RunVantorFind(Quote(tree.root()) + " dated.txt", std::string("export TZ=") + c.zone);
    EXPECT_EQ(table.out.rfind(c.shown, 0), 0u) << c.zone << "\n" << table.out << table.err;
  }
}

}  // namespace
