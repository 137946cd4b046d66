// The faster paths of the writer and of streams: the same bytes as the plain rules give.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "objtestutil.h"
#include "platform/base/exceptions.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

// The show-text rule, byte by byte.
std::string EscapedText(const std::string& in) {
  std::string out;
  for (const char c : in) {
    if (c == '\0') break;
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c == '\xA0' ? ' ' : c;
  }
  return out;
}

// Texts of every length up to 70 with a special byte (or the zero that ends a text) at
// every offset, long texts that cross the buffer, and texts cut by a zero byte; each
// written after prefixes that leave the buffer at different fill levels. The bytes up to
// the zero are marked as used, with the zero itself.
TEST(WriterPaths, EscapeTextMatchesTheByteRule) {
  std::vector<std::string> texts;
  for (size_t len = 0; len <= 70; ++len)
    for (const char special : {'(', ')', '\\', '\xA0', '\0'})
      for (size_t at = 0; at <= len; ++at) {
        std::string t;
        for (size_t i = 0; i < len; ++i) t += static_cast<char>('a' + i % 26);
        if (at < len) t[at] = special;
        texts.push_back(t);
      }
  const std::string pattern = "Page 1, line 2: (net) \\ \xA0\xE9 ";
  std::string longText;
  for (size_t i = 0; i < 3000; ++i) longText += pattern[i % pattern.size()];
  texts.push_back(longText);
  texts.push_back(longText.substr(0, 1777) + '\0' + longText);
  texts.push_back(std::string("before\0after (x)", 16));
  for (size_t prefix : {0u, 1u, 250u, 490u, 505u, 510u}) {
    for (const std::string& t : texts) {
      const std::string filler(prefix, '.');
      TPdfUsedChars used;
      EXPECT_EQ(Written([&](TPdfWrite& w) { w.Add(filler).AddEscapeText(t, &used).Add('|'); }),
                filler + EscapedText(t) + "|")
          << "prefix " << prefix << ", text " << t.substr(0, 80);
      TPdfUsedChars expected;
      expected.set(0);
      for (const char c : t.substr(0, t.find('\0'))) expected.set(static_cast<uint8_t>(c));
      for (int c = 0; c < 256; ++c) ASSERT_EQ(used.test(c), expected.test(c)) << c << " " << t;
    }
  }
}

TEST(WriterPaths, EscapeTextMarksEveryByteUpToTheZero) {
  // Short words and long texts take different ways; lengths around the change over.
  std::string spread;
  for (int c = 1; c < 256; c += 3) spread += static_cast<char>(c);
  const std::vector<std::string> texts = {
      "",
      "a",
      "Dear \xC9milie,",
      std::string(47, 'x') + "\xFF",
      std::string(46, '\x7F') + "\x80\xC0",
      std::string(49, '@') + "\x3F",
      spread + spread,  // repeated bytes count once
  };
  for (const std::string& text : texts) {
    TBareDoc doc;
    TPdfUsedChars used;
    used.set(0x41);  // marks already in the set stay
    Written(doc, [&](TPdfWrite& w) { w.AddEscapeText(text + std::string("\0\x02", 2), &used); });
    std::set<int> expected = {0, 0x41};
    for (char c : text) expected.insert(static_cast<uint8_t>(c));
    for (int c = 0; c < 256; ++c)
      EXPECT_EQ(used.test(c), expected.count(c) == 1) << text.size() << " bytes, " << c;
  }
}

// A set that already holds every code but one: a text with that byte is marked wherever
// the byte stands (the last bytes of a text are looked at as an overlapping group), for
// codes low and high and of every bit position within their byte of the set.
TEST(WriterPaths, TheOneByteNotMarkedYetIsFound) {
  const uint8_t missingCodes[] = {'(', 0x45, 0x7F, 0x80, 0xB3, 0xFE, 0xFF, 0x01};
  for (size_t len : {16u, 17u, 31u, 32u, 33u, 47u, 48u, 64u, 100u}) {
    std::string text;
    for (size_t i = 0; i < len; ++i) text += static_cast<char>(1 + (i * 37) % 255);
    for (size_t at = 0; at < len; ++at) {
      for (const uint8_t missing : missingCodes) {
        std::string t = text;
        t[at] = static_cast<char>(missing);
        TPdfUsedChars used;
        for (int c = 0; c < 256; ++c)
          if (c != missing) used.set(c);
        TBareDoc doc;
        Written(doc, [&](TPdfWrite& w) { w.AddEscapeText(t, &used); });
        EXPECT_EQ(used.count(), 256u) << len << " bytes, " << int{missing} << " at " << at;
      }
    }
  }
}

// Whole numbers take a shorter way than the fixed-point text; the bytes are the same.
TEST(WriterPaths, WholeNumbersAsTheTrimmedFixedPointText) {
  struct Case {
    double value;
    const char* plain;
  };
  const std::vector<Case> cases = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.0, "-1"},
      {750.0, "750"},
      {-612.0, "-612"},
      {1e8, "100000000"},
      {999999999.0, "999999999"},
      {-999999999.0, "-999999999"},
      {1e9, "1000000000"},
      {-2147483648.0, "-2147483648"},
      {0.999, "1"},
      {749.999, "750"},
      {12.3, "12.3"},
      {-0.004, "-0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written([&](TPdfWrite& w) { w.Add(c.value); }), c.plain) << c.value;
    const std::string spaced = std::string(c.plain) == "-0" ? "0 " : std::string(c.plain) + " ";
    EXPECT_EQ(Written([&](TPdfWrite& w) { w.AddWithSpace(c.value); }), spaced) << c.value;
  }
}

// The same calls through the built-in buffer and through a large heap buffer give the
// same bytes and the same positions.
TEST(WriterPaths, LargeBufferWritesTheSameBytesAndPositions) {
  auto body = [](TPdfWrite& w, std::vector<int32_t>& positions) {
    const std::string big(5000, 'x');
    for (int i = 0; i < 400; ++i) {
      w.Add("BT\n").AddWithSpace(36.0).AddWithSpace(750.0 - i).Add("Td\n(");
      w.AddEscapeText("a (b) c", nullptr).Add(") Tj\nET\n").Add(i, 10).AddHex("\x01\xFE");
      if (i % 50 == 0) w.Add(big);
      positions.push_back(w.Position());
    }
  };
  TBareDoc doc;
  for (size_t size : {0u, 511u, 512u, 4096u, 65536u}) {
    TMemoryStream a, b;
    a.Write("head", 4);  // positions count from where the stream was
    b.Write("head", 4);
    std::vector<int32_t> pa, pb;
    TPdfWrite plain(&doc, &a);
    TPdfWrite large(&doc, &b, size);
    body(plain, pa);
    body(large, pb);
    EXPECT_EQ(pa, pb) << size;
    plain.Save();
    large.Save();
    EXPECT_EQ(a.DataString(), b.DataString()) << size;
    EXPECT_EQ(large.Position(), static_cast<int32_t>(b.Size())) << size;
  }
  TMemoryStream m;
  TPdfWrite large(&doc, &m, 65536);
  large.Add("abc");
  EXPECT_EQ(large.ToPDFString(), "abc");  // nothing flushed yet: read from the buffer
}

// A written stream gives its content's memory back and takes new content afterwards.
TEST(WriterPaths, WrittenStreamReleasesItsContent) {
  TBareDoc doc;
  TPdfStream* stream = TPdfStream::Create(&doc);
  const std::string content(20000, 'q');
  stream->Writer().Add(content);
  const std::string first = Written(doc, [&](TPdfWrite& w) { stream->WriteValueTo(w); });
  EXPECT_NE(first.find("/Filter/FlateDecode"), std::string::npos);
  EXPECT_FALSE(stream->HoldsContentMemory());
  EXPECT_EQ(stream->Writer().Position(), 0);
  stream->Writer().Add("more");
  EXPECT_EQ(stream->Writer().ToPDFString(), "more");
}

// A stream that keeps nothing and starts at a given position, so that a writer can be
// brought to its 32-bit limit without 2 GiB of memory.
class TFarStream : public TStream {
 public:
  explicit TFarStream(int64_t start) : at_(start) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t count) override {
    at_ += static_cast<int64_t>(count);
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (origin == TSeekOrigin::soBeginning) at_ = offset;
    if (origin == TSeekOrigin::soCurrent) at_ += offset;
    return at_;
  }

 private:
  int64_t at_;
};

// Positions are 32-bit: output reaching past 2 GiB is refused, never wrapped around,
// whichever way the bytes go (buffered, written straight through, or at a flush).
TEST(WriterPaths, OutputPastTwoGibibytesIsRefused) {
  TBareDoc doc;
  const std::string message = "TPdfWrite: output beyond 2 GiB";
  constexpr int64_t kLast = 2147483647;
  {
    TFarStream far(kLast - 10);
    TPdfWrite w(&doc, &far);
    w.Add("0123456789").Save();  // exactly up to the last position
    EXPECT_EQ(w.Position(), kLast);
    w.Add('x');
    ExpectRaise<EPdfInvalidOperation>([&] { (void)w.Position(); }, message);
    ExpectRaise<EPdfInvalidOperation>([&] { w.Save(); }, message);
    EXPECT_EQ(far.Position(), kLast);  // the refused byte never reached the stream
  }
  {
    TFarStream far(kLast - 100);
    TPdfWrite w(&doc, &far);
    const std::string big(4096, 'a');  // more than the buffer: written straight through
    ExpectRaise<EPdfInvalidOperation>([&] { w.Add(big); }, message);
    EXPECT_EQ(far.Position(), kLast - 100);
  }
  TFarStream beyond(kLast + 1);
  ExpectRaise<EPdfInvalidOperation>([&] { TPdfWrite w(&doc, &beyond); }, message);
}

}  // namespace
}  // namespace quillet::test
