/*
 * Checks the drawing side of the canvas mainly by comparing the content-stream text it writes,
 * character for character, with literal PDF operators. A table of single calls is run twice:
 * against a canvas bound to a fresh page, where the text must match, and against one with no page,
 * where the calls must be dropped quietly. Shapes, XObjects and colour conversion are compared in
 * the same way, while arc geometry is tested below the canvas as a list of steps. Some pages are
 * also saved and handed to qpdf, since correct single operators can still add up to an invalid
 * file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "canvastestutil.h"
#include "pdf/canvas/pdfarc_private.h"
#include "pdf/fonts/pdffont.h"
#include "pdf/fonts/pdfstandardfonts_private.h"
#include "platform/base/exceptions.h"
#include "platform/base/syscolors.h"
#include "tests/support/pdfcanvastestaccess.h"

namespace quillet::test {
namespace {

// One canvas call paired with the full stream text it must leave on an otherwise empty page. The
// name is more than a label: NothingWithoutAPage picks rows to skip by matching parts of it, so
// renaming a row can change what that test covers.
struct OpCase {
  const char* name;
  std::function<void(TPdfCanvas&)> draw;
  std::string expected;
};

const std::vector<OpCase>& OperatorCases() {
  // Built on the first call and then shared by both table tests. The lambdas capture nothing and
  // take the canvas as an argument, so a row can be replayed on a new document each time.
  static const std::vector<OpCase> cases = {
      {"GSave", [](TPdfCanvas& c) { c.GSave(); }, "q\n"},
      {"GRestore", [](TPdfCanvas& c) { c.GRestore(); }, "Q\n"},
      {"ConcatToCTM", [](TPdfCanvas& c) { c.ConcatToCTM(1, 0, 0, 1, 12.5f, -3, 2); },
       "1.00 0.00 0.00 1.00 12.50 -3.00 cm\n"},
      {"SetFlat", [](TPdfCanvas& c) { c.SetFlat(50); }, "50 i\n"},
      {"SetLineCap", [](TPdfCanvas& c) { c.SetLineCap(lcProjectingSquareEnd); }, "2 J\n"},
      {"SetLineJoin", [](TPdfCanvas& c) { c.SetLineJoin(ljRoundJoin); }, "1 j\n"},
      {"SetDash",
       [](TPdfCanvas& c) {
         // The array is written with a space after each element, the last included, hence "[3 2
         // ]"; an empty pattern gives "[]" with no space.
         c.SetDash({3, 2}, 0);
       },
       "[3 2 ] 0 d\n"},
      {"SetDash empty", [](TPdfCanvas& c) { c.SetDash({}, 0); }, "[] 0 d\n"},
      {"SetDash first zero",
       [](TPdfCanvas& c) {
         // A leading zero discards the whole pattern, so 4 and 5 vanish too, but the phase 7 is
         // still written.
         c.SetDash({0, 4, 5}, 7);
       },
       "[] 7 d\n"},
      {"SetLineWidth", [](TPdfCanvas& c) { c.SetLineWidth(1); }, "1 w\n"},
      {"SetLineWidth 0.004", [](TPdfCanvas& c) { c.SetLineWidth(0.004f); }, "0 w\n"},
      {"SetLineWidth 0.005", [](TPdfCanvas& c) { c.SetLineWidth(0.005f); }, "0 w\n"},
      {"SetLineWidth 0.01", [](TPdfCanvas& c) { c.SetLineWidth(0.01f); }, "0.01 w\n"},
      {"SetMiterLimit", [](TPdfCanvas& c) { c.SetMiterLimit(-3.456f); }, "-3.46 M\n"},
      {"MoveTo", [](TPdfCanvas& c) { c.MoveTo(10.5f, 20); }, "10.5 20 m\n"},
      {"LineTo", [](TPdfCanvas& c) { c.LineTo(0.75f, 72); }, "0.75 72 l\n"},
      {"CurveToC", [](TPdfCanvas& c) { c.CurveToC(1, 2, 3, 4, 5, 6); }, "1 2 3 4 5 6 c\n"},
      {"CurveToV", [](TPdfCanvas& c) { c.CurveToV(1, 2, 3, 4); }, "1 2 3 4 v\n"},
      {"CurveToY", [](TPdfCanvas& c) { c.CurveToY(1, 2, 3, 4); }, "1 2 3 4 y\n"},
      {"Rectangle", [](TPdfCanvas& c) { c.Rectangle(10, 20, -5, 0); }, "10 20 -5 0 re\n"},
      {"Closepath", [](TPdfCanvas& c) { c.Closepath(); }, "h\n"},
      {"NewPath", [](TPdfCanvas& c) { c.NewPath(); }, "n\n"},
      {"Stroke", [](TPdfCanvas& c) { c.Stroke(); }, "S\n"},
      {"ClosePathStroke", [](TPdfCanvas& c) { c.ClosePathStroke(); }, "s\n"},
      {"Fill", [](TPdfCanvas& c) { c.Fill(); }, "f\n"},
      {"EoFill", [](TPdfCanvas& c) { c.EoFill(); }, "f*\n"},
      {"FillStroke", [](TPdfCanvas& c) { c.FillStroke(); }, "B\n"},
      {"ClosepathFillStroke", [](TPdfCanvas& c) { c.ClosepathFillStroke(); }, "b\n"},
      {"EofillStroke", [](TPdfCanvas& c) { c.EofillStroke(); }, "B*\n"},
      {"ClosepathEofillStroke", [](TPdfCanvas& c) { c.ClosepathEofillStroke(); }, "b*\n"},
      {"Clip", [](TPdfCanvas& c) { c.Clip(); }, "W\n"},
      {"EoClip", [](TPdfCanvas& c) { c.EoClip(); }, "W*\n"},
      {"SetRGBFillColor red", [](TPdfCanvas& c) { c.SetRGBFillColor(0x0000FF); }, "1 0 0 rg\n"},
      {"SetRGBStrokeColor black", [](TPdfCanvas& c) { c.SetRGBStrokeColor(0); }, "0 0 0 RG\n"},
      {"SetRGBStrokeColor 128", [](TPdfCanvas& c) { c.SetRGBStrokeColor(0x80FF00); },
       "0 1 0.5 RG\n"},
      {"SetCMYKFillColor", [](TPdfCanvas& c) { c.SetCMYKFillColor(0, 100, 50, 0); },
       "0 1 0.5 0 k\n"},
      {"SetCMYKStrokeColor", [](TPdfCanvas& c) { c.SetCMYKStrokeColor(25, 0, 0, 100); },
       "0.25 0 0 1 K\n"},
      {"ExecuteXObject", [](TPdfCanvas& c) { c.ExecuteXObject("Im1"); }, "/Im1 Do\n"},
      {"SetCharSpace", [](TPdfCanvas& c) { c.SetCharSpace(1.5f); }, "1.5 Tc\n"},
      {"SetWordSpace", [](TPdfCanvas& c) { c.SetWordSpace(2); }, "2 Tw\n"},
      {"SetHorizontalScaling", [](TPdfCanvas& c) { c.SetHorizontalScaling(5); }, "5 Tz\n"},
      {"SetLeading", [](TPdfCanvas& c) { c.SetLeading(11); }, "11 TL\n"},
      {"SetFontAndSize", [](TPdfCanvas& c) { c.SetFontAndSize("F3", 9.5f); }, "/F3 9.5 Tf\n"},
      {"SetTextRenderingMode", [](TPdfCanvas& c) { c.SetTextRenderingMode(trClipping); }, "7 Tr\n"},
      {"SetTextRise", [](TPdfCanvas& c) { c.SetTextRise(3); }, "3 Ts\n"},
      {"BeginText", [](TPdfCanvas& c) { c.BeginText(); }, "BT\n"},
      {"EndText", [](TPdfCanvas& c) { c.EndText(); }, "ET\n"},
      {"MoveTextPoint", [](TPdfCanvas& c) { c.MoveTextPoint(72, 700); }, "72 700 Td\n"},
      {"SetTextMatrix", [](TPdfCanvas& c) { c.SetTextMatrix(1, 0, 0, 1, 0.004f, 5); },
       "1 0 0 1 0 5 Tm\n"},
      {"MoveToNextLine", [](TPdfCanvas& c) { c.MoveToNextLine(); }, "T*\n"},
  };
  return cases;
}

TEST(CanvasOperators, ExactText) {
  for (const OpCase& op : OperatorCases()) {
    // A new document per row keeps text state from carrying over. Setters such as SetCharSpace
    // write nothing when the value equals the page's current one, so a shared page would make the
    // result depend on row order.
    PageDoc d;
    op.draw(d.canvas());
    EXPECT_EQ(d.Text(), op.expected) << op.name;
  }
}

TEST(CanvasOperators, NothingWithoutAPage) {
  for (const OpCase& op : OperatorCases()) {
    TPdfDocument doc;
    TPdfCanvas& c = *doc.Canvas();
    // The premise of the test: until AddPage is called the canvas has no content stream to write
    // to.
    ASSERT_EQ(c.Contents(), nullptr);
    // The text-state setters need a page's state; everything else is silently dropped.
    const std::string name = op.name;
    // rfind with position 0 can match only at the start, so this is a prefix test. Together with
    // the three fragments it skips SetCharSpace, SetWordSpace, SetHorizontalScaling and
    // SetLeading.
    if (name.rfind("Set", 0) == 0 &&
        (name.find("Space") != std::string::npos || name.find("Scaling") != std::string::npos ||
         name.find("Leading") != std::string::npos))
      continue;
    EXPECT_NO_THROW(op.draw(c)) << op.name;
  }
  TPdfDocument doc;
  TPdfCanvas& c = *doc.Canvas();
  c.Ellipse(0, 0, 10, 10);
  c.RoundRect(0, 0, 10, 10, 2, 2);
  // Without a page the name is not even an error, whereas with a page an unknown name raises
  // EPdfInvalidValue (see the Errors test below).
  c.DrawXObject(0, 0, 1, 1, "nothing registered");
  c.DrawXObjectEx(0, 0, 1, 1, 0, 0, 1, 1, "nothing registered");
  c.TextOut(1, 2, "x");
  c.NewPath();
  EXPECT_TRUE(TPdfCanvasTestAccess::FNewPath(c));  // the flag is kept even without output
  EXPECT_THROW(c.Page(), EPdfInvalidOperation);
  // EXPECT_THROW checks only the type, so the call is repeated to read the message.
  try {
    c.Page();
  } catch (const EPdfInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "GetPage");
  }
}

TEST(CanvasOperators, DocGetterAndBinding) {
  TPdfDocument doc;
  TPdfCanvas& c = *doc.Canvas();
  EXPECT_EQ(c.Doc(), &doc);
  EXPECT_FLOAT_EQ(TPdfCanvasTestAccess::FFactor(c), 0.75f);  // 72 / 96
  TPdfPage* first = doc.AddPage();
  EXPECT_EQ(c.Page(), first);
  EXPECT_EQ(TPdfCanvasTestAccess::FPageFontList(c), first->GetResources("Font"));
  EXPECT_EQ(c.Contents(), first->ValueByName("Contents"));
  // Puts text into the first page's stream, so that the empty result after the second AddPage
  // shows the canvas has moved to another stream.
  c.MoveTo(1, 1);
  TPdfPage* second = doc.AddPage();
  EXPECT_EQ(c.Page(), second);
  EXPECT_EQ(StreamText(c), "");  // a new page starts with an empty stream

  // A canvas may be constructed without a document; asking it for one throws instead of returning
  // null.
  TPdfCanvas orphan(nullptr);
  try {
    orphan.Doc();
    ADD_FAILURE() << "Doc() without a document";
  } catch (const EPdfInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "GetDoc");
  }
}

TEST(CanvasOperators, LineExampleAndSystemColour) {
  PageDoc d;
  TPdfCanvas& c = d.canvas();
  c.SetRGBStrokeColor(0);
  c.SetLineWidth(1);
  c.MoveTo(50, 700);
  c.LineTo(300, 700);
  c.Stroke();
  EXPECT_EQ(d.Text(), "0 0 0 RG\n1 w\n50 700 m\n300 700 l\nS\n");

  // A negative colour takes the system colour of its lowest byte.
  PageDoc s;
  constexpr int kIndex = 13;  // highlight
  const uint32_t sys = GetSysColor(kIndex);
  // If this system colour were black, the final comparison with "0 0 0 RG" could not tell a
  // looked-up colour from a plain zero.
  ASSERT_NE(sys, 0u);
  // Setting the top bit makes the value negative as a signed colour, while the lowest byte still
  // holds the index 13.
  s.canvas().SetRGBStrokeColor(static_cast<TPdfColor>(0x80000000u | kIndex));
  PageDoc e;
  e.canvas().SetRGBStrokeColor(static_cast<TPdfColor>(sys));
  EXPECT_EQ(s.Text(), e.Text());
  EXPECT_NE(s.Text(), "0 0 0 RG\n");
}

TEST(CanvasShapes, EllipseAndRoundRect) {
  PageDoc d;
  // The path starts at the left-most point (0, 50) and takes four curves. The first control point
  // is 50 - 27.61 = 22.39 up the left side, the second 100 - 55.23 = 44.77 along the edge. No "h"
  // is written: closing the path is left to the caller.
  d.canvas().Ellipse(0, 0, 200, 100);
  // k = 0.5522848: rx*k = 55.23, ry*k = 27.61.
  EXPECT_EQ(d.Text(),
            "0 50 m\n"
            "0 22.39 44.77 0 100 0 c\n"
            "155.23 0 200 22.39 200 50 c\n"
            "200 77.61 155.23 100 100 100 c\n"
            "44.77 100 0 77.61 0 50 c\n");

  PageDoc r;
  // The first four numbers are opposite corners, the last two the full width and height of the
  // corner ellipse, so the radii are 10 and 5. The bottom edge therefore runs from x = 20 to 100,
  // and the first curve's control points lie at 100 + 5.52 = 105.52 and 25 - 2.76 = 22.24. Unlike
  // Ellipse, this path is closed with "h".
  r.canvas().RoundRect(10, 20, 110, 70, 20, 10);
  EXPECT_EQ(r.Text(),
            "20 20 m\n100 20 l\n"
            "105.52 20 110 22.24 110 25 c\n110 65 l\n"
            "110 67.76 105.52 70 100 70 c\n20 70 l\n"
            "14.48 70 10 67.76 10 65 c\n10 25 l\n"
            "10 22.24 14.48 20 20 20 c\nh\n");
}

// A one-pixel image XObject registered under `name`.
TPdfXObject* AddImage(TPdfDocument& doc, const std::string& name) {
  auto image = std::make_unique<TPdfXObject>(&doc, false);
  TPdfDictionary* a = image->Attributes();
  a->AddItem("Type", "XObject");
  a->AddItem("Subtype", "Image");
  a->AddItem("Width", 1);
  a->AddItem("Height", 1);
  a->AddItem("ColorSpace", "DeviceRGB");
  a->AddItem("BitsPerComponent", 8);
  // The length is passed explicitly because the data contains zero bytes. Three bytes are exactly
  // one pixel of three 8-bit components, matching the attributes above.
  image->Writer().Add("\xff\x00\x00", 3);
  // Taken before the move: the document receives ownership, and the tests use the plain pointer
  // only to compare identity.
  TPdfXObject* raw = image.get();
  doc.AddXObject(name, std::move(image));
  return raw;
}

TEST(CanvasXObjects, DrawWritesMatrixAndAddsResourceOnce) {
  TempDir dir;
  PageDoc d;
  TPdfXObject* image = AddImage(d.doc, "Im0");
  d.canvas().DrawXObject(10, 20, 100, 50, "Im0");
  d.canvas().DrawXObject(10, 20, 100, 50, "Im0");
  const std::string once =
      "q\n100.000000 0.000000 0.000000 50.000000 10.000000 20.000000 cm\n/Im0 Do\nQ\n";
  EXPECT_EQ(d.Text(), once + once);
  auto* res = dynamic_cast<TPdfDictionary*>(d.canvas().Page()->GetResources("XObject"));
  ASSERT_NE(res, nullptr);
  // Two draws, one resource entry: the second finds the name already listed on the page.
  EXPECT_EQ(res->ItemCount(), 1);
  EXPECT_EQ(res->ValueByName("Im0"), image);

  d.canvas().NewPath();
  PageDoc e;
  AddImage(e.doc, "Im0");
  // The first four numbers place the image, the next four give the clip rectangle. The clip is
  // written before "cm", so it is measured in page units and is not scaled with the image.
  e.canvas().DrawXObjectEx(10, 20, 100, 50, 0, 0, 60, 30, "Im0");
  EXPECT_EQ(e.Text(),
            "q\n0 0 60 30 re\nW\nn\n"
            "100.000000 0.000000 0.000000 50.000000 10.000000 20.000000 cm\n/Im0 Do\nQ\n");
  // Although the clip path was ended with "n", the new-path flag reads false once the draw is
  // finished.
  EXPECT_FALSE(TPdfCanvasTestAccess::FNewPath(e.canvas()));
  EXPECT_TRUE(QpdfCheck(SaveToFile(d.doc, dir, "xobject.pdf")));
}

TEST(CanvasXObjects, Errors) {
  PageDoc d;
  try {
    d.canvas().DrawXObject(0, 0, 1, 1, "Missing");
    ADD_FAILURE();
  } catch (const EPdfInvalidValue& e) {
    EXPECT_STREQ(e.what(), "DrawXObject: unknown Missing");
  }
  AddImage(d.doc, "Im0");
  // The image stays registered in the document, but its page loses the XObject resource
  // dictionary. That gives a different error from an unknown name, still with the DrawXObject
  // prefix although DrawXObjectEx was called.
  d.canvas().Page()->PdfDictionaryByName("Resources")->RemoveItem("XObject");
  try {
    d.canvas().DrawXObjectEx(0, 0, 1, 1, 0, 0, 1, 1, "Im0");
    ADD_FAILURE();
  } catch (const EPdfInvalidValue& e) {
    EXPECT_STREQ(e.what(), "DrawXObject: no XObject");
  }
  EXPECT_EQ(d.Text(), "");  // refused before anything was written
}

// A form's content names fonts by their short names. Drawing the form must add the fonts from its
// own Resources to the page's font list, without duplicating one already there.
TEST(CanvasXObjects, FormBringsItsFonts) {
  TempDir dir;
  PageDoc d;
  TPdfDocument& doc = d.doc;
  // Standard fonts are numbered in fours by family, so 4 is plain Helvetica and 8 plain Courier.
  // Added in this order to an empty document, they get the short names F0 and F1, which the form's
  // content and the checks below rely on.
  TPdfFont* f0 = doc.AddFont(
      std::make_unique<TPdfFontType1>(doc.Xref(), StandardFontName(4), StandardFontWidthArray(4)));
  TPdfFont* f1 = doc.AddFont(
      std::make_unique<TPdfFontType1>(doc.Xref(), StandardFontName(8), StandardFontWidthArray(8)));
  auto form = std::make_unique<TPdfXObject>(&doc, false);
  TPdfDictionary* a = form->Attributes();
  a->AddItem("Type", "XObject");
  a->AddItem("Subtype", "Form");
  a->AddItem("BBox", std::make_unique<TPdfArray>(nullptr, std::vector<int32_t>{0, 0, 100, 20}));
  auto resources = std::make_unique<TPdfDictionary>(doc.Xref());
  auto fonts = std::make_unique<TPdfDictionary>(doc.Xref());
  fonts->AddItem(f0->ShortCut(), f0->Data());
  fonts->AddItem(f1->ShortCut(), f1->Data());
  resources->AddItem("Font", std::move(fonts));
  a->AddItem("Resources", std::move(resources));
  form->Writer().Add("BT /F0 12 Tf 0 5 Td (Form text) Tj ET\n");
  doc.AddXObject("Fm0", std::move(form));
  // The page already lists F0 under its own entry; only F1 is added.
  static_cast<TPdfDictionary*>(d.canvas().Page()->GetResources("Font"))->AddItem("F0", f0->Data());
  d.canvas().DrawXObject(72, 700, 1, 1, "Fm0");
  // Two entries: the F0 placed by hand above and the F1 brought in by the form.
  EXPECT_EQ(TPdfCanvasTestAccess::FPageFontList(d.canvas())->ItemCount(), 2);
  EXPECT_EQ(TPdfCanvasTestAccess::FPageFontList(d.canvas())->ValueByName("F1"), f1->Data());
  const std::string path = SaveToFile(doc, dir, "form.pdf");
  EXPECT_TRUE(QpdfCheck(path));
  EXPECT_NE(PdfToText(path).find("Form text"), std::string::npos);
}

// Steps of the arc geometry, by kind: leading and trailing steps around n curves.
TEST(CanvasArcs, StepsByKind) {
  struct Case {
    int32_t kind;
    bool clockwise;
    std::vector<tcaRes> head, tail;
  };
  const Case cases[] = {
      {kArcKindArc, false, {caMoveto}, {}},
      {kArcKindArcTo, true, {caLine, caMoveto}, {caPosition}},
      {kArcKindPie, false, {caMoveto, caLine}, {caLine}},
      {kArcKindChord, false, {caMoveto}, {caLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    teaDrawArray steps;
    // A quarter of a 101 by 101 circle (radius 50) centred on (50, 50), from 3 o'clock
    // (y runs downwards) up to 12 o'clock, or clockwise down to 6 o'clock.
    ASSERT_TRUE(ArcDrawSteps(50, 50, 101, 101, 100, 50, 50, c.clockwise ? 100 : 0, c.clockwise,
                             c.kind, steps));
    // The error estimate first passes with two segments; the count is doubled once more.
    ASSERT_EQ(steps.size(), c.head.size() + 4 + c.tail.size());
    // The size assertion above makes this indexing valid. For a pie it is 2 + 4 + 1 = 7 steps: the
    // head at 0 and 1, the curves at 2 to 5, the tail at 6.
    for (size_t i = 0; i < c.head.size(); ++i) EXPECT_EQ(steps[i].res, c.head[i]);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(steps[c.head.size() + i].res, caCurve);
    for (size_t i = 0; i < c.tail.size(); ++i)
      EXPECT_EQ(steps[c.head.size() + 4 + i].res, c.tail[i]);
    // Every curve ends on the circle.
    for (const teaDrawtype& s : steps) {
      if (s.res != caCurve) continue;
      // The third point of a curve step is its end point; the first two are control points and
      // need not lie on the circle.
      EXPECT_NEAR(std::hypot(s.pts[2].X - 50, s.pts[2].Y - 50), 50, 1e-3);
    }
  }
  teaDrawArray steps;
  // A pie: from the centre to the arc start, the curves, back to the centre.
  ArcDrawSteps(50, 50, 101, 101, 100, 50, 50, 0, false, kArcKindPie, steps);
  EXPECT_FLOAT_EQ(steps.front().pts[0].X, 50);
  EXPECT_FLOAT_EQ(steps.back().pts[0].Y, 50);
  // Equal start and end draw the whole ellipse: more curves, ending where they began.
  ASSERT_TRUE(ArcDrawSteps(50, 50, 101, 61, 100, 50, 100, 50, false, kArcKindArc, steps));
  // One move and at least four curves.
  EXPECT_GE(steps.size(), 5u);
  // The same array served the pie before. Its first step now holds the start of this arc, not the
  // pie's centre, so a call replaces the old steps instead of appending to them.
  EXPECT_NEAR(steps.back().pts[2].X, steps.front().pts[0].X, 1e-3);
  EXPECT_NEAR(steps.back().pts[2].Y, steps.front().pts[0].Y, 1e-3);
  // A box without inside: nothing.
  EXPECT_FALSE(ArcDrawSteps(0, 0, 1, 50, 5, 0, 0, 5, true, kArcKindArc, steps));
}

TEST(CanvasOperators, CmykIsRgbInPdfA1) {
  // PDF/A-1's output intent is RGB: the ink's colour on white, in RGB.
  TPdfDocument doc(false, 0, /*APDFA1=*/true);
  doc.AddPage();
  TPdfCanvas& c = *doc.Canvas();
  // Only the text added after this point is compared, so whatever the stream already holds does
  // not matter.
  const std::string before = StreamText(c);
  c.SetCMYKFillColor(0, 100, 50, 0);
  c.SetCMYKStrokeColor(25, 0, 0, 100);
  // Each component is (1 - ink) * (1 - black): red 0.8 * 0.5 = 0.4, green 0.6 * 0.5 = 0.3, blue
  // 0.4 * 0.5 = 0.2. Full black, as in the stroke colour before, gives 0 in all three whatever the
  // other inks are.
  c.SetCMYKFillColor(20, 40, 60, 50);
  EXPECT_EQ(StreamText(c).substr(before.size()), "1 0 0.5 rg\n0 0 0 RG\n0.4 0.3 0.2 rg\n");
}

TEST(CanvasShapes, PageWithShapesPassesQpdf) {
  TempDir dir;
  PageDoc d;
  TPdfCanvas& c = d.canvas();
  c.GSave();
  c.SetCMYKFillColor(0, 100, 50, 0);
  c.Ellipse(100, 500, 200, 100);
  // Needed because Ellipse leaves its path open, and FillStroke writes "B", which does not close
  // it.
  c.Closepath();
  c.FillStroke();
  c.SetDash({3, 2}, 0);
  c.SetLineCap(lcRound_End);
  c.SetLineJoin(ljBevelJoin);
  c.RoundRect(100, 300, 400, 400, 30, 30);
  c.Stroke();
  c.Rectangle(50, 50, 100, 100);
  c.Clip();
  // A clip takes effect only with the path-painting operator after it. "n" ends the path without
  // painting, so the rectangle clips but is not drawn.
  c.NewPath();
  c.SetRGBFillColor(0x00FF00);
  // Covers 0 to 120 both ways, but the clip starts at 50, so only the square from 50 to 120 is
  // painted.
  c.Rectangle(0, 0, 120, 120);
  c.Fill();
  // Balances the GSave at the top, which also ends the clip and the colour and dash settings made
  // since.
  c.GRestore();
  EXPECT_TRUE(QpdfCheck(SaveToFile(d.doc, dir, "shapes.pdf")));
}

}  // namespace
}  // namespace quillet::test
