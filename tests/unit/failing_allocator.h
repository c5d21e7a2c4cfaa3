// Makes one chosen allocation of this thread fail, as memory exhaustion would.
#pragma once

namespace vantor::testing {

// The allocation after `count` more succeed throws std::bad_alloc; a negative count turns it off.
void FailAllocationAfter(long count);
// Whether this build can fail allocations (not under sanitizers, which own operator new).
bool CanFailAllocations();
// Whether the armed failure has happened.
bool AllocationFailed();

}  // namespace vantor::testing
