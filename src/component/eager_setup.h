// Throwing without asking the heap for anything: see eager_setup.cpp.
#pragma once

namespace vantor::com {

// Makes this thread's exception state, if it has none yet.
void SetUpThrowingOnThisThread() noexcept;
// Once, while the library loads: what the first exception of the process would make, and the
// loading thread's exception state.
void SetUpThrowingInThisProcess() noexcept;

}  // namespace vantor::com
