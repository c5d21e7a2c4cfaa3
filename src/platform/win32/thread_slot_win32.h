// The library's load entry hands thread and process detach to the per-thread slot.
#pragma once

namespace vantor::platform {

// The calling thread ends: its value is released.
void ReleaseThreadValue() noexcept;

// The library is unloaded while the process goes on: every thread's value is released and the
// slot given back. Not for process exit, where other threads were stopped wherever they stood.
void ReleaseAllThreadValues() noexcept;

}  // namespace vantor::platform
