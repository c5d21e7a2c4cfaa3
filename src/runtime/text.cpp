#include <vantor/text.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "runtime/case_folding_table.h"

namespace vantor {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::size_t AsciiPrefix(TextView text) noexcept {
  // Four units at a time: a word with no bit above the low seven of each unit.
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint64_t units;
    std::memcpy(&units, text.data() + i, sizeof units);
    if (units & 0xFF80FF80FF80FF80ull) break;
  }
  while (i < n && text[i] < 0x80) ++i;
  return i;
}

void AppendUtf8(std::string& out, TextView text) {
  // Names and paths are mostly ASCII: the run of it at the start takes a byte a unit. The rest
  // is written straight into room for the longest form (three bytes a unit), then cut to size.
  const std::size_t n = text.size();
  const std::size_t ascii = AsciiPrefix(text);
  const std::size_t start = out.size();
  out.resize(start + ascii + (n - ascii) * 3);
  char* p = out.data() + start;
  std::size_t k = 0;
  for (; k + 4 <= ascii; k += 4) {
    // The low byte of each of four units, in their order (the same shifts on either byte order).
    std::uint64_t units;
    std::memcpy(&units, text.data() + k, sizeof units);
    const auto bytes =
        static_cast<std::uint32_t>((units & 0x7F) | ((units >> 8) & 0x7F00) |
                                   ((units >> 16) & 0x7F0000) | ((units >> 24) & 0x7F000000));
    std::memcpy(p + k, &bytes, sizeof bytes);
  }
  for (; k < ascii; ++k) p[k] = static_cast<char>(text[k]);
  p += ascii;
  for (std::size_t i = ascii; i < n; ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(text[i + 1])) {
      const char32_t cp =
          0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      *p++ = static_cast<char>(0xF0 | (cp >> 18));
      *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
      ++i;  // two units, four bytes: within the room of two
    } else {
      const char32_t cp = (IsHighSurrogate(c) || IsLowSurrogate(c)) ? kReplacement : c;
      *p++ = static_cast<char>(0xE0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string ToUtf8(TextView text) {
  std::string out;
  AppendUtf8(out, text);
  return out;
}

void AppendFromUtf8(Text& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, which rules out overlong forms,
    // surrogates and values above U+10FFFF.
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0F;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    int taken = 1;
    bool ok = true;
    for (; taken < length; ++taken) {
      if (i + taken >= n) {
        ok = false;
        break;
      }
      unsigned char c = p[i + taken];
      unsigned char lo = taken == 1 ? low : 0x80, hi = taken == 1 ? high : 0xBF;
      if (c < lo || c > hi) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      // A broken sequence stands for one replacement; the byte that broke it starts afresh.
      out.push_back(kReplacement);
      i += taken;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
}

Text FromUtf8(std::string_view bytes) {
  Text out;
  AppendFromUtf8(out, bytes);
  return out;
}

Text FromAscii(std::string_view ascii) { return Text(ascii.begin(), ascii.end()); }

Text Decimal(std::int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return FromAscii(std::string_view(buffer, result.ptr - buffer));
}

Text ZeroPadded(std::int64_t value, int width) {
  Text digits = Decimal(value < 0 ? -value : value);
  Text out = value < 0 ? Text(u"-") : Text();
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), u'0');
  return out + digits;
}

Text BooleanText(std::int32_t value) { return value != 0 ? u"True" : u"False"; }

char32_t FoldCodePoint(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  const auto& runs = case_folding::kRuns;
  const auto* after = std::upper_bound(
      std::begin(runs), std::end(runs), c,
      [](char32_t code, const case_folding::Run& run) { return code < run.first; });
  if (after == std::begin(runs)) return c;
  const case_folding::Run& run = *(after - 1);
  if (c > run.last || (c - run.first) % run.stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run.offset);
}

Text FoldCase(TextView text) {
  Text out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char16_t c = out[i];
    if (IsHighSurrogate(c) && i + 1 < out.size() && IsLowSurrogate(out[i + 1])) {
      // A pair folds within the supplementary planes, so it stays a pair.
      const char32_t code = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (out[i + 1] - 0xDC00);
      const char32_t folded = FoldCodePoint(code) - 0x10000;
      out[i] = static_cast<char16_t>(0xD800 + (folded >> 10));
      out[i + 1] = static_cast<char16_t>(0xDC00 + (folded & 0x3FF));
      ++i;
    } else {
      out[i] = static_cast<char16_t>(FoldCodePoint(c));
    }
  }
  return out;
}

}  // namespace vantor
