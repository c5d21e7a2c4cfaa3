// The owner of a POSIX file descriptor: -1 is none.
#pragma once

#include <unistd.h>

#include "runtime/owner.h"

namespace vantor::platform::posix {

using Descriptor = Owner<ClosedBy<int, ::close, -1>>;

}  // namespace vantor::platform::posix
