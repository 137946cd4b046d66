/*
 * Pins down the exact bytes the PDF writer emits for numbers, strings, names, colours and dates.
 * Most tests run a table of values through Written, which makes a fresh writer, saves it and
 * returns the result, so no case sees output of another. The buffering, position and read-back
 * tests keep their own writer and stream instead, because they look at the state between calls.
 * The last test attaches a cipher to the document and checks which kinds of string pass through it
 * and under which object number.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "objtestutil.h"
#include "platform/base/syscolors.h"

namespace quillet::test {
namespace {

TEST(Serializer, Integers) {
  // One value with both spellings: Add writes the bare number, AddWithSpace the same digits and
  // one space.
  struct Case {
    int32_t value;
    const char* plain;
    const char* spaced;
  };
  // The extremes matter because the magnitude of INT32_MIN, 2147483648, does not fit in an
  // int32_t, so simply negating the value would overflow.
  const std::vector<Case> cases = {
      {0, "0", "0 "},
      {7, "7", "7 "},
      {612, "612", "612 "},
      {-15, "-15", "-15 "},
      {1000, "1000", "1000 "},
      {123456789, "123456789", "123456789 "},
      {INT32_MAX, "2147483647", "2147483647 "},
      {INT32_MIN, "-2147483648", "-2147483648 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written([&](TPdfWrite& w) { w.Add(c.value); }), c.plain);
    EXPECT_EQ(Written([&](TPdfWrite& w) { w.AddWithSpace(c.value); }), c.spaced);
  }
}

TEST(Serializer, FixedWidthIntegers) {
  // The width is exact: short values are padded with zeros, long ones keep only their low digits
  // (123456 in 3 gives 456), and negative ones are written as all zeros. Widths beyond the ten
  // digits of an int32_t work too.
  struct Case {
    int32_t value;
    int digits;
    const char* text;
  };
  const std::vector<Case> cases = {
      {5, 3, "005 "},
      {-5, 3, "000 "},
      {123456, 3, "456 "},
      {1234, 10, "0000001234 "},
      {65535, 5, "65535 "},
      {0, 1, "0 "},
      {-1, 10, "0000000000 "},
      {7, 15, "000000000000007 "},
      {INT32_MAX, 12, "002147483647 "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Written([&](TPdfWrite& w) { w.Add(c.value, c.digits); }), c.text)
        << c.value << " in " << c.digits;
}

TEST(Serializer, BinaryIntegers) {
  // Bytes go out with the highest first, and only the requested low ones: 300 is 0x12C, so three
  // bytes are 00 01 2C, while 0x1FF in one byte is FF. Expected strings with a zero byte need
  // their explicit length.
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddIntegerBin(-1, 2); }), std::string("\xFF\xFF", 2));
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddIntegerBin(300, 3); }), std::string("\x00\x01\x2C", 3));
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddIntegerBin(0x12345678, 4); }), "\x12\x34\x56\x78");
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddIntegerBin(0x1FF, 1); }), "\xFF");
}

TEST(Serializer, Doubles) {
  // The two calls differ for magnitudes under 0.01: AddWithSpace writes a plain 0, while Add
  // rounds to two decimals, so 0.009 gives 0.01 in one and 0 in the other. From 0.01 upwards the
  // digits agree.
  struct Case {
    double value;
    const char* add;     // Add(double)
    const char* spaced;  // AddWithSpace(double)
  };
  // Trailing zeros and a bare decimal point are dropped. 1e20 is beyond the range of a 64-bit
  // integer, so the digits cannot be produced by way of one.
  const std::vector<Case> cases = {
      {12.5, "12.5", "12.5 "},
      {3.0, "3", "3 "},
      {0.125, "0.13", "0.13 "},  // an exact half rounds up
      {0.375, "0.38", "0.38 "},
      {-0.004, "-0", "0 "},  // the sign stays on a value rounded to zero
      {0.009, "0.01", "0 "},
      {-0.009, "-0.01", "0 "},
      {0.005, "0.01", "0 "},
      {0.01, "0.01", "0.01 "},
      {0.5, "0.5", "0.5 "},
      {12.30, "12.3", "12.3 "},
      {12.0, "12", "12 "},
      {12.34, "12.34", "12.34 "},
      {10.0, "10", "10 "},
      {-3.456, "-3.46", "-3.46 "},
      {72, "72", "72 "},
      {0.75, "0.75", "0.75 "},
      {2.675, "2.67", "2.67 "},  // 2.67499999999999982...
      {1.005, "1", "1 "},        // 1.00499999999999989...
      // 1000.00499999999999545... is 1000.00500000000000 in 18 digits, which rounds up.
      {1000.005, "1000.01", "1000.01 "},
      {-1000.005, "-1000.01", "-1000.01 "},
      {123456789.125, "123456789.13", "123456789.13 "},
      {1e12 + 0.25, "1000000000000.25", "1000000000000.25 "},
      {1e20, "100000000000000000000", "100000000000000000000 "},
      {0.0, "0", "0 "},
      {-0.0, "0", "0 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written([&](TPdfWrite& w) { w.Add(c.value); }), c.add) << c.value;
    EXPECT_EQ(Written([&](TPdfWrite& w) { w.AddWithSpace(c.value); }), c.spaced) << c.value;
  }
}

TEST(Serializer, DoublesWithDecimals) {
  // With an explicit count the decimals are fixed: trailing zeros stay, and small values are not
  // cut to a plain 0, so 0.001 with 2 gives 0.00. Halves round away from zero, as 2.5 to 3 and
  // -7.25 to -7.3, and with 0 decimals there is no point.
  struct Case {
    double value;
    unsigned decimals;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0.5, 4, "0.5000 "},
      {100, 6, "100.000000 "},
      {0.0, 6, "0.000000 "},
      {-0.0000004, 6, "-0.000000 "},
      {2.5, 0, "3 "},
      {0.001, 2, "0.00 "},
      {1.0 / 3, 8, "0.33333333 "},
      {1.0 / 3, 12, "0.333333333333 "},
      {12345.6789, 3, "12345.679 "},
      {-7.25, 1, "-7.3 "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Written([&](TPdfWrite& w) { w.AddWithSpace(c.value, c.decimals); }), c.text)
        << c.value << " with " << c.decimals;
}

TEST(Serializer, Hex) {
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddHex(std::string("\x00\x1F\xAB\xFF", 4)); }),
            "001FABFF");
  // Each value takes four digits, so 0x41 is padded to 0041.
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddHex4(0x20AC).AddHex4(0x41); }), "20AC0041");
  // Long inputs go through the buffer in chunks; every byte comes out once, in order.
  std::string bin;
  // 7 and 256 have no common factor, so every byte value occurs within the first 256 steps.
  for (int i = 0; i < 1500; ++i) bin.push_back(static_cast<char>(i * 7));
  // The leading x shifts the digits by one place, so the pairs do not start at the beginning of
  // the buffer.
  const std::string hex = Written([&](TPdfWrite& w) { w.Add("x").AddHex(bin); });
  // Fatal on purpose: the loop below indexes hex by the length of bin.
  ASSERT_EQ(hex.size(), 1 + 2 * bin.size());
  const char* digits = "0123456789ABCDEF";
  for (size_t i = 0; i < bin.size(); ++i) {
    const auto b = static_cast<uint8_t>(bin[i]);
    ASSERT_EQ(hex[1 + 2 * i], digits[b >> 4]);
    ASSERT_EQ(hex[2 + 2 * i], digits[b & 15]);
  }
}

TEST(Serializer, Escapes) {
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddEscape("a\0)", 3); }), "a\\000\\)");
  // Control characters with a short escape use it; other bytes, here 0x01 and 0xE9, pass through
  // unchanged.
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddEscape(std::string("\b\t\n\f\r(\\\x01\xE9", 9)); }),
            "\\b\\t\\n\\f\\r\\(\\\\\x01\xE9");

  struct Name {
    // std::string rather than a char pointer, so that the last case can carry a zero byte; the
    // name is cut there and ab remains.
    std::string in, out;
  };
  // Anything but a regular character becomes # and two hex digits. The # itself must be escaped
  // too (#23), or a reader would take it for the start of an escape.
  const std::vector<Name> names = {
      {"Arial,Bold", "Arial,Bold"},
      {"A B", "A#20B"},  // a space would end the name
      {"Tab\tLF\nCR\r", "Tab#09LF#0ACR#0D"},
      {"!\"'*+-.:;=?@^_`|~09AZaz", "!\"'*+-.:;=?@^_`|~09AZaz"},  // the regular characters
      {"a/b", "a#2Fb"},
      {"\xE9", "#E9"},
      {"#%()", "#23#25#28#29"},
      {"<>[]{}", "#3C#3E#5B#5D#7B#7D"},
      {"\x01\x1F\x7F", "#01#1F#7F"},
      {std::string("ab\0cd", 5), "ab"},
  };
  for (const auto& n : names)
    EXPECT_EQ(Written([&](TPdfWrite& w) { w.AddEscapeName(n.in); }), n.out) << n.in;

  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddEscapeText("50% (net)", nullptr); }), "50% \\(net\\)");
  // Unlike AddEscape, this call leaves a carriage return as it is and turns 0xA0 into a space. It
  // also stops at a zero byte, as the next line shows, and accepts null when no characters are to
  // be recorded.
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddEscapeText("a\xA0\\\r", nullptr); }), "a \\\\\r");
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddEscapeText(std::string("ab\0c", 4), nullptr); }), "ab");
}

TEST(Serializer, EscapeTextMarksUsedCharacters) {
  TBareDoc doc;
  TPdfUsedChars used;
  Written(doc, [&](TPdfWrite& w) { w.AddEscapeText("A\xA0(", &used); });
  EXPECT_TRUE(used.test('A'));
  EXPECT_TRUE(used.test(0xA0));  // marked as itself though written as a space
  EXPECT_TRUE(used.test('('));
  EXPECT_TRUE(used.test(0));  // the terminating zero
  EXPECT_FALSE(used.test(' '));
  // The four are A, 0xA0, the parenthesis and the zero.
  EXPECT_EQ(used.count(), 4u);
}

TEST(Serializer, LongEscapedRunsCrossTheBuffer) {
  std::string in, expected;
  for (int i = 0; i < 3000; ++i) {
    // Eight characters in turn, one of them a zero byte. A round of 8 grows to 15 bytes when
    // escaped, so 3000 characters become 5625, and escapes of two and four bytes have to survive
    // the buffer filling up many times.
    const char c = "ab()\\\n\x00z"[i % 8];
    in.push_back(c);
  }
  for (const char c : in) {
    switch (c) {
      case '(': expected += "\\("; break;
      case ')': expected += "\\)"; break;
      case '\\': expected += "\\\\"; break;
      case '\n': expected += "\\n"; break;
      case '\0': expected += "\\000"; break;
      default: expected += c;
    }
  }
  EXPECT_EQ(Written([&](TPdfWrite& w) { w.AddEscape(in); }), expected);
}

TEST(Serializer, Colors) {
  // The low byte is red and the third byte blue. Each component is divided by 255 and written with
  // two decimals at most: 128 / 255 is 0.50196, so the grey below gives 0.5.
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddColorStr(0x0000FF); }), "1 0 0 ");
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddColorStr(0x808080); }), "0.5 0.5 0.5 ");
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddColorStr(0); }), "0 0 0 ");
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddColorStr(0xFF0000); }), "0 0 1 ");
  // A negative value names the system colour of its low byte (5: window, white).
  EXPECT_EQ(GetSysColor(5), 0xFFFFFFu);
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddColorStr(static_cast<int32_t>(0x80000005)); }),
            "1 1 1 ");
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddColorStr(static_cast<int32_t>(0x80000008)); }),
            "0 0 0 ");
  // Indexes without a colour, including a negative one, yield 0 instead of failing.
  EXPECT_EQ(GetSysColor(31), 0u);
  EXPECT_EQ(GetSysColor(-1), 0u);
}

TEST(Serializer, RgbAndDates) {
  // Two pixels of 4 bytes each. The first three bytes are written in reverse order and the fourth
  // is skipped, so 99 must not appear.
  const uint8_t pixels[] = {1, 2, 3, 99, 4, 5, 6, 99};
  EXPECT_EQ(Written([&](TPdfWrite& w) { w.AddRGB(pixels, 4, 2); }), "\x03\x02\x01\x06\x05\x04");
  // The 700 milliseconds are dropped, not rounded up to the next second.
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddIso8601(EncodeDateTime(2020, 1, 28, 9, 30, 5, 700)); }),
            "2020-01-28T09:30:05");
  // Zero is the first day of the date count, 1899-12-30, and is written like any other date.
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddIso8601(0); }), "1899-12-30T00:00:00");
}

TEST(Serializer, UnicodeHex) {
  // The array has no terminating zero, so the count decides how much is read. A count of 0 or
  // below writes nothing.
  const char16_t text[] = {u'A', u'\u00E9', u'\u20AC'};
  EXPECT_EQ(Written([&](TPdfWrite& w) { w.AddUnicodeHex(text, 3); }), "004100E920AC");
  EXPECT_EQ(Written([&](TPdfWrite& w) { w.AddUnicodeHex(text, 0).AddUnicodeHex(text, -1); }), "");
  // Byte input is read as Windows-1252 first, so 0x80 becomes 20AC and not 0080.
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddToUnicodeHex("A\xE9\x80"); }), "004100E920AC");
  EXPECT_EQ(Written([](TPdfWrite& w) { w.AddUnicodeHexTextString(u"\u0391"); }), "<FEFF0391>");
  // 400 characters make 1600 digits, more than the buffer holds at once.
  std::u16string many(400, u'\u4E2D');
  const std::string hex = Written([&](TPdfWrite& w) { w.AddUnicodeHex(many); });
  ASSERT_EQ(hex.size(), 1600u);
  for (size_t i = 0; i < hex.size(); i += 4) ASSERT_EQ(hex.substr(i, 4), "4E2D");
}

TEST(Serializer, BufferingAndPosition) {
  TBareDoc doc;
  TMemoryStream out;
  TPdfWrite w(&doc, &out);
  for (int i = 0; i < 511; ++i) w.Add('x');
  EXPECT_EQ(out.Size(), 0);
  w.Add('x');  // the 512th byte flushes the 511 before it
  EXPECT_EQ(out.Size(), 511);
  for (int i = 512; i < 600; ++i) w.Add('x');
  EXPECT_EQ(out.Size(), 511);
  // Position adds what is still buffered to what has reached the stream: 511 + 89 = 600.
  EXPECT_EQ(w.Position(), 600);
  w.Save();
  EXPECT_EQ(out.Size(), 600);

  TMemoryStream out2;
  TPdfWrite w2(&doc, &out2);
  const std::string big(1000, 'y');
  w2.Add(big);  // straight to the stream
  EXPECT_EQ(out2.Size(), 1000);
  EXPECT_EQ(w2.Position(), 1000);
}

TEST(Serializer, PositionCountsFromTheStreamsPosition) {
  TBareDoc doc;
  TMemoryStream out;
  // These bytes go in before the writer is made, so its count starts at 6 and positions are
  // offsets into the whole stream.
  out.WriteBuffer("HEADER", 6);
  TPdfWrite w(&doc, &out);
  EXPECT_EQ(w.Position(), 6);
  w.Add("abc");
  EXPECT_EQ(w.Position(), 9);
}

TEST(Serializer, ToPDFString) {
  TBareDoc doc;
  TMemoryStream out;
  TPdfWrite w(&doc, &out);
  w.Add("abc");
  EXPECT_EQ(w.ToPDFString(), "abc");  // nothing flushed yet: the buffer
  std::string expected;
  for (int i = 0; i < 700; ++i) expected.push_back(static_cast<char>('a' + i % 26));
  TMemoryStream out2;
  TPdfWrite w2(&doc, &out2);
  // Added one at a time, 700 bytes overflow the buffer, so part is in the stream and the rest
  // still buffered. Reading back has to join both in order.
  for (const char c : expected) w2.Add(c);
  EXPECT_EQ(w2.ToPDFString(), expected);
  w2.Add("!");  // still appends after reading back
  EXPECT_EQ(w2.ToPDFString(), expected + "!");
}

TEST(Serializer, EncryptedLiteralsAndHexStrings) {
  TBareDoc doc;
  TXorEncryption cipher;
  doc.SetCipher(&cipher);
  // The writer encrypts with the key of the object it is told it writes.
  // The escaper sees the encrypted bytes.
  const std::string crypted = TXorEncryption::Apply("Hello", 7);
  std::string escaped;
  // Repeats only the escapes for parentheses and backslash. That is enough here, as Hello
  // encrypted for object 7 is @lfgc, without control characters.
  for (const char c : crypted) {
    if (c == '(' || c == ')' || c == '\\') escaped += '\\';
    escaped += c;
  }
  EXPECT_EQ(Written(doc,
                    [](TPdfWrite& w) {
                      w.SetCurrentObject(7, 0);
                      w.AddEscapeContent("Hello");
                    }),
            escaped);
  // The byte-order mark of a text string is encrypted with the text.
  const std::string hex = Written(doc, [](TPdfWrite& w) {
    // Must come before the text, since the number goes into the encryption of each byte.
    w.SetCurrentObject(7, 0);
    w.AddUnicodeHexTextString(u"A");
  });
  const std::string bytes = TXorEncryption::Apply(std::string("\xFE\xFF\x00\x41", 4), 7);
  // This form of Written uses its own document without a cipher, so bytes already encrypted are
  // not encrypted again. FE FF 00 41 under object 7 gives F6F60A4A.
  const std::string expected = Written([&](TPdfWrite& w) { w.Add('<').AddHex(bytes).Add('>'); });
  EXPECT_EQ(hex, expected);
  // Names and show-text strings are never encrypted.
  EXPECT_EQ(
      Written(doc, [](TPdfWrite& w) { w.AddEscapeName("Hello").AddEscapeText("Hi", nullptr); }),
      "HelloHi");
}

}  // namespace
}  // namespace quillet::test
