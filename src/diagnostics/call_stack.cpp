// The call-stack trace of each thread, kept for the error reports. Its rules, and why:
//   - Nothing here fails towards its caller (every function is noexcept): the trace serves the
//     report of a failure, often of running out of memory, and must not add one of its own.
//   - A push that cannot be stored for want of memory is only counted (`unstored`); the pops
//     take those back first, so that every pop undoes exactly its own push and the frames below
//     stay right.
//   - Frame 0 is the base slot and never shown; frames 1 to `depth` are the procedures, newest
//     last. Popped slots stay allocated for the next push, so a steady depth allocates nothing.
//   - A report is about the newest frames (the failing procedure and its callers), so a trace
//     deeper than kMaxStackFrames keeps those: each push beyond it takes the oldest frame's slot
//     and counts that frame as dropped (the slots turn as a ring), and a pop that finds no frame
//     held takes back a dropped one. Memory stays bounded whatever the depth.
//   - Within a length, the frames are taken newest first, whole while they fit; the first one that
//     does not fit whole is shown with the middle of its parameter text left out (the folder a
//     walk was in is at its end), and one last line counts the older frames left out.
//   - A frame's text that cannot be copied is left empty: the report loses that text, not the
//     frame.
//   - The trace lives in the thread's state behind the platform's thread slot, made when the
//     thread first needs it (never a thread_local object: its destructor hangs DLL hosts).
// Parts: FrameText (copied or literal texts), the push and pop, then the formatting, newest
// frame first, within a length when the report has a limit.
#include "diagnostics/call_stack.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "diagnostics/thread_state.h"

namespace vantor {

std::size_t FrameText::size() const noexcept {
  switch (kind_) {
    case Kind::kLiteral:
    case Kind::kCopy:
      return length_;
    case Kind::kDeferred:
      return static_cast<const DeferredText*>(source_)->size(length_);
    case Kind::kNone:
      break;
  }
  return 0;
}

void FrameText::AppendTo(Text& out) const {
  switch (kind_) {
    case Kind::kLiteral:
    case Kind::kCopy:
      out.append(static_cast<const char16_t*>(source_), length_);
      break;
    case Kind::kDeferred:
      static_cast<const DeferredText*>(source_)->AppendTo(out, length_);
      break;
    case Kind::kNone:
      break;
  }
}

void FrameText::Copy(TextView text) noexcept {
  Clear();
  if (text.empty() || text.size() > UINT32_MAX) return;
  auto* copy = new (std::nothrow) char16_t[text.size()];
  if (!copy) return;
  std::copy(text.begin(), text.end(), copy);
  source_ = copy;
  length_ = static_cast<std::uint32_t>(text.size());
  kind_ = Kind::kCopy;
}

void FrameText::Keep(StaticText text) noexcept {
  Clear();
  if (text.view().size() > UINT32_MAX) return;
  source_ = text.view().data();
  length_ = static_cast<std::uint32_t>(text.view().size());
  kind_ = Kind::kLiteral;
}

void FrameText::Defer(const DeferredText& text, std::uint32_t at) noexcept {
  Clear();
  source_ = &text;
  length_ = at;
  kind_ = Kind::kDeferred;
}

void FrameText::Clear() noexcept {
  if (kind_ == Kind::kCopy) delete[] static_cast<const char16_t*>(source_);
  source_ = nullptr;
  length_ = 0;
  kind_ = Kind::kNone;
}

namespace {

// The thread's trace, made now if it has none; null when it cannot be made.
Trace* EnsuredTrace() noexcept {
  ThreadState* state = CurrentThreadState();
  if (!state) return nullptr;
  std::optional<Trace>& trace = state->trace;
  if (!trace) {
    try {
      trace.emplace();
      trace->frames.emplace_back();
    } catch (...) {
      trace.reset();
      return nullptr;
    }
  }
  return &*trace;
}

}  // namespace

void EnsureStack() noexcept { EnsuredTrace(); }

namespace {

// The slot of position `position` (1 is the oldest frame held).
std::size_t Slot(const Trace& t, int position) noexcept {
  return 1 + static_cast<std::size_t>((t.bottom + position - 1) % kMaxStackFrames);
}

void ClearFrame(StackFrame& frame) noexcept {
  frame.ModuleName.Clear();
  frame.MethodName.Clear();
  frame.ParamText.Clear();
  frame.GlobalText.Clear();
}

// The frame a push goes to: the next position above the top (with every position taken, the
// oldest frame's slot), or null when the push cannot be stored (then it is counted, so that its
// pop still undoes it alone).
StackFrame* NewFrame() noexcept {
  Trace* trace = EnsuredTrace();
  if (!trace) return nullptr;
  Trace& t = *trace;
  if (t.unstored > 0) {
    ++t.unstored;
    return nullptr;
  }
  if (t.depth == kMaxStackFrames) {
    StackFrame& oldest = t.frames[Slot(t, 1)];
    ClearFrame(oldest);
    t.bottom = (t.bottom + 1) % kMaxStackFrames;
    ++t.dropped;
    return &oldest;  // now the slot of the top position
  }
  const std::size_t slot = Slot(t, t.depth + 1);
  try {
    // Only before the ring has turned can the slot be one not made yet.
    if (slot >= t.frames.size()) t.frames.emplace_back();
  } catch (...) {
    ++t.unstored;
    return nullptr;
  }
  ++t.depth;
  return &t.frames[slot];
}

}  // namespace

void PushFrame(TextView ModuleName, TextView MethodName, TextView ParamText,
               TextView GlobalText) noexcept {
  StackFrame* frame = NewFrame();
  if (!frame) return;
  frame->ModuleName.Copy(ModuleName);
  frame->MethodName.Copy(MethodName);
  frame->ParamText.Copy(ParamText);
  frame->GlobalText.Copy(GlobalText);
}

void PushLiteralFrame(StaticText ModuleName, StaticText MethodName, TextView ParamText,
                      TextView GlobalText) noexcept {
  StackFrame* frame = NewFrame();
  if (!frame) return;
  frame->ModuleName.Keep(ModuleName);
  frame->MethodName.Keep(MethodName);
  frame->ParamText.Copy(ParamText);
  frame->GlobalText.Copy(GlobalText);
}

void PushDeferredFrame(StaticText ModuleName, StaticText MethodName, const DeferredText& ParamText,
                       std::uint32_t at) noexcept {
  StackFrame* frame = NewFrame();
  if (!frame) return;
  frame->ModuleName.Keep(ModuleName);
  frame->MethodName.Keep(MethodName);
  frame->ParamText.Defer(ParamText, at);
  frame->GlobalText.Clear();
}

void PopFrame() noexcept {
  Trace* trace = EnsuredTrace();
  if (!trace) return;
  Trace& t = *trace;
  if (t.unstored > 0) {
    --t.unstored;
    return;
  }
  if (t.depth > 0) {
    ClearFrame(t.frames[Slot(t, t.depth--)]);
  } else if (t.dropped > 0) {
    --t.dropped;
  }
}

namespace {

void AppendBlock(Text& out, const StackFrame& frame) {
  out += u"\tModule:   ";
  frame.ModuleName.AppendTo(out);
  out += u"\r\n\tMethod:   ";
  frame.MethodName.AppendTo(out);
  out += u"(";
  frame.ParamText.AppendTo(out);
  out += u")\r\n\tGlobal:   ";
  frame.GlobalText.AppendTo(out);
  out += u"\r\n\r\n";
}

std::size_t BlockLength(const StackFrame& frame) {
  return 11 + frame.ModuleName.size() + 2 + 11 + frame.MethodName.size() + 1 +
         frame.ParamText.size() + 3 + 11 + frame.GlobalText.size() + 4;
}

// The line that says which frames the trace leaves out: the `count` oldest ones, which take in
// the newest too when `all` of them are left out.
Text LeftOutLine(std::size_t count, bool all) {
  if (all && count == 1) return u"\t(the newest frame left out)\r\n";
  if (all)
    return u"\t(the newest frame and " + Decimal(static_cast<std::int64_t>(count - 1)) +
           u" older frames left out)\r\n";
  return u"\t(" + Decimal(static_cast<std::int64_t>(count)) + u" older frames left out)\r\n";
}

// The least of a frame's parameter text worth showing when the frame is cut to fit.
constexpr std::size_t kLeastShownParam = 32;
constexpr char16_t kCutMark[] = u"...";
constexpr std::size_t kCutMarkLength = 3;

// The block of `frame` within `room` characters, the middle of its parameter text left out (the
// start and more of the end are kept); empty when not even its names and a part of the text fit.
Text CutBlock(const StackFrame& frame, std::size_t room) {
  const std::size_t whole = BlockLength(frame);
  const std::size_t param = frame.ParamText.size();
  const std::size_t fixed = whole - param;
  if (room < fixed + kCutMarkLength + kLeastShownParam) return Text();
  const std::size_t kept = std::min(param, room - fixed - kCutMarkLength);
  const std::size_t head = kept / 4;
  Text block;
  block.reserve(whole);
  AppendBlock(block, frame);
  if (kept == param) return block;
  const std::size_t paramAt = 11 + frame.ModuleName.size() + 2 + 11 + frame.MethodName.size() + 1;
  // No character is split: a pair of surrogates goes whole or not at all.
  std::size_t from = paramAt + head, count = param - kept;
  const auto high = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
  const auto low = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
  if (head > 0 && high(block[from - 1])) --from, ++count;
  if (low(block[from + count])) ++count;
  block.replace(from, count, kCutMark);
  return block;
}

}  // namespace

Text FormatStack() noexcept { return FormatStackWithin(Text::npos); }

Text FormatStackWithin(std::size_t maxLength) noexcept {
  const Trace* trace = EnsuredTrace();
  Text out;
  if (!trace) return out;
  try {
    // Newest first: take blocks while they fit, keeping room for the line that counts the
    // older frames left out when any are; the first that does not fit is cut to the room left.
    const int depth = trace->depth;
    const std::size_t dropped = trace->dropped;
    const auto olderThan = [&](int position) {
      return static_cast<std::size_t>(position - 1) + dropped;
    };
    const auto reserve = [&](int position) {
      return olderThan(position) > 0 ? LeftOutLine(olderThan(position), false).size() : 0;
    };
    int position = depth;  // frames 1 to position are not (yet) taken
    std::size_t length = 0;
    for (; position >= 1; --position) {
      const std::size_t block = BlockLength(trace->frames[Slot(*trace, position)]);
      if (maxLength != Text::npos && length + block + reserve(position) > maxLength) break;
      length += block;
    }
    Text cut;
    if (position >= 1 && length + reserve(position) < maxLength)
      cut = CutBlock(trace->frames[Slot(*trace, position)], maxLength - length - reserve(position));
    out.reserve(length + cut.size());
    for (int p = depth; p > position; --p) AppendBlock(out, trace->frames[Slot(*trace, p)]);
    if (!cut.empty()) {
      out += cut;
      --position;
    }
    const std::size_t leftOut = static_cast<std::size_t>(position) + dropped;
    if (leftOut > 0) out += LeftOutLine(leftOut, position == depth && depth > 0);
  } catch (...) {
    // What fitted is kept.
  }
  return out;
}

int StackDepth() noexcept {
  const ThreadState* state = ExistingThreadState();
  if (!state || !state->trace) return 0;
  const Trace& t = *state->trace;
  const std::size_t all = static_cast<std::size_t>(t.depth) + t.dropped + t.unstored;
  return static_cast<int>(std::min<std::size_t>(all, INT32_MAX));
}

}  // namespace vantor
