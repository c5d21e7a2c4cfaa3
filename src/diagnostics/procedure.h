// The procedure error convention: push a frame on entry, run numbered steps that record their
// label, and on any failure report it with the last label, clear it and leave normally; the
// frame is popped on every way out.
//
//   RunProcedure(u"Search", u"FileSizeToDouble", [] { return Text(); }, [&](std::int32_t& line) {
//     line = 100;
//     ...
//   });
#pragma once

#include <cstdint>

#include "diagnostics/call_stack.h"
#include "diagnostics/report_error.h"
#include <vantor/error.h>
#include <vantor/text.h>

namespace vantor {

// The names are literals: the frame keeps them without copying them on every call.
template <class ParamText, class Steps>
void RunProcedure(StaticText moduleName, StaticText methodName, ParamText&& paramText,
                  Steps&& steps) noexcept {
  std::int32_t line = 0;
  bool pushed = false;
  try {
    // A failure while the parameter text is built comes before the push: it is reported with
    // label 0, and no frame of this procedure is there to pop.
    PushLiteralFrame(moduleName, methodName, paramText(), {});
    pushed = true;
    steps(line);
  } catch (...) {
    ReportError(moduleName.view(), methodName.view(), CurrentError(), line, {});
  }
  if (pushed) PopFrame();
}

}  // namespace vantor
