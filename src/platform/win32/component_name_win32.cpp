/*
 * Names the component after its own module file, without folder or last extension: C:\a\b.c.dll
 * gives b.c, and an unknown path gives "Vantor".
 */
#include "platform/component_name.h"
#include "platform/win32/module_path_win32.h"

namespace vantor::platform {

Text ComponentName() {
  const std::wstring path = ModulePath();
  if (path.empty()) return u"Vantor";
  Text full(reinterpret_cast<const char16_t*>(path.data()), path.size());
  const std::size_t slash = full.find_last_of(u"\\/");
  Text stem = slash == Text::npos ? full : full.substr(slash + 1);
  const std::size_t dot = stem.rfind(u'.');
  return dot == Text::npos ? stem : stem.substr(0, dot);
}

}  // namespace vantor::platform
