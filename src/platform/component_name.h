// The name the error reports give the component.
#pragma once

#include <vantor/text.h>

namespace vantor::platform {

// The component's library file name without folder and extension (a renamed DLL reports under
// its new name); "Vantor" where there is no such file.
Text ComponentName();

}  // namespace vantor::platform
