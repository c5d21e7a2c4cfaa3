// The narrow code page: the system's ANSI code page on Windows, UTF-8 elsewhere.
#include "runtime/text.h"

#ifdef _WIN32
#include <windows.h>

#include <new>
#endif

namespace vantor {

#ifdef _WIN32

void AppendNarrow(std::string& out, TextView text) {
  if (text.empty()) return;
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  int length = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
  if (length <= 0) throw std::bad_alloc();
  std::size_t start = out.size();
  out.resize(start + length);
  WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), out.data() + start, length,
                      nullptr, nullptr);
}

Text FromNarrow(std::string_view bytes) {
  if (bytes.empty()) return {};
  int length =
      MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) throw std::bad_alloc();
  Text out(length, u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                      reinterpret_cast<wchar_t*>(out.data()), length);
  return out;
}

#else

void AppendNarrow(std::string& out, TextView text) { AppendUtf8(out, text); }
Text FromNarrow(std::string_view bytes) { return FromUtf8(bytes); }

#endif

std::string ToNarrow(TextView text) {
  std::string out;
  AppendNarrow(out, text);
  return out;
}

}  // namespace vantor
