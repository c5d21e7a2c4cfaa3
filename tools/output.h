// The two output formats of vantor-find: aligned columns for people, JSON lines for programs.
#pragma once

#include <cstdio>
#include <string>

#include "search/file.h"

namespace vantor::tool {

// One object a line, with the keys in a fixed order.
void AppendJson(std::string& out, const File& file);
// Local write time (ISO 8601), size, attribute letters, full name.
void AppendTableRow(std::string& out, const File& file);
std::string TableHeader();

// A JSON string literal of a UTF-16 text, quotes included.
void AppendJsonString(std::string& out, TextView text);
// Local time in ISO 8601 of a date-time value that holds UTC; "-" when it has none.
std::string LocalIsoTime(DateTime utc);

}  // namespace vantor::tool
