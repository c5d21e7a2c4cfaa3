// CallStack: the per-thread trace of the procedures that follow the error convention.
#pragma once

#include <cstdint>

#include "runtime/text.h"

namespace vantor {

struct StackFrame {
  Text ModuleName;
  Text MethodName;
  Text ParamText;
  Text GlobalText;
};

// The most frames the trace shows: positions are 16-bit, above the base slot at 0.
inline constexpr int kMaxStackFrames = 32767;

// None of these ever fails towards its caller.
void EnsureStack() noexcept;
void PushFrame(TextView ModuleName, TextView MethodName, TextView ParamText,
               TextView GlobalText) noexcept;
void PopFrame() noexcept;
// The trace, newest frame first, four lines a frame; empty when there is no frame.
Text FormatStack() noexcept;

// The trace as FormatStack renders it, but at most `maxLength` characters: when it would be
// longer, the oldest frames are left out and one last line says how many.
Text FormatStackWithin(std::size_t maxLength) noexcept;

// The number of frames on this thread's trace, counting pushes that could not be stored.
int StackDepth() noexcept;

}  // namespace vantor
