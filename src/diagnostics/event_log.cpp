#include "diagnostics/event_log.h"

#include <new>
#include <string>

#include "runtime/owner.h"
#include <vantor/convert.h>

namespace vantor {

namespace {

constexpr std::int16_t kTrue = -1;
constexpr std::int16_t kFalse = 0;

using BlockOwner =
    Owner<ClosedThrough<platform::EventLogApi, void*, &platform::EventLogApi::FreeBlock>>;
using SourceOwner = Owner<ClosedThrough<platform::EventLogApi, platform::EventSourceHandle,
                                        &platform::EventLogApi::DeregisterSource>>;

}  // namespace

void EventLog::Store(Text& field, TextView value) noexcept {
  try {
    field.assign(value);
  } catch (...) {
    // A value that cannot be copied is not taken over.
  }
}

bool EventLog::IsValid() const noexcept {
  if (logType_ != platform::kEventError && logType_ != platform::kEventWarning &&
      logType_ != platform::kEventInformation)
    return false;
  try {
    if (!(DoubleFromText(eventId_) > 0)) return false;
  } catch (...) {
    return false;
  }
  return !application_.empty() && !description_.empty();
}

std::int16_t EventLog::WriteEvent(TextView Description, TextView Application, TextView EventID,
                                  std::int32_t LogType) noexcept {
  std::int16_t result = kFalse;
  if (LogType != 0) logType_ = LogType;
  if (!EventID.empty()) Store(eventId_, EventID);
  if (!Application.empty()) Store(application_, Application);
  if (!Description.empty()) Store(description_, Description);
  if (!IsValid()) return result;

  // Each step that fails is skipped; once the text is prepared, the handle and the block are
  // always released.
  std::string server, text;
  const bool toThisMachine = server_.empty();
  try {
    text = ToNarrow(description_);
  } catch (const std::bad_alloc&) {
    return result;  // an empty entry in place of the text would be a report lost unseen
  } catch (...) {
  }
  // Released in the reverse order: the source first, then the block.
  const BlockOwner block(
      {&api_, api_.AllocateBlock(platform::kGlobalFixedZeroed, text.size() + 1)});
  if (!block) return result;  // nothing may be copied into or reported from a missing block
  api_.CopyIntoBlock(block.get().value, text.c_str(), text.size() + 1);

  SourceOwner source;
  try {
    if (!toThisMachine) server = ToNarrow(server_);
    const std::string name = ToNarrow(application_);
    source.reset(
        {&api_, api_.RegisterSource(toThisMachine ? nullptr : server.c_str(), name.c_str())});
  } catch (...) {
  }
  try {
    const std::int32_t eventNumber = Int32FromText(eventId_);
    const char* strings[] = {static_cast<const char*>(block.get().value)};
    if (api_.Report(source.get().value, static_cast<std::uint16_t>(logType_), 0,
                    static_cast<std::uint32_t>(eventNumber), nullptr, 1, 0, strings, nullptr) != 0)
      result = kTrue;
  } catch (...) {
  }
  return result;
}

}  // namespace vantor
