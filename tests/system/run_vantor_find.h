// Runs vantor-find as a user does, through the shell, for the tests of the tool.
#pragma once

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "temp_tree.h"

namespace vantor::testing {

struct Result {
  int exitCode = -1;
  std::string out, err;
};

inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the program through the shell, after `prelude` (such as a ulimit) when given, and through
// `launcher` (such as a change of user) when given.
inline Result RunVantorFind(const std::string& arguments, const std::string& prelude = "",
                            const std::string& launcher = "") {
  TempTree scratch;
  Result result;
  const std::string errPath = scratch.Path("stderr");
  std::string command =
      "exec " + launcher + " " + Quote(VANTOR_FIND) + " " + arguments + " 2>" + Quote(errPath);
  if (!prelude.empty()) command = prelude + "; " + command;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) result.out.append(buffer, n);
  int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errPath);
  result.err.assign(std::istreambuf_iterator<char>(err), {});
  return result;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What a user without special rights runs: as root, the program runs as nobody, for whom locked
// folders are locked.
inline std::string Unprivileged() {
  return geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups --" : "";
}

// Empty when what Unprivileged() runs can run and reach `folder`; else one line that says what
// is missing (root without setpriv, or without the right to change its user; a folder that the
// unprivileged user cannot reach).
inline std::string MissingUnprivilegedRun(const std::string& folder) {
  if (geteuid() != 0) return std::string();
  const std::string command = Unprivileged() + " test -x " + Quote(folder) + " 2>/dev/null";
  if (std::system(command.c_str()) == 0) return std::string();
  return "as root, needs setpriv and the right to run as uid 65534, who can reach " + folder;
}

inline std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The folder of the tree that the file system lists first, of two made for the purpose.
inline std::pair<std::string, std::string> TwoFoldersInListingOrder(const TempTree& tree) {
  tree.Folder("x");
  tree.Folder("y");
  std::string first;
  if (DIR* folder = opendir(tree.root().c_str())) {
    while (dirent* entry = readdir(folder))
      if (first.empty() && entry->d_name[0] != '.') first = entry->d_name;
    closedir(folder);
  }
  return {first, first == "x" ? "y" : "x"};
}

}  // namespace vantor::testing
