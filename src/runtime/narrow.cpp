// The narrow code page: the system's ANSI code page on Windows, UTF-8 elsewhere.
#include <vantor/text.h>

#ifdef _WIN32
#include <windows.h>

#include <climits>
#include <new>

#include <vantor/error.h>
#endif

namespace vantor {

#ifdef _WIN32

namespace {

// The platform's conversions count in int: a longer text would be cut short, silently.
void CheckLength(std::size_t length) {
  if (length > INT_MAX) Raise(errors::kOverflow);
}

// A conversion that answered nothing: out of memory only when the platform says so; anything else
// (flags the code page does not take, a length it refuses) is a call it cannot make.
[[noreturn]] void ConversionFailed() {
  const DWORD error = GetLastError();
  if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) throw std::bad_alloc();
  Raise(errors::kInvalidProcedureCall);
}

// Appends the narrow form; false when a character had no place in the code page. The UTF-8 code
// page holds every character and takes no flags.
bool Narrow(std::string& out, TextView text) {
  if (text.empty()) return true;
  CheckLength(text.size());
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* usedDefault = utf8 ? nullptr : &defaulted;
  const int length = WideCharToMultiByte(CP_ACP, flags, wide, static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, usedDefault);
  if (length <= 0) ConversionFailed();
  const std::size_t start = out.size();
  out.resize(start + length);
  WideCharToMultiByte(CP_ACP, flags, wide, static_cast<int>(text.size()), out.data() + start,
                      length, nullptr, nullptr);
  return !defaulted;
}

}  // namespace

void AppendNarrow(std::string& out, TextView text) { Narrow(out, text); }

std::optional<std::string> ToNarrowExactly(TextView text) {
  std::string out;
  if (text.find(u'\0') != TextView::npos || !Narrow(out, text)) return std::nullopt;
  return out;
}

Text FromNarrow(std::string_view bytes) {
  if (bytes.empty()) return {};
  CheckLength(bytes.size());
  int length =
      MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) ConversionFailed();
  Text out(length, u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                      reinterpret_cast<wchar_t*>(out.data()), length);
  return out;
}

#else

// File names on POSIX are bytes and need not be UTF-8. A byte that does not decode becomes the
// unpaired surrogate U+DC80 + byte and turns back into that byte, so that every name the file
// system gives converts back to the very same bytes and stays reachable.
namespace {

constexpr char16_t kEscapeBase = 0xDC80;

bool IsEscape(TextView text, std::size_t i) {
  const char16_t c = text[i];
  if (c < 0xDC80 || c > 0xDCFF) return false;
  return i == 0 || !(text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF);  // not the low half of a pair
}

}  // namespace

void AppendNarrow(std::string& out, TextView text) {
  // No escape lies in the run of ASCII at the start (most names are ASCII throughout).
  std::size_t plain = 0;
  for (std::size_t i = AsciiPrefix(text); i < text.size(); ++i) {
    if (!IsEscape(text, i)) continue;
    AppendUtf8(out, text.substr(plain, i - plain));
    out.push_back(static_cast<char>(text[i] - kEscapeBase + 0x80));
    plain = i + 1;
  }
  AppendUtf8(out, text.substr(plain));
}

Text FromNarrow(std::string_view bytes) {
  // Most names are ASCII throughout: each byte is its own character.
  std::size_t ascii = 0;
  while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
  Text out;
  out.reserve(bytes.size());
  out.resize(ascii);
  for (std::size_t k = 0; k < ascii; ++k) out[k] = static_cast<unsigned char>(bytes[k]);
  std::size_t i = ascii;
  while (i < bytes.size()) {
    // The longest run that decodes cleanly goes through the UTF-8 decoder in one piece.
    std::size_t end = i;
    while (end < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[end]);
      if (b < 0x80) {
        ++end;
        continue;
      }
      const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      const std::string_view sequence = bytes.substr(end, length);
      const Text one = FromUtf8(sequence);
      if (one.empty() || (one[0] == 0xFFFD && sequence != "\xEF\xBF\xBD")) break;
      end += length;
    }
    AppendFromUtf8(out, bytes.substr(i, end - i));
    if (end < bytes.size()) {
      out.push_back(
          static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[end]) - 0x80));
      ++end;
    }
    i = end;
  }
  return out;
}

#endif

#ifndef _WIN32
// Every text has a narrow form here: unpaired surrogates stand for the bytes they came from.
std::optional<std::string> ToNarrowExactly(TextView text) {
  if (text.find(u'\0') != TextView::npos) return std::nullopt;
  return ToNarrow(text);
}
#endif

std::string ToNarrow(TextView text) {
  std::string out;
  AppendNarrow(out, text);
  return out;
}

}  // namespace vantor
