// What vantor-find tells of itself beyond CLI11's option list: the short help of -h, the
// sections that end --help (and so the manual page, which is made from it), and the completions
// of bash, zsh and fish. All of them are made from the option table of the CLI11 app, so that
// an option added to the table appears in each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace vantor::tool {

// The sections of --help that come before the examples (pattern syntax, output formats) and
// after them (environment, see also); the manual page makes a section of each.
extern const char* const kHelpBeforeExamples;
extern const char* const kHelpAfterExamples;

// At most 40 lines of at most 100 columns: the usage, the description and a line for every
// option that --help shows.
std::string ShortHelp(CLI::App& app);

// The words an option's value is one of (its check's name is "choices: WORD..."), or none.
std::vector<std::string> Choices(CLI::Option& option);

// The short text of an option: its first clause, cut at a word to fit `width` columns.
std::string ShortDescription(const CLI::Option& option, std::size_t width);

// The completion script of `shell` (bash, zsh or fish); for "options", every name of every
// option that --help shows, one a line. Empty for any other shell.
std::string Completions(CLI::App& app, std::string_view shell);

}  // namespace vantor::tool
