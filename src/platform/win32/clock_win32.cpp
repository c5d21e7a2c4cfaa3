#include <windows.h>
// (first: the headers below need it)

#include <oleauto.h>

#include "platform/clock.h"

namespace vantor::platform {

Text LocalNowText() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  double date = 0;
  if (!SystemTimeToVariantTime(&now, &date)) return {};
  BSTR text = nullptr;
  if (FAILED(VarBstrFromDate(date, LOCALE_USER_DEFAULT, 0, &text)) || !text) return {};
  Text out(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
  SysFreeString(text);
  return out;
}

Text ComponentName() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ComponentName), &module))
    return u"Vantor";
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return u"Vantor";
  Text full(reinterpret_cast<const char16_t*>(path), length);
  const std::size_t slash = full.find_last_of(u"\\/");
  Text stem = slash == Text::npos ? full : full.substr(slash + 1);
  const std::size_t dot = stem.rfind(u'.');
  return dot == Text::npos ? stem : stem.substr(0, dot);
}

}  // namespace vantor::platform
