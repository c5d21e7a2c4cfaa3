// The diagnostics' per-thread module state: the call-stack trace, the last reported error and the
// environment of the thread's reports. One object per thread, made on first use and released
// when the thread ends (see platform/thread_slot.h for why no thread-local objects are used).
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "diagnostics/call_stack.h"
#include "diagnostics/report_error.h"

namespace vantor {

class ReportEnvironment;

// The trace of one thread. `frames[0]` is the base slot. Popped frames stay in the array with
// their texts emptied, so that the next push at that depth reuses their storage.
//
// Once the 32767 positions are full, each push takes the slot of the oldest frame, which is
// then only counted (`dropped`): the trace keeps the newest frames, as a report wants them. The
// slots 1 to 32767 are then a ring whose oldest frame is at slot 1 + `bottom`.
//
// A push that cannot be stored for want of memory is counted in `unstored` instead, so that every
// pop still undoes exactly its own push.
struct Trace {
  std::deque<StackFrame> frames;  // grows without moving the frames it holds
  int depth = 0;                  // frames held, at most kMaxStackFrames
  int bottom = 0;                 // how far the ring has turned
  std::size_t dropped = 0;        // older frames given up for newer ones, still on the chain
  int unstored = 0;               // newer pushes that could not be stored
};

struct ThreadState {
  std::optional<Trace> trace;  // absent until the thread's first EnsureStack
  ReportedError lastReported;
  ReportEnvironment* environment = nullptr;  // null: the system's
};

// The calling thread's state, made now if it has none; null when it cannot be made.
ThreadState* CurrentThreadState() noexcept;

// The calling thread's state if it has one.
ThreadState* ExistingThreadState() noexcept;

}  // namespace vantor
