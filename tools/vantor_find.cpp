// vantor-find: searches a folder and prints what the search found.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "output.h"
#include "report_tee.h"
#include "search/search.h"

int main(int argc, char** argv) {
  CLI::App app("Finds the files in FOLDER whose names match PATTERN.", "vantor-find");
  bool recursive = false;
  std::string format = "table";
  std::string log = "system";
  std::string folder, pattern;
  app.add_flag("-r,--recursive", recursive,
               "Search every subfolder too, before the folder's own files");
  app.add_option("--format", format, "Output: table (for people) or json (one object a line)")
      ->check(CLI::IsMember({"table", "json"}));
  app.add_option("--log", log, "Where failure reports go: system (the system log) or stderr (also)")
      ->check(CLI::IsMember({"system", "stderr"}));
  app.add_option("FOLDER", folder, "The folder to search")->required();
  app.add_option("PATTERN", pattern, "File-name pattern: * any run, ? one character")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << e.what() << "\n" << app.help("", CLI::AppFormatMode::Normal);
    return 2;
  }

  std::optional<vantor::tool::StderrTeeEnvironment> tee;
  std::optional<vantor::ScopedReportEnvironment> reportsToStderr;
  if (log == "stderr") reportsToStderr.emplace(tee.emplace());

  auto search = vantor::Search::Create();
  search->SearchFiles(vantor::FromNarrow(folder), vantor::FromNarrow(pattern), recursive ? -1 : 0);

  auto files = search->Files();
  auto walk = files->NewEnum();
  std::string out;
  const bool json = format == "json";
  vantor::tool::JsonWriter writer;
  if (!json) out = vantor::tool::TableHeader();
  while (auto file = walk->Next()) {
    if (json)
      writer.Append(out, *file);
    else
      vantor::tool::AppendTableRow(out, *file);
    if (out.size() >= (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  const int status = std::fflush(stdout) == 0 ? 0 : 1;
  // The results die with the process: freeing a large collection object by object would only
  // add to the run time.
  std::_Exit(status);
}
