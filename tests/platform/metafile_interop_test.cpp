// What the recording canvas writes passes another EMF reader's record checks (libuemf's
// "safe" checks of every record's size, counts and offsets).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/emf/metafile.h"

#ifdef QUILLET_HAVE_UEMF
extern "C" {
#include <uemf_safe.h>
}
#endif

namespace quillet::test {
namespace {

// Draws with nearly every canvas call, then walks the finished bytes from record to record by the
// size each one states, handing a copy of each to libuemf.
TEST(MetafileInterop, EveryRecordPassesLibuemfChecks) {
#ifndef QUILLET_HAVE_UEMF
  // A build without the library fails here instead of passing with nothing checked.
  GTEST_FAIL() << "libuemf is not installed (scripts/install-deps)";
#else
  TMetafileCanvas c(816, 1056);
  // The end-cap style needs the extended pen record; the plain solid pen below takes the short
  // one.
  c.SetPen({PS_DASH | PS_ENDCAP_SQUARE, 3, 0x0000FF});
  c.SetBrush({BS_SOLID, 0x00FF00, 0});
  c.SetPen({PS_SOLID, 1, 0});
  c.SetBrush({BS_NULL, 0, 0});
  LOGFONTW lf;
  lf.lfHeight = -24;
  lf.lfWeight = 700;
  lf.lfFaceName = u"Liberation Sans";
  c.SetFont(lf);
  c.SetTextAlign(24);
  c.SetTextColor(0xFF);
  c.SetBkMode(1);
  c.SetBkColor(0xFFFFFF);
  c.TextOut(10, 10, u"Grüße", {10, 10, 10, 10, 10});
  // Three UTF-16 units are 6 bytes, so the text needs padding to a multiple of 4. No advances are
  // given either.
  c.TextOut(10, 40, u"odd");
  c.MoveTo(1, 1);
  c.LineTo(100, 100);
  c.Polyline({{0, 0}, {10, 10}, {20, 0}});
  // 100000 does not fit in 16 bits, which forces the record form with 32-bit points; 70000 does
  // the same below.
  c.Polygon({{0, 0}, {100000, 0}, {0, 5}});
  c.PolyPolygon({{{0, 0}, {10, 0}, {5, 5}}, {{20, 0}, {30, 0}, {25, 5}, {20, 3}}});
  c.PolyPolyline({{{0, 0}, {10, 0}}, {{0, 70000}, {1, 2}}});
  c.PolyBezier({{0, 0}, {10, 0}, {20, 10}, {30, 0}});
  c.PolyBezierTo({{10, 0}, {20, 10}, {30, 0}});
  c.Rectangle(1, 2, 30, 40);
  c.RoundRect(1, 2, 30, 40, 5, 6);
  c.Ellipse(1, 2, 30, 40);
  c.Arc({0, 0, 50, 50}, {50, 25}, {25, 0});
  c.Chord({0, 0, 50, 50}, {50, 25}, {25, 0});
  c.Pie({0, 0, 50, 50}, {50, 25}, {25, 0});
  c.SetPixel(5, 5, 0xFF00FF);
  c.SetPolyFillMode(2);
  c.SetArcDirection(2);
  c.SetMapMode(8);
  c.SetWindowExt(2540, 2540);
  c.SetWindowOrg(1, 2);
  c.SetViewportExt(96, 96);
  c.SetViewportOrg(3, 4);
  c.SaveDC();
  c.IntersectClipRect({0, 0, 100, 100});
  c.SetWorldTransform({2, 0, 0, 2, 5, 5});
  c.ModifyWorldTransform({1, 0, 0, 1, 5, 5}, 3);
  c.BeginPath();
  c.MoveTo(0, 0);
  c.LineTo(10, 10);
  c.CloseFigure();
  c.EndPath();
  c.FillPath();
  c.StrokePath();
  c.StrokeAndFillPath();
  c.RestoreDC();
  // The explicit length keeps the leading zero byte, where a plain literal would end.
  c.Comment(std::string("\x00\x01Title", 7));
  c.Comment("odd length");
  // Five pixels make 15 bytes a row, so the DIB rows need a byte of padding.
  std::string rgb(5 * 3 * 3, '\x7f');
  c.StretchBitmap({0, 0, 50, 30}, 5, 3, rgb);
  c.StretchMonoBitmap({0, 0, 90, 30}, 9, 3, std::string("\xA5\x80\x5A\x00\xFF\x80", 6), 0x000000,
                      0x00FFFF);
  const std::string bytes = c.Finish();
  // libuemf checks records in place and reads no further than each record's size.
  size_t at = 0, records = 0;
  // Type and size take 8 bytes; fewer left over cannot start a record.
  while (at + 8 <= bytes.size()) {
    uint32_t type, size;
    std::memcpy(&type, bytes.data() + at, 4);
    std::memcpy(&size, bytes.data() + at + 4, 4);
    std::string record = bytes.substr(at, size);
    EXPECT_EQ(U_emf_record_safe(record.data()), 1) << "record type " << type << " at " << at;
    ++records;
    at += size;
    if (type == EMR_EOF) break;
  }
  // The end-of-file record must finish exactly at the last byte, with nothing after it.
  EXPECT_EQ(at, bytes.size());
  EXPECT_GT(records, 50u);
  // And the checks do refuse: a polyline claiming more points than it holds.
  TMetafileCanvas bad(10, 10);
  bad.Polyline({{0, 0}, {1, 1}});
  std::string b = bad.Finish();
  // The header takes 108 bytes; the polyline has 28 fixed bytes and two 4-byte points, 36 in all.
  // Its point count stands at offset 24.
  std::string poly = b.substr(108, 36);
  poly[24] = 100;
  EXPECT_EQ(U_emf_record_safe(poly.data()), 0);
#endif
}

}  // namespace
}  // namespace quillet::test
