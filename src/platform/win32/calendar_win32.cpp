
/*
 * Converts a file time to calendar fields by handing both structures to Windows in place, so their
 * layouts must agree; the asserts stop a build where sizes differ.
 */
#include <windows.h>
// (first: the headers below need it)

#include "platform/calendar.h"

namespace vantor::platform {

static_assert(sizeof(SystemTime) == sizeof(SYSTEMTIME), "SystemTime must match the platform");
static_assert(sizeof(FileTime) == sizeof(FILETIME), "FileTime must match the platform");

bool FileTimeToSystemTime(const FileTime& time, SystemTime* out) {
  return ::FileTimeToSystemTime(reinterpret_cast<const FILETIME*>(&time),
                                reinterpret_cast<SYSTEMTIME*>(out)) != 0;
}

}  // namespace vantor::platform
