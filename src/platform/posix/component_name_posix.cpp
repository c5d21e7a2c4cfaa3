#include "platform/component_name.h"

namespace vantor::platform {

// The native library is linked into its program: there is no file of its own to name.
Text ComponentName() { return u"Vantor"; }

}  // namespace vantor::platform
