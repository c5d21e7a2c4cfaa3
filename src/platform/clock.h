// The current local date-time as text, and the component's name.
#pragma once

#include "runtime/text.h"

namespace vantor::platform {

// Now, in the user's locale: the short date, a blank, the long time.
Text LocalNowText();

// The component's library file name without folder and extension.
Text ComponentName();

}  // namespace vantor::platform
