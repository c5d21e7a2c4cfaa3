#include "search/file.h"
#include "search/files.h"
#include "search/object_factory.h"

namespace vantor {

File* NewFileObject() { return new File(); }
Files* NewFilesObject() { return new Files(); }

}  // namespace vantor

#include "search/search.h"

namespace vantor {

Search* NewSearchObject(platform::FindApi& find) { return new Search(find); }

}  // namespace vantor
