// Runs vantor-find on a pseudo-terminal of its own, for the tests of what it shows a user there.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "temp_tree.h"

namespace vantor::testing {

// Empty when the program can be given a terminal of its own; else what is missing.
inline std::string MissingTerminal() {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0) return "needs a pseudo-terminal (posix_openpt): " + Errno();
  close(terminal);
  return std::string();
}

// Runs the program on a terminal of its own, with `environment` ("NAME=value") added to its own;
// what the terminal showed ("" when no terminal could be had). The colours are the caller's
// alone, whatever the user's environment says of them.
inline std::string OnATerminal(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment = {}) {
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) return std::string();
  if (child == 0) {
    unsetenv("NO_COLOR");
    unsetenv("LS_COLORS");
    for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
    std::vector<char*> argv{const_cast<char*>(VANTOR_FIND)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(VANTOR_FIND, argv.data());
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO once the program has ended
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  waitpid(child, nullptr, 0);
  return shown;
}

}  // namespace vantor::testing
