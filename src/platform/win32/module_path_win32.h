// Where the library that holds this code was loaded from: the one place that asks the loader.
#pragma once

#include <string>

namespace vantor::platform {

// The full path of this library file in its plain form (a loader's "\\?\" prefix taken off);
// empty when it cannot be told. A path longer than the classic limit is read whole.
std::wstring ModulePath();

}  // namespace vantor::platform
