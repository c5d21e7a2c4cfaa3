// vantor-find: searches a folder and writes each file the search finds as soon as it is found.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "output.h"
#include "report_tee.h"
#include "result_stream.h"
#include "search/search.h"

namespace {

vantor::tool::StandardOutput* output = nullptr;

// Out of memory anywhere: what was written stays written, the whole rows still buffered go out,
// and the program ends with one message instead of an abort.
[[noreturn]] void OutOfMemory() {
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
)";

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(OutOfMemory);

  CLI::App app("Finds the files in FOLDER whose names match PATTERN.", "vantor-find");
  bool recursive = false, print0 = false;
  std::string format = "table";
  std::string log = "system";
  std::string folder, pattern;
  app.set_version_flag("--version", "vantor-find " VANTOR_VERSION);
  app.add_flag("-r,--recursive", recursive,
               "Search every subfolder too, before the folder's own files");
  app.add_option("--format", format,
                 "Output: table (for people; names escaped), json (one object a line, exact "
                 "names) or names (full names, one a line)")
      ->check(CLI::IsMember({"table", "json", "names"}));
  app.add_flag("-0,--print0", print0, "Write full names only, each ended by a NUL (for xargs -0)");
  app.add_option("--log", log,
                 "Where failure reports go: system (the system log, or standard error when it "
                 "cannot take them) or stderr (standard error as well)")
      ->check(CLI::IsMember({"system", "stderr"}));
  app.add_option("FOLDER", folder, "The folder to search")
      ->required()
      ->check([](const std::string& s) { return s.empty() ? "FOLDER is empty" : std::string(); });
  app.add_option("PATTERN", pattern,
                 "File-name pattern: * any run, ? one character, *.* every name; ASCII letters "
                 "match ignoring case")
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
  vantor::tool::StandardOutput out(STDOUT_FILENO);
  output = &out;
  vantor::tool::WatchForClosedOutput(STDOUT_FILENO);
  {
    vantor::tool::ResultStream results(out, shape);
    auto search = vantor::Search::Create();
    search->SearchFiles(vantor::FromNarrow(folder), vantor::FromNarrow(pattern), recursive ? -1 : 0,
                        results);
  }
  return 0;
}
