/*
 * Gives the current local time as text in the user's locale, by way of an OLE automation date; a
 * failed step gives an empty text.
 */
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

}  // namespace vantor::platform
