// The procedure error convention: push a frame on entry, run numbered steps that record their
// label, and on any failure report it with the last label, clear it and go on normally; the
// frame is popped on every way out.
//
// ProcedureFrame carries the convention for a procedure whose steps run in more than one turn
// (a walk's level leaves its steps when it enters a subfolder and goes on at the next label
// later): Enter once, Resume the steps as often as needed, Leave once. RunProcedure is the
// ordinary procedure, entered, run and left in one call:
//
//   inline constexpr ProcedureName kFileSizeToDouble{u"Search", u"FileSizeToDouble"};
//   RunProcedure<kFileSizeToDouble>([] { return Text(); }, [&](std::int32_t& line) {
//     line = 100;
//     ...
//   });
#pragma once

#include <cstdint>
#include <type_traits>

#include "diagnostics/call_stack.h"
#include "diagnostics/report_error.h"
#include <vantor/error.h>
#include <vantor/text.h>

namespace vantor {

// The names are literals: the frame keeps them without copying them on every call.
struct ProcedureName {
  StaticText module;
  StaticText method;
};

// One invocation's frame and last label. The names are the type's, so that a walk that keeps a
// frame for each of thousands of levels pays eight bytes for each.
template <const ProcedureName& kName>
class ProcedureFrame {
 public:
  ProcedureFrame() = default;
  ProcedureFrame(const ProcedureFrame&) = delete;
  ProcedureFrame& operator=(const ProcedureFrame&) = delete;
  ~ProcedureFrame() { Leave(); }

  // Pushes the frame; its parameter text is copied.
  void Enter(TextView paramText) noexcept {
    PushLiteralFrame(kName.module, kName.method, paramText, {});
    entered_ = true;
  }
  // Pushes the frame; its parameter text is rendered (with `at`) when a report shows it, so
  // `paramText` stays as it is until Leave.
  void Enter(const DeferredText& paramText, std::uint32_t at = 0) noexcept {
    PushDeferredFrame(kName.module, kName.method, paramText, at);
    entered_ = true;
  }

  // Runs (a turn of) the steps; a failure is reported with the last label entered, and then the
  // steps' result is a value-initialised one. A failure before Enter is reported with label 0
  // and without this procedure's frame.
  template <class Steps>
  auto Resume(Steps&& steps) noexcept {
    using Result = std::invoke_result_t<Steps&, std::int32_t&>;
    try {
      return steps(line_);
    } catch (...) {
      ReportError(kName.module.view(), kName.method.view(), CurrentError(), line_, {});
    }
    if constexpr (!std::is_void_v<Result>) return Result{};
  }

  // The last label entered, which the steps set as they go.
  std::int32_t& line() noexcept { return line_; }

  // Pops the frame when it was pushed; the common exit.
  void Leave() noexcept {
    if (entered_) PopFrame();
    entered_ = false;
  }

 private:
  std::int32_t line_ = 0;  // the last label entered
  bool entered_ = false;
};

template <const ProcedureName& kName, class ParamText, class Steps>
void RunProcedure(ParamText&& paramText, Steps&& steps) noexcept {
  ProcedureFrame<kName> frame;
  frame.Resume([&](std::int32_t& line) {
    // A failure while the parameter text is built comes before the push: it is reported with
    // label 0, and no frame of this procedure is there to pop.
    frame.Enter(paramText());
    steps(line);
  });
}

}  // namespace vantor
