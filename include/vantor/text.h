// UTF-16 texts and their conversions. Texts are std::u16string inside the component; an empty
// and an absent text are the same thing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

using Text = std::u16string;
using TextView = std::u16string_view;

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(TextView text);
void AppendUtf8(std::string& out, TextView text);
// How many units at the start of `text` are ASCII (below 0x80).
std::size_t AsciiPrefix(TextView text) noexcept;
// UTF-8 to UTF-16; every byte that does not start a well-formed sequence becomes U+FFFD.
Text FromUtf8(std::string_view bytes);
void AppendFromUtf8(Text& out, std::string_view bytes);

// The system's narrow code page: the ANSI code page on Windows, UTF-8 elsewhere. Narrowing never
// puts a look-alike in place of a character the code page lacks (no "best fit": a fullwidth
// solidus must not become a path separator); such a character becomes the code page's default
// character.
std::string ToNarrow(TextView text);
void AppendNarrow(std::string& out, TextView text);
Text FromNarrow(std::string_view bytes);
// The narrow form of a text that names something (a path, a pattern): only when the code page
// holds every character of it, since a stand-in would name something else ("?" is a wildcard),
// and when it holds no NUL, where the platform would read the name as ending.
std::optional<std::string> ToNarrowExactly(TextView text);

// ASCII text as UTF-16 (for numbers and fixed labels).
Text FromAscii(std::string_view ascii);

// Plain decimal, with a minus sign when negative.
Text Decimal(std::int64_t value);
// Decimal padded with leading zeros to at least `width` digits (the patterns "00" and "0000").
Text ZeroPadded(std::int64_t value, int width);
// The word True for any non-zero value, False for zero.
Text BooleanText(std::int32_t value);

// Folds a text for case-insensitive key comparison.
Text FoldCase(TextView text);
// Unicode's simple case folding of one code point: one code point to one, the same on every build.
char32_t FoldCodePoint(char32_t c);

}  // namespace vantor
