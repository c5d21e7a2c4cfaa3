/*
 * Formats the current local time with the date and time patterns of the environment's locale, or
 * of the "C" locale when that one cannot be loaded.
 */
#include <locale.h>
#include <time.h>

#include "platform/clock.h"

namespace vantor::platform {

Text LocalNowText() {
  const time_t now = time(nullptr);
  struct tm local;
  if (!localtime_r(&now, &local)) return {};
  // The locale the environment names, without touching the process's global locale.
  locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (!locale) locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  char buffer[128];
  // A result that does not fit the buffer gives length 0, hence an empty text.
  size_t length = locale ? strftime_l(buffer, sizeof buffer, "%x %X", &local, locale)
                         : strftime(buffer, sizeof buffer, "%x %X", &local);
  if (locale) freelocale(locale);
  return FromNarrow(std::string_view(buffer, length));
}

}  // namespace vantor::platform
