// What the unit tests compare a collection with: the full name of each of its files, in
// collection order.
#pragma once

#include <vector>

#include <vantor/files.h>

namespace vantor::testing {

inline std::vector<Text> FullNames(const Files& files) {
  std::vector<Text> names;
  auto walk = files.NewEnum();
  while (auto file = walk->Next()) names.push_back(file->FileNameFull());
  return names;
}

}  // namespace vantor::testing
