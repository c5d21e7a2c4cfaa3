// The two output formats of vantor-find: aligned columns for people, JSON lines for programs.
#pragma once

#include <cstdio>
#include <string>

#include "search/file.h"

namespace vantor::tool {

// One object a line, with the keys in a fixed order.
class JsonWriter {
 public:
  void Append(std::string& out, const File& file);

 private:
  const Text* lastPath_ = nullptr;
  std::size_t lastPathSize_ = 0;
  std::string lastPathJson_;  // escaped, without quotes
};
// Local write time (ISO 8601), size, attribute letters, full name.
void AppendTableRow(std::string& out, const File& file);
std::string TableHeader();

// A JSON string literal of a UTF-16 text, quotes included; and its characters alone.
void AppendJsonString(std::string& out, TextView text);
void AppendJsonChars(std::string& out, TextView text);
// Local time in ISO 8601 of a date-time value that holds UTC; "-" when it has none.
std::string LocalIsoTime(DateTime utc);

}  // namespace vantor::tool
