// Search: walks a folder with the platform's find interface and fills its Files collection.
#pragma once

#include <cstdint>
#include <utility>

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

  // How later searches list folders: whether links are followed, and who is told of folders that
  // cannot be read (see platform::FindOptions).
  void SetFindOptions(platform::FindOptions options) { findOptions_ = std::move(options); }

 protected:
  explicit Search(platform::FindApi& find);
  ~Search() override = default;
  friend Search* NewSearchObject(platform::FindApi& find);

 private:
  struct Level;
  struct Walk;

  // SearchFiles on one folder of a walk; `parent` is the folder that holds it (null at the top).
  void SearchFolder(Text FilePath, Text FileName, std::int16_t Recursive, Walk& walk,
                    const Level* parent);

  platform::FindApi& find_;
  platform::FindOptions findOptions_;
  Ref<vantor::Files> files_;
};

Search* NewSearchObject(platform::FindApi& find);

}  // namespace vantor
