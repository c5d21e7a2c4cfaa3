// Search: walks a folder with the platform's find interface and fills its Files collection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/find.h"
#include "runtime/object.h"
#include "runtime/text.h"
#include "search/file_sink.h"
#include "search/files.h"

namespace vantor {

class Search : public Object {
 public:
  static Ref<Search> Create(platform::FindApi& find = platform::SystemFind());

  // The one collection of this search, for its whole life.
  Ref<vantor::Files> Files() const noexcept { return files_; }

  // Adds a File for every entry of FilePath that matches FileName and is not a folder; with
  // Recursive non-zero, every subfolder at any depth first. Failures are written to the event
  // log, never returned.
  void SearchFiles(Text FilePath, Text FileName, std::int16_t Recursive = 0);
  // The same search, handing each File to `sink` instead of this search's collection: the
  // sink sees the files in collection order, each as soon as it is filled in.
  void SearchFiles(Text FilePath, Text FileName, std::int16_t Recursive, FileSink& sink);

 protected:
  explicit Search(platform::FindApi& find);
  ~Search() override = default;
  friend Search* NewSearchObject(platform::FindApi& find);

 private:
  // A folder on the current descent, for telling when a link leads back into it.
  struct Ancestor {
    std::string path;  // narrow, ending with the separator
    bool identified = false;
    bool identifiable = false;
    platform::FolderId id;
  };
  class DescentEntry;

  bool LeadsBack(const std::string& linkPath);

  platform::FindApi& find_;
  Ref<vantor::Files> files_;
  FileSink* sink_;  // files_, or the sink of the search under way
  std::vector<Ancestor> descent_;
};

Search* NewSearchObject(platform::FindApi& find);

}  // namespace vantor
