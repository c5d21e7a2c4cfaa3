// The narrow code page both ways: bytes to UTF-16 and back, and UTF-16 to bytes and back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Decoding may replace bytes, but what it gives encodes and decodes to itself.
  const vantor::Text decoded = vantor::FromNarrow(bytes);
  if (vantor::FromNarrow(vantor::ToNarrow(decoded)) != decoded) std::abort();
  // Well-formed UTF-8 comes back byte for byte.
  if (decoded.find(u'\uFFFD') == vantor::Text::npos && vantor::ToNarrow(decoded) != bytes) std::abort();

  // The same bytes read as UTF-16 code units, unpaired surrogates included.
  vantor::Text units(size / 2, u'\0');
  for (std::size_t i = 0; i + 1 < size; i += 2) units[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  const std::string encoded = vantor::ToNarrow(units);
  const vantor::Text back = vantor::FromNarrow(encoded);
  if (back.size() != units.size()) std::abort();  // one unit each, or a replacement for one
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    if (!surrogate && back[i] != c) std::abort();
  }
  return 0;
}
