// The narrow code page both ways: bytes to UTF-16 and back, and UTF-16 to bytes and back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <vantor/text.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Any bytes, valid UTF-8 or not, come back byte for byte.
  const vantor::Text decoded = vantor::FromNarrow(bytes);
  if (vantor::ToNarrow(decoded) != bytes) std::abort();
  // Well-formed UTF-8 decodes as UTF-8 does.
  const vantor::Text utf8 = vantor::FromUtf8(bytes);
  if (utf8.find(u'\uFFFD') == vantor::Text::npos && decoded != utf8) std::abort();

  // The same bytes read as UTF-16 code units, unpaired surrogates included.
  vantor::Text units(size / 2, u'\0');
  for (std::size_t i = 0; i + 1 < size; i += 2)
    units[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  const std::string encoded = vantor::ToNarrow(units);
  // Texts without unpaired surrogates come back unit for unit.
  bool paired = true;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF)
      ++i;
    else if (c >= 0xD800 && c <= 0xDFFF)
      paired = false;
  }
  if (paired && vantor::FromNarrow(encoded) != units) std::abort();
  return 0;
}
