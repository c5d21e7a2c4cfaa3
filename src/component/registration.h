// What registration records, and removing it again, in one of two places: the machine's classes
// (HKEY_CLASSES_ROOT), for regsvr32, or the current user's (HKEY_CURRENT_USER\Software\Classes),
// for regsvr32 /n /i:user, which needs no administrator rights and writes nothing machine-wide.
#pragma once

#include <windows.h>

namespace vantor::com {

enum class Scope { kMachine, kUser };

HRESULT RegisterServer(Scope scope) noexcept;
HRESULT UnregisterServer(Scope scope) noexcept;

}  // namespace vantor::com
