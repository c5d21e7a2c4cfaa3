// Prints the full name of every file in FOLDER and its subfolders whose name matches PATTERN.
#include <vantor/search.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: list_files FOLDER PATTERN\n");
    return 2;
  }
  auto search = vantor::Search::Create();
  // Texts are UTF-16 inside; names on Linux are bytes, which FromNarrow and ToNarrow keep exact.
  search->SearchFiles(vantor::FromNarrow(argv[1]), vantor::FromNarrow(argv[2]), -1);
  auto walk = search->Files()->NewEnum();
  while (auto file = walk->Next()) std::puts(vantor::ToNarrow(file->FileNameFull()).c_str());
  return 0;
}
