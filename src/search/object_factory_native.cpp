/*
 * Backs the factory with the plain classes; the raw pointers start uncounted, so callers wrap them
 * in a Ref.
 */
#include "search/object_factory.h"
#include <vantor/file.h>
#include <vantor/files.h>

namespace vantor {

File* NewFileObject() { return new File(); }
Files* NewFilesObject() { return new Files(); }

}  // namespace vantor

#include <vantor/search.h>

namespace vantor {

Search* NewSearchObject(platform::FindApi& find) { return new Search(find); }

}  // namespace vantor
