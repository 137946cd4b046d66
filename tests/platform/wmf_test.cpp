#include "platform/emf/wmf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/emf/metafile.h"
#include "tests/support/wmfbuilder.h"

namespace quillet::test {
namespace {

// The records of a translation, each as its type and the 32-bit words after its size.
struct TEmfSeen {
  uint32_t Type;
  std::vector<int32_t> Words;
};
struct TCollect : TEmfRecordSink {
  std::vector<TEmfSeen> seen;
  void Record(const TEmfRecord& R) override {
    TEmfSeen s{R.Type, {}};
    for (size_t at = 8; at + 4 <= R.Size && at < 48; at += 4) s.Words.push_back(R.I32(at));
    seen.push_back(std::move(s));
  }
};

std::vector<TEmfSeen> Played(const TWmfTranslation& t) {
  TEnhMetaFile mf;
  mf.LoadFromBytes(t.Emf);
  TCollect sink;
  const TEmfEnumResult r = mf.Enumerate(sink);
  EXPECT_EQ(r.Refused, 0u);  // every record the translation writes fits its layout
  EXPECT_FALSE(r.Stopped);
  return sink.seen;
}

const TEmfSeen* Find(const std::vector<TEmfSeen>& seen, uint32_t type, size_t nth = 0) {
  for (const TEmfSeen& s : seen)
    if (s.Type == type && nth-- == 0) return &s;
  return nullptr;
}

TEST(Wmf, RecordsBecomeTheirEnhancedCounterparts) {
  TWmfBuilder b(true, -10, -20, 990, 480, 1000);
  b.Record(0x0103, {8})                        // SETMAPMODE anisotropic
      .Record(0x020B, {-20, -10})              // SETWINDOWORG y, x
      .Record(0x020C, {500, 1000})             // SETWINDOWEXT y, x
      .Record(0x02FA, {0, 5, 0, 0xFF, 0})      // CREATEPENINDIRECT solid, width 5, red -> slot 0
      .Record(0x02FC, {0, 0xFF00, 0x0000, 0})  // CREATEBRUSHINDIRECT solid green -> slot 1
      .Record(0x012D, {0})
      .Record(0x012D, {1})
      .Record(0x041B, {400, 900, 100, 50})                // RECTANGLE bottom, right, top, left
      .Record(0x0324, {3, 0, 0, 100, 0, 50, 80})          // POLYGON of 3 points
      .Record(0x01F0, {0})                                // DELETEOBJECT slot 0
      .Record(0x06FF, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})  // CREATEREGION takes slot 0
      .Record(0x02FA, {0, 1, 0, 0, 0})                    // a new pen: slot 2
      .Record(0x0415, {10, 10, 0, 0})                     // EXCLUDECLIPRECT: not played
      .Record(0x0415, {20, 20, 0, 0})
      .Raw(0x0521, std::string("\x05\0Caf\xE9!\0\x32\0\x14\0", 12));  // TEXTOUT "Café!" at (20, 50)
  const TWmfTranslation t = TranslateWmf(b.Bytes());
  EXPECT_EQ(t.Width, 1000);
  EXPECT_EQ(t.Height, 500);
  EXPECT_EQ(t.NotPlayed,
            (std::vector<std::string>{"META_CREATEREGION", "META_EXCLUDECLIPRECT (2 times)"}));
  const std::vector<TEmfSeen> seen = Played(t);
  // The picture's box is the window first, mapped one to one onto the device.
  ASSERT_NE(Find(seen, EMR_SETWINDOWORGEX), nullptr);
  EXPECT_EQ(Find(seen, EMR_SETWINDOWORGEX)->Words, (std::vector<int32_t>{-10, -20}));
  EXPECT_EQ(Find(seen, EMR_SETVIEWPORTEXTEX)->Words, (std::vector<int32_t>{1000, 500}));
  EXPECT_EQ(Find(seen, EMR_SETWINDOWEXTEX, 1)->Words, (std::vector<int32_t>{1000, 500}));
  EXPECT_EQ(Find(seen, EMR_CREATEPEN)->Words, (std::vector<int32_t>{1, 0, 5, 0, 0xFF}));
  EXPECT_EQ(Find(seen, EMR_CREATEBRUSHINDIRECT)->Words, (std::vector<int32_t>{2, 0, 0xFF00, 0}));
  EXPECT_EQ(Find(seen, EMR_RECTANGLE)->Words, (std::vector<int32_t>{50, 100, 900, 400}));
  EXPECT_NE(Find(seen, EMR_POLYGON16), nullptr);
  EXPECT_EQ(Find(seen, EMR_DELETEOBJECT)->Words, (std::vector<int32_t>{1}));
  // The region took the freed slot 0, so the next pen has handle 3.
  EXPECT_EQ(Find(seen, EMR_CREATEPEN, 1)->Words[0], 3);
  const TEmfSeen* text = Find(seen, EMR_EXTTEXTOUTW);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Words[7], 20);  // reference point x, y
  EXPECT_EQ(text->Words[8], 50);
  EXPECT_EQ(text->Words[9], 5);  // characters
}

TEST(Wmf, StringsFollowTheFontsCharacterSet) {
  // A Cyrillic font (charset 204): the bytes are code page 1251.
  std::string font(18, '\0');
  font[0] = static_cast<char>(-12 & 0xFF);
  font[1] = static_cast<char>(0xFF);
  font[13] = static_cast<char>(204);
  font += "Arial";
  font += std::string(27, '\0');
  TWmfBuilder b;
  b.Raw(0x02FB, font)
      .Record(0x012D, {0})
      .Raw(0x0A32, std::string("\x0A\0\x05\0\x02\0\0\0\xC4\xE0", 10));
  const TWmfTranslation t = TranslateWmf(b.Bytes());
  EXPECT_TRUE(t.NotPlayed.empty());
  TEnhMetaFile mf;
  mf.LoadFromBytes(t.Emf);
  struct TText : TEmfRecordSink {
    std::u16string text;
    std::u16string face;
    void Record(const TEmfRecord& R) override {
      if (R.Type == EMR_EXTTEXTOUTW)
        for (uint32_t i = 0; i < R.U32(44); ++i)
          text += static_cast<char16_t>(R.U16(R.U32(48) + 2 * i));
      if (R.Type == EMR_EXTCREATEFONTINDIRECTW)
        for (size_t at = 40; R.U16(at) != 0; at += 2) face += static_cast<char16_t>(R.U16(at));
    }
  } sink;
  mf.Enumerate(sink);
  EXPECT_EQ(sink.text, u"\u0414\u0430");  // "Да"
  EXPECT_EQ(sink.face, u"Arial");
}

TEST(Wmf, BitmapsAreStretchedOnlyWhenTheirBitsAreAllThere) {
  // A 2 x 2 bitmap of 24 bits: two rows of 8 bytes.
  std::string dib(40, '\0');
  dib[0] = 40, dib[4] = 2, dib[8] = 2, dib[12] = 1, dib[14] = 24;
  // RasterOp SRCCOPY, ColorUsage, SrcHeight 2, SrcWidth 2, YSrc, XSrc, DestHeight 100,
  // DestWidth 100, YDest 10, XDest 10.
  const std::string params("\x20\0\xCC\0\0\0\x02\0\x02\0\0\0\0\0\x64\0\x64\0\x0A\0\x0A\0", 22);
  const TWmfTranslation whole =
      TranslateWmf(TWmfBuilder().Raw(0x0F43, params + dib + std::string(16, '\x7F')).Bytes());
  EXPECT_TRUE(whole.NotPlayed.empty());
  const std::vector<TEmfSeen> seen = Played(whole);
  const TEmfSeen* blt = Find(seen, EMR_STRETCHDIBITS);
  ASSERT_NE(blt, nullptr);
  EXPECT_EQ(blt->Words[4], 10);  // xDest, yDest
  EXPECT_EQ(blt->Words[5], 10);
  const TWmfTranslation cut =
      TranslateWmf(TWmfBuilder().Raw(0x0F43, params + dib + std::string(12, '\x7F')).Bytes());
  EXPECT_EQ(cut.NotPlayed, (std::vector<std::string>{"META_STRETCHDIB"}));
  EXPECT_EQ(Find(Played(cut), EMR_STRETCHDIBITS), nullptr);
}

TEST(Wmf, HeadersThatAreNotAWindowsMetafileRaise) {
  EXPECT_THROW(TranslateWmf(""), EMetafileError);
  EXPECT_THROW(TranslateWmf("not a metafile at all, twenty bytes"), EMetafileError);
  // Without a placeable header the first window gives the size; without one there is none.
  EXPECT_THROW(TranslateWmf(TWmfBuilder(false).Record(0x041B, {1, 1, 0, 0}).Bytes()),
               EMetafileError);
  const TWmfTranslation t =
      TranslateWmf(TWmfBuilder(false).Record(0x020B, {5, 7}).Record(0x020C, {40, 30}).Bytes());
  EXPECT_EQ(t.Width, 30);
  EXPECT_EQ(t.Height, 40);
  // A record that claims more than the file holds ends the translation there.
  std::string cut = TWmfBuilder().Record(0x041B, {1, 1, 0, 0}).Bytes();
  cut[22 + 18] = static_cast<char>(0x7F);
  const TWmfTranslation c = TranslateWmf(cut);
  ASSERT_EQ(c.NotPlayed.size(), 1u);
  EXPECT_EQ(c.NotPlayed[0], "the records from byte 40 on (cut short)");
  // Counts beyond their record are refused, not read.
  const TWmfTranslation p =
      TranslateWmf(TWmfBuilder().Record(0x0324, {30000, 0, 0}).Record(0x0538, {5, 1}).Bytes());
  EXPECT_EQ(p.NotPlayed, (std::vector<std::string>{"record 0x0324", "record 0x0538"}));
}

}  // namespace
}  // namespace quillet::test
