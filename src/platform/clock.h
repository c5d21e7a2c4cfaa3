// The current local date-time as text, for the error reports.
#pragma once

#include <vantor/text.h>

namespace vantor::platform {

// Now, in the user's locale: the short date, a blank, the long time.
Text LocalNowText();

}  // namespace vantor::platform
