// Searches the folder given for *.txt and prints how many files it found.
#include <cstdio>

#include "search/search.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto search = vantor::Search::Create();
  search->SearchFiles(vantor::FromNarrow(argv[1]), u"*.txt", -1);
  std::printf("%d\n", search->Files()->Count());
  return 0;
}
