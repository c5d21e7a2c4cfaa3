// What registration records, and removing it again, under one classes root: the machine's
// (HKEY_CLASSES_ROOT) for regsvr32, or another one a caller opens.
#pragma once

#include <windows.h>

namespace vantor::com {

HRESULT RegisterServer(HKEY classes) noexcept;
HRESULT UnregisterServer(HKEY classes) noexcept;

}  // namespace vantor::com
