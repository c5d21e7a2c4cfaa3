/*
 * Creates File and Files through the factory; Add shares one File between the collection and its
 * caller, who can fill it in afterwards.
 */
#include <vantor/files.h>

#include "search/object_factory.h"

namespace vantor {

Ref<File> File::Create() { return Ref<File>(NewFileObject()); }
Ref<Files> Files::Create() { return Ref<Files>(NewFilesObject()); }

Ref<File> Files::Add(Text FileNameFull, TextView sKey) {
  Ref<File> file = File::Create();
  file->SetFileNameFull(std::move(FileNameFull));
  items_.Add(file, sKey);
  return file;
}

}  // namespace vantor
