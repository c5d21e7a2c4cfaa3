// CallStack: the per-thread trace of the procedures that follow the error convention.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vantor/text.h>

namespace vantor {

// A text that lives as long as the program (a literal): a frame may keep it without a copy, since
// nothing can change or release it. Only a literal converts to it.
class StaticText {
 public:
  template <std::size_t N>
  consteval StaticText(const char16_t (&literal)[N]) noexcept : text_(literal, N - 1) {}
  constexpr TextView view() const noexcept { return text_; }

 private:
  TextView text_;
};

// A text that a frame renders only when the trace is shown, from state that its procedure keeps
// unchanged for as long as the frame is on the trace. A walk many levels deep pushes one frame a
// level, each naming its folder: copies would cost memory that grows with the square of the depth.
// One text may render the frames of many levels: each frame keeps the value `at` it was pushed
// with, and hands it back (a walk's level tells where its folder ends in the walk's path).
class DeferredText {
 public:
  virtual std::size_t size(std::uint32_t at) const noexcept = 0;
  virtual void AppendTo(Text& out, std::uint32_t at) const = 0;

 protected:
  ~DeferredText() = default;
};

// One field of a frame: the frame's own copy of a text, a literal it keeps as it is, or a text
// rendered when it is shown. Sixteen bytes, so that a trace of 32767 frames stays small.
class FrameText {
 public:
  FrameText() = default;
  FrameText(const FrameText&) = delete;
  FrameText& operator=(const FrameText&) = delete;
  FrameText(FrameText&& other) noexcept
      : source_(other.source_), length_(other.length_), kind_(other.kind_) {
    other.kind_ = Kind::kNone;
  }
  ~FrameText() { Clear(); }

  std::size_t size() const noexcept;
  void AppendTo(Text& out) const;
  // A copy of `text`; empty when there is no memory for it.
  void Copy(TextView text) noexcept;
  void Keep(StaticText text) noexcept;
  void Defer(const DeferredText& text, std::uint32_t at) noexcept;
  void Clear() noexcept;

 private:
  enum class Kind : std::uint8_t { kNone, kLiteral, kCopy, kDeferred };
  // kLiteral: the literal's characters; kCopy: characters of its own (new[]); kDeferred: the
  // DeferredText.
  const void* source_ = nullptr;
  std::uint32_t length_ = 0;  // of a literal or a copy; a deferred text's `at`
  Kind kind_ = Kind::kNone;
};

struct StackFrame {
  FrameText ModuleName;
  FrameText MethodName;
  FrameText ParamText;
  FrameText GlobalText;
};

// The most frames the trace shows: positions are 16-bit, above the base slot at 0.
inline constexpr int kMaxStackFrames = 32767;

// None of these ever fails towards its caller.
void EnsureStack() noexcept;
void PushFrame(TextView ModuleName, TextView MethodName, TextView ParamText,
               TextView GlobalText) noexcept;
// PushFrame for a procedure whose names are literals, which the frame keeps uncopied: what the
// trace shows is the same.
void PushLiteralFrame(StaticText ModuleName, StaticText MethodName, TextView ParamText,
                      TextView GlobalText) noexcept;
// PushLiteralFrame whose parameter text is rendered when the trace is shown, with `at`;
// `ParamText` must stay as it is until the frame is popped.
void PushDeferredFrame(StaticText ModuleName, StaticText MethodName, const DeferredText& ParamText,
                       std::uint32_t at = 0) noexcept;
void PopFrame() noexcept;
// The trace, newest frame first, four lines a frame; empty when there is no frame.
Text FormatStack() noexcept;

// The trace as FormatStack renders it, but at most `maxLength` characters: when it would be
// longer, the oldest frames are left out and one last line says how many.
Text FormatStackWithin(std::size_t maxLength) noexcept;

// The number of frames on this thread's trace, counting pushes that could not be stored.
int StackDepth() noexcept;

}  // namespace vantor
