// Where the objects of the component come from. The native build makes the plain classes; the
// Windows build makes its automation objects, which derive from them, so that every object has
// one identity. Each function returns a new object with no reference counted yet.
#pragma once

namespace vantor {

namespace platform {
class FindApi;
}  // namespace platform

class File;
class Files;
class Search;

File* NewFileObject();
Files* NewFilesObject();
Search* NewSearchObject(platform::FindApi& find);

}  // namespace vantor
