// What vantor-find says of the folders and entries that a walk cannot read: each named once on
// standard error with the system's reason, as find names them, under the FOLDER the user wrote.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace vantor::tool {

class ReadFailures {
 public:
  // `pattern`: what the search lists with (PATTERN, or "*" where the tool matches PATTERN
  // itself), whose folder part ("sub/" of "sub/*.txt") each level of the walk lists.
  explicit ReadFailures(const std::string& pattern);

  // The walk of `folder` (as the user wrote it) begins.
  void StartFolder(const std::string& folder);
  // The search's error callback (SearchOptions::onError).
  void Tell(std::string_view path, int error);
  // Whether any folder or entry could not be read.
  bool failed() const noexcept { return failed_; }

 private:
  const std::string patternFolder_;
  bool failed_ = false;
  std::string folder_;                     // being searched, as the user wrote it
  std::string searched_;                   // the same with the separator the search adds to it
  std::unordered_set<std::string> named_;  // entries of this FOLDER's walk named so far
  std::string message_;
};

}  // namespace vantor::tool
