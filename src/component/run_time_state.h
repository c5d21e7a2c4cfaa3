// What the C++ run time keeps for the library: taken while it loads, given back when it is
// unloaded (run_time_state.cpp).
#pragma once

namespace vantor::com {

// While the library loads, before anything throws: false when the process has no thread-local
// slot left (the library then refuses to load).
bool TakeRunTimeState() noexcept;
// The calling thread ends.
void ReleaseThreadRunTimeState() noexcept;
// The library is unloaded while the process goes on: every thread's state and what the run time
// took for the library itself are given back. Not for process exit.
void ReleaseRunTimeState() noexcept;

}  // namespace vantor::com
