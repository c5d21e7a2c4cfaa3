#include <gtest/gtest.h>

#include <cmath>

#include <vantor/convert.h>
#include <vantor/error.h>
#include <vantor/text.h>

namespace vantor {
namespace {

TEST(Utf8, RoundTripsAndReplacesWhatIsNotWellFormed) {
  struct Case {
    std::string bytes;
    Text text;
  };
  const Case cases[] = {
      {"plain.txt", u"plain.txt"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},                            // a byte that starts nothing
      {"\xC3", u"\uFFFD"},                      // cut short at the end
      {"\xE2\x82x", u"\uFFFDx"},                // cut short before an ASCII byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromUtf8(c.bytes), c.text) << c.bytes;
    if (c.text.find(u'\uFFFD') == Text::npos) {
      EXPECT_EQ(ToUtf8(c.text), c.bytes);
    }
  }
  EXPECT_EQ(ToUtf8(Text(u"x") + char16_t(0xD800) + u"y"), "x\xEF\xBF\xBDy");
}

TEST(TextFromValues, DecimalPaddingAndTruth) {
  EXPECT_EQ(Decimal(-2147483648LL), u"-2147483648");
  EXPECT_EQ(ZeroPadded(3, 2), u"03");
  EXPECT_EQ(ZeroPadded(2021, 2), u"2021");
  EXPECT_EQ(ZeroPadded(0, 4), u"0000");
  EXPECT_EQ(BooleanText(-1), u"True");
  EXPECT_EQ(BooleanText(2), u"True");
  EXPECT_EQ(BooleanText(0), u"False");
}

// Unicode's simple case folding: one character for one, capitals and their small letters alike.
TEST(FoldCase, FoldsByUnicodeSimpleCaseFolding) {
  struct Case {
    Text text;
    Text folded;
  };
  const Case cases[] = {
      {u"ReadMe.TXT", u"readme.txt"},
      {u"[@]^_`{", u"[@]^_`{"},                                          // no letters
      {u"\u00C9T\u00C9 \u0416 \u0100", u"\u00E9t\u00E9 \u0436 \u0101"},  // Latin-1, Cyrillic, Ext-A
      {u"\u0178", u"\u00FF"},                                            // Y diaeresis, not U+0179
      {u"\u0179\u017B\u017D", u"\u017A\u017C\u017E"},
      {u"\uFF21\uFF3A", u"\uFF41\uFF5A"},                  // fullwidth
      {u"\u1E00\u1E9E", u"\u1E01\u00DF"},                  // Ext Additional; capital sharp s
      {u"\u03A3\u03C2\u00B5", u"\u03C3\u03C3\u03BC"},      // sigma, final sigma, micro
      {u"\u0130\u0131", u"\u0130\u0131"},                  // dotted and dotless i: no simple fold
      {u"\u2C00\uA640\u10A0", u"\u2C30\uA641\u2D00"},      // Glagolitic, Cyrillic Ext-B, Georgian
      {u"\U00010400\U0001E900", u"\U00010428\U0001E922"},  // Deseret, Adlam: surrogate pairs
      {u"\xD801", u"\xD801"},                              // a lone surrogate stays
      {u"\u212A\u2126", u"k\u03C9"},                       // Kelvin, Ohm signs
  };
  for (const Case& c : cases) EXPECT_EQ(FoldCase(c.text), c.folded) << ToUtf8(c.text);
}

TEST(DateFromText, ReadsMonthFirst) {
  struct Case {
    Text text;
    double value;
  };
  const Case cases[] = {
      {u"12/30/1899 00:00:00", 0.0},
      {u"12/31/1899 12:00:00", 1.5},
      {u"12/29/1899 06:00:00", -1.25},
      {u"01/01/1601 00:00:00", -109205.0},
      {u"03/04/2021 10:05:09", 44259 + (10 * 3600 + 5 * 60 + 9) / 86400.0},
      {u"02/29/2024 00:00:00", 45351.0},
      {u"12/31/9999 23:59:59", 2958465 + 86399 / 86400.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(DateFromText(c.text), c.value) << ToUtf8(c.text);
}

TEST(DateFromText, RefusesWhatIsNoDate) {
  for (TextView text : {u"00/00/0000 00:00:00", u"02/29/2023 00:00:00", u"13/01/2021 00:00:00",
                        u"01/01/10000 00:00:00", u"01/01/2021 24:00:00", u"01/01/2021", u"",
                        u"01/01/2021 00:00:00 "}) {
    try {
      DateFromText(text);
      ADD_FAILURE() << ToUtf8(text) << " was read as a date";
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), 13) << ToUtf8(text);
      EXPECT_EQ(error.description(), u"Type mismatch");
    }
  }
}

TEST(NumbersFromText, DoubleAndInt32) {
  EXPECT_EQ(DoubleFromText(u"5000"), 5000.0);
  EXPECT_EQ(DoubleFromText(u" -3.5e2 "), -350.0);
  EXPECT_EQ(Int32FromText(u"2.5"), 2);
  EXPECT_EQ(Int32FromText(u"3.5"), 4);
  EXPECT_EQ(Int32FromText(u"-2.5"), -2);
  EXPECT_EQ(Int32FromText(u"2147483647"), 2147483647);
  for (TextView bad : {u"", u"abc", u"1x", u"--1", u"+-1", u"1..2"}) {
    EXPECT_THROW(DoubleFromText(bad), Error) << ToUtf8(bad);
  }
  try {
    Int32FromText(u"2147483648");
    ADD_FAILURE();
  } catch (const Error& error) {
    EXPECT_EQ(error.number(), 6);
  }
}

TEST(CurrentError, MapsMemoryExhaustionToSeven) {
  try {
    throw std::bad_alloc();
  } catch (...) {
    Error error = CurrentError();
    EXPECT_EQ(error.number(), 7);
    EXPECT_EQ(error.description(), u"Out of memory");
  }
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// A POSIX file name is bytes: whatever does not decode must still convert back to itself.
TEST(NarrowCodePage, KeepsBytesThatAreNoUtf8) {
  for (std::string bytes :
       {std::string("plain"), std::string("caf\xC3\xA9"), std::string("bad\xFF\xFE"),
        std::string("\xC3"), std::string("\xE2\x82"), std::string("ok\xEF\xBF\xBDok"),
        std::string("\xED\xA0\x80"), std::string("\x80\xC3\xA9\x80")}) {
    const Text text = FromNarrow(bytes);
    EXPECT_EQ(ToNarrow(text), bytes);
  }
  EXPECT_EQ(FromNarrow("caf\xC3\xA9"), u"caf\u00E9");
  EXPECT_EQ(FromNarrow("a\xFF"), Text(u"a") + char16_t(0xDCFF));
  EXPECT_EQ(FromNarrow("\xEF\xBF\xBD"), u"\uFFFD");
}

}  // namespace
}  // namespace vantor
