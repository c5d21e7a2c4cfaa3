// The exit statuses of vantor-find, as find and grep have them: the one list every way out uses.
#pragma once

namespace vantor::tool {

enum class ExitStatus : int {
  kSuccess = 0,       // every folder searched, every result written (--quiet: something matched)
  kFailure = 1,       // a folder could not be read, a write or a command failed, memory ran out
  kNothingFound = 1,  // --quiet: nothing matched
  kUsage = 2,         // the command line could not be read
};

constexpr int Code(ExitStatus status) noexcept { return static_cast<int>(status); }

}  // namespace vantor::tool
