/*
 * Creates destinations in small documents and checks the coordinates they hold and the PDF array
 * they write. A destination takes the document's current page when it is made, so a page has to be
 * added first. GetValue then picks the coordinates the chosen type needs, and Written turns that
 * array into text to compare. The document owns what CreateDestination returns, including a
 * reference object attached to it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "navtestutil.h"
#include "pdf/canvas/pdfcanvas.h"
#include "pdf/navigation/pdfdestination.h"
#include "tests/support/pdfdocumenttestaccess.h"

namespace quillet::test {
namespace {

TEST(Destination, StartsAsXyzOnTheCurrentPage) {
  TPdfDocument doc;
  doc.AddPage();
  TPdfPage* second = doc.AddPage();
  const size_t owned = TPdfDocumentTestAccess::Kept(doc).size();
  TPdfDestination* d = doc.CreateDestination();
  EXPECT_EQ(TPdfDocumentTestAccess::Kept(doc).size(), owned + 1);  // freed with the document
  EXPECT_EQ(d->Page(), second);
  EXPECT_EQ(d->Doc(), &doc);
  EXPECT_EQ(d->DestinationType(), dtXYZ);
  EXPECT_FLOAT_EQ(d->Zoom(), 1.0f);
  EXPECT_EQ(d->Left(), 0);
  EXPECT_EQ(d->Bottom(), 0);
  // The second page is object 6 because the first one is object 4 and each page uses up two object
  // numbers.
  EXPECT_EQ(Written(doc, d->GetValue().get()), "[6 0 R/XYZ 0 0 1]");
}

TEST(Destination, RefusedWithoutDocumentOrPage) {
  TPdfDocument doc;
  ExpectRaise<EPdfInvalidOperation>([] { TPdfDestination d(nullptr); }, "TPdfDestination");
  const size_t owned = TPdfDocumentTestAccess::Kept(doc).size();
  ExpectRaise<EPdfInvalidOperation>([&] { doc.CreateDestination(); }, "GetPage");
  EXPECT_EQ(TPdfDocumentTestAccess::Kept(doc).size(), owned);
}

// Negative coordinates collapse to the single marker -1, so -5 and -100 can't be told apart
// afterwards, while 7 and 12 are kept as given.
TEST(Destination, NegativeCoordinatesAreStoredAsMinusOne) {
  TPdfDocument doc;
  doc.AddPage();
  TPdfDestination* d = doc.CreateDestination();
  d->SetTop(-5);
  d->SetLeft(7);
  d->SetRight(-100);
  d->SetBottom(12);
  EXPECT_EQ(d->Top(), -1);
  EXPECT_EQ(d->Left(), 7);
  EXPECT_EQ(d->Right(), -1);
  EXPECT_EQ(d->Bottom(), 12);
  d->SetLeft(-1);
  EXPECT_EQ(d->Left(), -1);
}

TEST(Destination, ZoomLimits) {
  struct Case {
    float value;
    const char* error;  // none: accepted
  };
  const std::vector<Case> cases = {
      {10.0f, nullptr},   {0.0f, nullptr},   {1.0f, nullptr},
      {10.5f, "Zoom>10"}, {-0.1f, "Zoom<0"}, {1000.0f, "Zoom>10"},
  };
  for (const Case& c : cases) {
    TPdfDocument doc;
    doc.AddPage();
    TPdfDestination* d = doc.CreateDestination();
    // 2.5 is none of the tested values, so an accepted value shows as a change and a refused one
    // leaves 2.5 in place. Both ends of the range, 0 and 10, are accepted.
    d->SetZoom(2.5f);
    if (c.error) {
      ExpectRaise<EPdfInvalidValue>([&] { d->SetZoom(c.value); }, c.error);
      EXPECT_FLOAT_EQ(d->Zoom(), 2.5f) << c.value;
    } else {
      d->SetZoom(c.value);
      EXPECT_FLOAT_EQ(d->Zoom(), c.value);
    }
  }
}

TEST(Destination, ArrayOfEveryType) {
  struct Case {
    TPdfDestinationType type;
    int32_t left, top, right, bottom;
    std::string expected;  // after the page reference
  };
  const std::vector<Case> cases = {
      {dtXYZ, 10, 700, 30, 40, "/XYZ 10 700 0.5"},
      {dtFit, 10, 700, 30, 40, "/Fit"},
      {dtFitB, 10, 700, 30, 40, "/FitB"},
      {dtFitH, 10, 700, 30, 40, "/FitH 700"},
      {dtFitBH, 10, 700, 30, 40, "/FitBH 700"},
      {dtFitV, 10, 700, 30, 40, "/FitV 10"},
      {dtFitBV, 10, 700, 30, 40, "/FitBV 10"},
      // Left, Bottom, Right, Top; unset (negative) Right and Top are left open.
      {dtFitR, 10, 700, 30, 40, "/FitR 10 40 30 700"},
      {dtFitR, 10, 700, -1, 40, "/FitR 10 40 null 700"},
      {dtFitR, 10, -1, 30, 40, "/FitR 10 40 30 null"},
      {dtFitR, 10, 700, 30, -1, "/FitR 10 -1 30 700"},
      {dtFitR, -1, 700, 30, 40, "/FitR -1 40 30 700"},
  };
  for (const Case& c : cases) {
    TPdfDocument doc;
    doc.AddPage();
    TPdfDestination* d = doc.CreateDestination();
    d->SetDestinationType(c.type);
    d->SetLeft(c.left);
    d->SetTop(c.top);
    d->SetRight(c.right);
    d->SetBottom(c.bottom);
    // Zoom and all four coordinates are set for each type, so the text shows which of them a type
    // uses: dtFitH writes only the top, dtFitV only the left, and the zoom appears only with
    // dtXYZ.
    d->SetZoom(0.5f);
    EXPECT_EQ(Written(doc, d->GetValue().get()), "[4 0 R" + c.expected + "]") << c.expected;
  }
}

TEST(Destination, BookmarkStyleArrayHasFiveElements) {
  TPdfDocument doc;
  doc.AddPage();
  TPdfDestination* d = doc.CreateDestination();
  d->SetZoom(0);
  d->SetTop(700);
  auto a = d->GetValue();
  ASSERT_EQ(a->ItemCount(), 5);
  // The list holds a virtual object in the page's place, while Items(0) resolves to the page
  // itself. Top is element 3 and zoom element 4, which stays a real even when it is 0.
  EXPECT_EQ(a->List()[0]->ObjectType(), otVirtualObject);
  EXPECT_EQ(a->Items(0), doc.Canvas()->Page());
  EXPECT_NE(dynamic_cast<TPdfNumber*>(a->Items(3)), nullptr);
  EXPECT_NE(dynamic_cast<TPdfReal*>(a->Items(4)), nullptr);
}

TEST(Destination, PageSizeFromTheMediaBoxOrTheDefault) {
  TPdfDocument doc;
  doc.SetDefaultPaperSize(psLetter);
  TPdfPage* page = doc.AddPage();
  page->SetPageWidth(300);
  TPdfDestination* d = doc.CreateDestination();
  EXPECT_EQ(d->PageWidth(), 300);
  EXPECT_EQ(d->PageHeight(), 792);
  doc.SetDefaultPaperSize(psA5);
  // Until here the page's own box decides: the changed width 300 with Letter's height 792. Once
  // the box is gone, the default paper size at the time of the call applies, so A5 gives 419 by
  // 595.
  page->RemoveItem("MediaBox");
  EXPECT_EQ(d->PageWidth(), 419);
  EXPECT_EQ(d->PageHeight(), 595);
}

// Flags its own destruction, to see that attachments live as long as their holder.
class TFlag : public TPdfPersistent {
 public:
  explicit TFlag(bool* gone) : gone_(gone) {}
  ~TFlag() override { *gone_ = true; }

 private:
  // Not owned. It points to a local variable of the test, which has to outlive the document
  // because the destructor writes through it.
  bool* gone_;
};

TEST(Destination, ReferencesAreFreedWithTheDocument) {
  bool destGone = false, entryGone = false;
  {
    TPdfDocument doc(true);
    doc.AddPage();
    TPdfDestination* d = doc.CreateDestination();
    d->SetReference(std::make_unique<TFlag>(&destGone));
    doc.CreateOutline(u"x", 1, 10)->SetReference(std::make_unique<TFlag>(&entryGone));
    EXPECT_NE(d->Reference(), nullptr);
    EXPECT_FALSE(destGone || entryGone);
  }
  EXPECT_TRUE(destGone);
  EXPECT_TRUE(entryGone);
}

}  // namespace
}  // namespace quillet::test
