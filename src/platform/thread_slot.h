// One pointer for each thread, kept in the platform's own thread-local slot, for the component's
// per-thread state.
//
// Why not C++ thread-local objects: in the Windows library their destructors run from the run
// time's thread-exit hook, which holds a reference on the library and releases it there; when that
// is the last reference, the library's detach runs inside the thread's own exit and the thread
// never ends. The slot holds a plain pointer instead, and the platform hands it to `release` when
// the thread ends (on Windows from the library's thread detach) and, in the Windows library, for
// every thread still holding one when the library is unloaded.
#pragma once

namespace vantor::platform {

using ThreadValueRelease = void (*)(void* value) noexcept;

// The calling thread's pointer; null until the thread sets one.
void* ThreadValue() noexcept;

// Sets the calling thread's pointer, to be given to `release` (the same function on every call)
// when the thread ends. False when the platform has no slot or no memory for it; then nothing was
// stored and the caller still owns `value`.
bool SetThreadValue(void* value, ThreadValueRelease release) noexcept;

}  // namespace vantor::platform
