/*
 * Tests EMF recording, reading and bitmap decoding. Most tests draw on a recording canvas, take
 * the finished bytes, load them into a TEnhMetaFile and enumerate its records into a collecting
 * sink. The damage tests patch single fields of such a recording, which relies on the header
 * taking 108 bytes and the first drawn record following it directly. A bad header or bad packed
 * data raises on loading, while a bad record is counted in the enumeration's result, which also
 * tells whether the walk had to stop. The header reader and DecodeDib are called directly on bytes
 * built by hand.
 */
#include "platform/emf/metafile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

// Collects the records an enumeration hands on.
struct Collect : TEmfRecordSink {
  // Type numbers in the order received; keeping only these means nothing here points into the
  // metafile's bytes.
  std::vector<uint32_t> types;
  void Record(const TEmfRecord& R) override { types.push_back(R.Type); }
};

// Takes a plain function pointer, so only lambdas without captures fit: whatever they draw has to
// be built inside them.
std::string Recorded(void (*draw)(TMetafileCanvas&)) {
  TMetafileCanvas c(816, 1056);
  draw(c);
  return c.Finish();
}

// Overwrites four bytes, low byte first, whatever the host's byte order: 0x464D4520 becomes 20 45
// 4D 46. The string must already reach at + 4, since nothing is appended.
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

TEST(Metafile, RecordingReadsBack) {
  const std::string bytes = Recorded([](TMetafileCanvas& c) {
    // The pen takes handle 1 and the brush 2. The last pen is created and selected before the
    // first one is deleted, so handle 1 is still in use and it gets 3.
    c.SetPen({PS_DASH, 3, 0x0000FF});
    c.SetBrush({BS_SOLID, 0x00FF00, 0});
    c.MoveTo(10, 10);
    c.LineTo(100, 10);
    c.Polygon({{0, 0}, {100000, 0}, {0, 5}});  // 32-bit points
    c.Polyline({{0, 0}, {10, 0}});             // 16-bit ones
    c.SetPen({PS_SOLID | PS_ENDCAP_FLAT, 2, 0});
  });
  TEnhMetaFile mf;
  mf.LoadFromBytes(bytes);
  EXPECT_EQ(mf.Width(), 816);
  EXPECT_EQ(mf.Height(), 1056);
  // 816 pixels at 96 to the inch are 8.5 in, or 215.9 mm: 21590 units, less one because the right
  // edge is included.
  EXPECT_EQ(mf.Header().Frame.right, 21589);  // 8.5 in, inclusive, in 0.01 mm
  EXPECT_EQ(mf.Header().Bytes, bytes.size());
  EXPECT_EQ(mf.Header().Device.cx, 816);
  Collect sink;
  const TEmfEnumResult r = mf.Enumerate(sink);
  // Each pen or brush gives a create and a select record. The end-cap style turns the last pen
  // into an extended one, and the size of the coordinates decides between the 32-bit polygon and
  // the 16-bit polyline.
  const std::vector<uint32_t> expected = {
      EMR_HEADER,       EMR_CREATEPEN,    EMR_SELECTOBJECT, EMR_CREATEBRUSHINDIRECT,
      EMR_SELECTOBJECT, EMR_MOVETOEX,     EMR_LINETO,       EMR_POLYGON,
      EMR_POLYLINE16,   EMR_EXTCREATEPEN, EMR_SELECTOBJECT, EMR_DELETEOBJECT,
      EMR_EOF};
  EXPECT_EQ(sink.types, expected);
  // Thirteen records: the header and the end of file count like the drawn ones.
  EXPECT_EQ(r.Records, expected.size());
  EXPECT_EQ(mf.Header().Records, expected.size());
  EXPECT_EQ(mf.Header().Handles, 4);  // handles 1..3 and the reserved 0
  EXPECT_EQ(r.Refused, 0u);
  EXPECT_FALSE(r.Stopped);
}

// The header's later fields are read only where the record holds them: an older header
// puts its description text where they would be.
TEST(Metafile, HeaderExtensionOnlyWhereTheHeaderHoldsIt) {
  struct Case {
    const char* name;
    uint32_t size, nDescription, offDescription;
    int32_t expectedMicrons;  // cx read, or 0
  };
  const Case cases[] = {
      {"the plain header", 88, 0, 0, 0},
      {"the first extension only", 100, 0, 0, 0},
      {"both extensions", 108, 0, 0, 320000},
      {"a description after both", 128, 10, 108, 320000},
      {"a description where the extensions would be", 128, 10, 88, 0},
      {"a description inside the second extension", 128, 10, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only c.size bytes exist, so a field past them is not there to be read.
    std::string h(c.size, '\0');
    auto put = [&h](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) h[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    put(0, EMR_HEADER);
    put(4, c.size);
    put(40, 0x464D4520);  // " EMF"
    put(60, c.nDescription);
    put(64, c.offDescription);
    // Device size in pixels, then in millimetres. Both lie within the first 88 bytes, so every
    // case holds them.
    put(72, 1280), put(76, 800), put(80, 320), put(84, 240);
    // Text ("a description") where the micrometres would stand in an older header.
    for (size_t at = 88; at + 4 <= c.size; at += 4) put(at, 0x00650064);
    // The loop above filled everything from 88 on with text. Real micrometres replace it only if
    // the record reaches 108 and no description starts earlier; otherwise a reader that ignores
    // the offsets returns the text's value instead of 0.
    if (c.size >= 108 && (c.nDescription == 0 || c.offDescription >= 108))
      put(100, 320000), put(104, 240000);
    // The record points into h and copies nothing here, so h has to outlive it.
    const TEmfRecord R{EMR_HEADER, c.size, reinterpret_cast<const uint8_t*>(h.data()), 0, 0};
    EXPECT_EQ(ReadEmfHeader(R).Micrometers.cx, c.expectedMicrons);
    EXPECT_EQ(ReadEmfHeader(R).Millimeters.cx, 320);
  }
}

TEST(Metafile, CompressedRoundTripAndDamage) {
  const std::string bytes = Recorded([](TMetafileCanvas& c) {
    // Only four different points recur, so the records repeat and should pack to under a quarter.
    for (int i = 0; i < 500; ++i) c.LineTo(i % 4, 1);
  });
  TEnhMetaFile mf;
  mf.LoadFromBytes(bytes);
  const std::string packed = mf.Compressed();
  EXPECT_LT(packed.size(), bytes.size() / 4);
  // The packed form starts with the unpacked size, low byte first. The casts to uint8_t keep bytes
  // above 0x7F from becoming negative before they are shifted.
  EXPECT_EQ(static_cast<uint8_t>(packed[0]) | static_cast<uint8_t>(packed[1]) << 8 |
                static_cast<uint8_t>(packed[2]) << 16,
            static_cast<int>(bytes.size()));
  TEnhMetaFile back;
  back.LoadFromCompressed(packed);
  EXPECT_EQ(back.Bytes(), bytes);
  // The size in front stays intact while the packed data ends halfway.
  std::string damaged = packed;
  damaged.resize(damaged.size() / 2);
  EXPECT_THROW(back.LoadFromCompressed(damaged), EMetafileError);
  // Here the packed data is whole but the size in front claims 7 bytes more, so only comparing the
  // two reveals it.
  std::string lying = packed;
  Put32(lying, 0, static_cast<uint32_t>(bytes.size() + 7));
  EXPECT_THROW(back.LoadFromCompressed(lying), EMetafileError);
  EXPECT_THROW(back.LoadFromCompressed("ab"), EMetafileError);
}

TEST(Metafile, RecordingGoesOnAfterTheRecordsHeld) {
  TEnhMetaFile mf;
  // Set before any canvas exists; the recording takes its size from the metafile and has to keep
  // it.
  mf.SetWidth(100);
  mf.SetHeight(50);
  {
    // Finish is not called: once the canvas leaves its scope, its records must be in mf for the
    // next canvas to go on from.
    TMetafileCanvas c(mf);
    c.SetPen({PS_SOLID, 1, 0});
    c.LineTo(5, 5);
  }
  {
    TMetafileCanvas c(mf);
    c.SetPen({PS_SOLID, 1, 0xFF});
    c.LineTo(9, 9);
  }
  Collect sink;
  mf.Enumerate(sink);
  // One header and one end of file for both recordings: the first end-of-file record must give way
  // to the later records.
  const std::vector<uint32_t> expected = {EMR_HEADER, EMR_CREATEPEN, EMR_SELECTOBJECT,
                                          EMR_LINETO, EMR_CREATEPEN, EMR_SELECTOBJECT,
                                          EMR_LINETO, EMR_EOF};
  EXPECT_EQ(sink.types, expected);
  // Handles 0, 1 and 2. The first pen was not deleted, so handle 1 is not free for the second
  // recording.
  EXPECT_EQ(mf.Header().Handles, 3);  // the second pen took a handle of its own
  EXPECT_EQ(mf.Width(), 100);
}

// Hostile metafiles: each is refused record by record or stops, never read past.
TEST(Metafile, HostileRecords) {
  const std::string good = Recorded([](TMetafileCanvas& c) {
    c.Polyline({{0, 0}, {10, 10}, {20, 0}});
    c.LineTo(5, 5);
  });
  // Offsets: header 108, polyline16 at 108 (28 + 12 = 40 bytes), line-to at 148.
  const size_t poly = 108, line = 148;
  // The damage is done to a copy of the good recording; records counts those accepted, so a
  // refused one is missing from it.
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    uint32_t records, refused;
    bool stopped;
    const char* error;  // start of the first error, after the record's place
  };
  // A damaged count leaves the record's size usable, so the walk passes over it and 3 of 4 records
  // remain. A size that cannot frame a record stops the walk: at record 1 only the header has been
  // read, at record 2 the polyline as well. The count 0x40000001 times 4 wraps to 4 in 32 bits, so
  // a check that multiplies first would let it through.
  const std::vector<Case> cases = {
      {"count larger than the record", [&](std::string& b) { Put32(b, poly + 24, 1000000); }, 3, 1,
       false, "EMF record 1 (type 87) at offset 108: point count 1000000 larger"},
      {"count that overflows", [&](std::string& b) { Put32(b, poly + 24, 0x40000001); }, 3, 1,
       false, "EMF record 1 (type 87) at offset 108: point count"},
      {"record shorter than its type",
       [&](std::string& b) {
         // The line-to record claims 12 bytes: it frames, but cannot hold its point.
         Put32(b, line + 4, 12);
         // Removing the point's last 4 bytes makes the end-of-file record start where the
         // shortened size says, so the walk can go on.
         b.erase(line + 12, 4);
       },
       3, 1, false, "EMF record 2 (type 54) at offset 148: record of 12 bytes, shorter"},
      {"size 0", [&](std::string& b) { Put32(b, poly + 4, 0); }, 1, 1, true,
       "EMF record 1 (type 87) at offset 108: size 0 does not frame a record"},
      {"size not a multiple of 4", [&](std::string& b) { Put32(b, poly + 4, 41); }, 1, 1, true,
       "EMF record 1 (type 87) at offset 108: size 41"},
      {"size past the end", [&](std::string& b) { Put32(b, line + 4, 0x7FFFFFF0); }, 2, 1, true,
       "EMF record 2 (type 54) at offset 148: size"},
      {"truncated", [&](std::string& b) { b.resize(line + 10); }, 2, 1, true,
       "EMF record 2 (type 54) at offset 148: size 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    TEnhMetaFile mf;
    mf.LoadFromBytes(bytes);
    Collect sink;
    const TEmfEnumResult r = mf.Enumerate(sink);
    EXPECT_EQ(r.Records, c.records);
    EXPECT_EQ(r.Refused, c.refused);
    EXPECT_EQ(r.Stopped, c.stopped);
    ASSERT_FALSE(r.Errors.empty());
    // rfind with position 0 matches at the start only, so this compares prefixes.
    EXPECT_EQ(r.Errors[0].rfind(c.error, 0), 0u) << r.Errors[0];
  }
}

// Each recording holds one drawn record, in which one count, size or offset is raised beyond what
// the record holds. The sizes that frame the records stay right, so one refusal is expected and
// the walk reaches the end.
TEST(Metafile, HostileCountsOfOtherRecords) {
  struct Case {
    const char* name;
    std::function<void(TMetafileCanvas&)> draw;
    size_t at;  // from the record's start
    uint32_t value;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"polygon counts past the points",
       [](TMetafileCanvas& c) {
         // The only polygon's own count goes from 3 to 4 while the record's total stays at 3
         // points.
         c.PolyPolygon({{{0, 0}, {1, 0}, {1, 1}}});
       },
       32, 4, "polygon point counts add up to more"},
      {"polygon count past the record",
       [](TMetafileCanvas& c) {
         // This many 4-byte counts come to 2^32 bytes, which is 0 in 32-bit arithmetic.
         c.PolyPolygon({{{0, 0}}});
       },
       24, 0x40000000, "polygon or point count larger"},
      {"text past the record",
       [](TMetafileCanvas& c) {
         c.TextOut(0, 0, u"ab", {1, 1});
       },
       44, 9, "text of 9 characters outside the record"},
      {"advances past the record",
       [](TMetafileCanvas& c) {
         c.TextOut(0, 0, u"ab", {1, 1});
       },
       72, 0xFFFFFFF0, "advance array outside the record"},
      {"comment past the record", [](TMetafileCanvas& c) { c.Comment("abcd"); }, 8, 5,
       "comment data larger than the record"},
      {"poly-draw types past the record",
       [](TMetafileCanvas& c) {
         // Built through the writer: bounds, a count of one, one point and one type byte. A count
         // of 2 needs 16 bytes of points and 2 of types, where only 8 and 1 were written.
         c.Writer().Begin(EMR_POLYDRAW).Rect({}).U32(1).I32(0).I32(0).Raw(std::string(1, '\x06'));
       },
       24, 2, "point count 2 larger"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMetafileCanvas canvas(100, 100);
    c.draw(canvas);
    std::string bytes = canvas.Finish();
    Put32(bytes, 108 + c.at, c.value);
    TEnhMetaFile mf;
    mf.LoadFromBytes(bytes);
    Collect sink;
    const TEmfEnumResult r = mf.Enumerate(sink);
    // Asserted, since Errors[0] is read next.
    ASSERT_EQ(r.Refused, 1u);
    EXPECT_NE(r.Errors[0].find(c.error), std::string::npos) << r.Errors[0];
    EXPECT_FALSE(r.Stopped);
  }
}

TEST(Metafile, HeadersThatAreNotEmf) {
  // Nothing drawn: just the header and the end-of-file record, hence the 2 at the end.
  const std::string good = Recorded([](TMetafileCanvas&) {});
  std::string huge = good;
  Put32(huge, 4, 0xFFFFFFF0);  // a header claiming more than the file
  std::string nobytes = good;
  Put32(nobytes, 48, 0xFFFFFFFF);  // the header's byte count is not trusted
  std::string signature = good;
  // The signature fills bytes 40 to 43; this spoils its "E".
  signature[41] = 'X';
  TEnhMetaFile mf;
  ExpectRaise<EMetafileError>([&] { mf.LoadFromBytes(huge); },
                              "Not an enhanced metafile: header record of 4294967280 bytes");
  ExpectRaise<EMetafileError>([&] { mf.LoadFromBytes(signature); },
                              "Not an enhanced metafile: no EMF header record");
  ExpectRaise<EMetafileError>([&] { mf.LoadFromBytes("short"); },
                              "Not an enhanced metafile: too short for a header");
  // Must load without raising: the reader goes by the length of the data it was given.
  mf.LoadFromBytes(nobytes);
  Collect sink;
  EXPECT_EQ(mf.Enumerate(sink).Records, 2u);
}

// Bitmap records: the header's sizes must fit the bits that come with it.
TEST(Metafile, BitmapRecordChecks) {
  const std::string rgb(4 * 3 * 3, '\x40');
  const std::string good = Recorded([](TMetafileCanvas& c) {
    // 4 by 3 pixels of 3 bytes make 36, and rows of 12 bytes need no padding.
    c.StretchBitmap({0, 0, 40, 30}, 4, 3, std::string(36, '\x40'));
  });
  // The stretch-DIB-bits record at 108; its BITMAPINFOHEADER at 108 + 80.
  const size_t rec = 108, bmi = rec + 80;
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
    const char* error;
  };
  // The two widths meet different checks. The huge one exceeds the size limit; 5000 by 3 pixels is
  // allowed but needs 45000 bytes where 36 are held.
  const Case cases[] = {
      {"huge width", bmi + 4, 0x10000000, "bitmap larger than allowed"},
      {"width overflowing the bits", bmi + 4, 5000, "bitmap bits shorter than its size"},
      {"bits outside the record", rec + 60, 0xFFFFFF00, "bitmap bits outside the record"},
      {"header offset outside", rec + 48, 0x7FFFFFF0, "bitmap header outside the record"},
      {"bit count", bmi + 14, 7, "bitmap bit count 7 not supported"},
      {"compression", bmi + 16, 1, "bitmap compression 1 not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    // The bit count is a 16-bit field with the compression right behind it. Changing its low byte
    // alone leaves the neighbour untouched, which writing four bytes would not.
    if (c.at == bmi + 14)
      bytes[c.at] = static_cast<char>(c.value);
    else
      Put32(bytes, c.at, c.value);
    TEnhMetaFile mf;
    mf.LoadFromBytes(bytes);
    Collect sink;
    const TEmfEnumResult r = mf.Enumerate(sink);
    ASSERT_EQ(r.Refused, 1u);
    EXPECT_NE(r.Errors[0].find(c.error), std::string::npos) << r.Errors[0];
    EXPECT_EQ(r.Records, 2u);  // header and end of file
  }
  TEnhMetaFile mf;
  mf.LoadFromBytes(good);
  Collect sink;
  // The undamaged recording passes, so the refusals above come from the changed values alone.
  EXPECT_EQ(mf.Enumerate(sink).Refused, 0u);
}

TEST(Metafile, DecodeDibFormats) {
  // A 2 by 2 bitmap of each depth, bottom-up: bottom row first.
  auto header = [](int32_t w, int32_t h, uint16_t bits, uint32_t colors) {
    TEmfWriter w0(1, 1);
    std::string b(40, '\0');
    Put32(b, 0, 40);
    Put32(b, 4, static_cast<uint32_t>(w));
    // A negative height keeps its two's complement bits, which mark the rows as stored top-down.
    Put32(b, 8, static_cast<uint32_t>(h));
    b[12] = 1;
    b[14] = static_cast<char>(bits);
    Put32(b, 32, colors);
    return b;
  };
  // 24 bits: blue, green, red per pixel; rows padded to 4 bytes.
  std::string bmi = header(2, 2, 24, 0);
  // Two pixels take 6 bytes, padded to 8. The first string is the bottom row, red and green; the
  // second is the top row, blue and white.
  std::string bits = std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8) +
                     std::string("\xFF\x00\x00\xFF\xFF\xFF\x00\x00", 8);
  // The numbers are the source's left, top, width and height, then the width and height wanted.
  TMetafileBitmap b = DecodeDib(bmi, bits, 0, 0, 2, 2, 2, 2);
  // Top row (stored last): blue, white; bottom row: red, green.
  EXPECT_EQ(b.Pixels, std::string("\x00\x00\xFF\xFF\xFF\xFF\xFF\x00\x00\x00\xFF\x00", 12));
  EXPECT_FALSE(b.Monochrome);
  // Top-down (negative height), stretched to 4 by 2: each pixel twice.
  bmi = header(2, -2, 24, 0);
  // The same bits now read from the top, so red and green form the upper row.
  b = DecodeDib(bmi, bits, 0, 0, 2, 2, 4, 2);
  EXPECT_EQ(b.Pixels.substr(0, 12),
            std::string("\xFF\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\xFF\x00", 12));
  // 1 bit with a palette of black and yellow: kept at one bit, with the two colours.
  bmi = header(2, 1, 1, 2) + std::string("\x00\x00\x00\x00\x00\xFF\xFF\x00", 8);
  // 0x40 is binary 01 followed by zeros: the first pixel has index 0, the second index 1. Colour
  // table entries are stored blue first, so 00 FF FF is yellow.
  b = DecodeDib(bmi, std::string("\x40\x00\x00\x00", 4), 0, 0, 2, 1, 2, 1);
  EXPECT_TRUE(b.Monochrome);
  EXPECT_EQ(b.Palette[0], 0x000000u);
  EXPECT_EQ(b.Palette[1], 0x00FFFFu);
  EXPECT_EQ(b.Pixels, std::string("\x40", 1));
  // Stretched to 9 pixels (two bytes a row, the rest 0), two rows bottom-up, mirrored
  // rows kept apart: pixels 0-3 take the first source pixel, 4-8 the second.
  bmi = header(2, 2, 1, 2) + std::string("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8);
  b = DecodeDib(bmi, std::string("\x40\x00\x00\x00\x80\x00\x00\x00", 8), 0, 0, 2, 2, 9, 2);
  EXPECT_EQ(b.RowBytes(), 2u);
  // The colour is chosen at pixel centres: pixel 4 has its centre at 4.5, and 4.5 * 2 / 9 = 1, the
  // second source pixel. The top row is 0x80, stored last, and gives F0 00; the bottom row 0x40
  // gives 0F 80.
  EXPECT_EQ(b.Pixels, std::string("\xF0\x00\x0F\x80", 4));
  // No colour table entries: black and white.
  bmi = header(2, 1, 1, 0).substr(0, 40);
  b = DecodeDib(bmi, std::string("\x80\x00\x00\x00", 4), 0, 0, 2, 1, 2, 1);
  EXPECT_EQ(b.Palette[0], 0x000000u);
  EXPECT_EQ(b.Palette[1], 0xFFFFFFu);
  EXPECT_EQ(b.Pixels, std::string("\x80", 1));
  // A source rectangle: the right pixel of the top row only.
  bmi = header(2, 2, 24, 0);
  b = DecodeDib(bmi, bits, 1, 0, 1, 1, 1, 1);
  // The source's top is counted from the picture's top even for bottom-up rows, so this is the
  // white pixel.
  EXPECT_EQ(b.Pixels, std::string("\xFF\xFF\xFF", 3));
  // Ten bytes, where two rows of 8 are needed.
  EXPECT_THROW(DecodeDib(bmi, bits.substr(0, 10), 0, 0, 2, 2, 2, 2), EMetafileError);
  // The source is tiny; it is the 2^28 pixels asked for that are refused.
  EXPECT_THROW(DecodeDib(bmi, bits, 0, 0, 2, 2, 1 << 14, 1 << 14), EMetafileError);
}

}  // namespace
}  // namespace quillet::test
