/*
 * Builds optional content groups (PDF layers) and checks them at three levels: the OCProperties
 * dictionary in the document root, the marked-content operators in the page's content stream, and
 * the pixels of a rendered page. Creating a group registers it in the group list and, depending on
 * its parent and visibility, in the Order and OFF lists. The canvas then names a group through an
 * entry in the page's resources. Optional content must be switched on before pages are added,
 * because switching it on drops the existing ones.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "navtestutil.h"
#include "pdf/canvas/pdfcanvas.h"

namespace quillet::test {
namespace {

std::string Ref(const TPdfObject* o) { return std::to_string(o->ObjectNumber()) + " 0 R"; }

std::string OCProperties(TPdfDocument& doc) {
  return Written(doc, doc.Root()->Data()->ValueByName("OCProperties"));
}

// Needs a current page: Contents() is null without one, and this call would dereference it.
std::string ContentOf(TPdfDocument& doc) {
  return doc.Canvas()->Contents()->Writer().ToPDFString();
}

TEST(OptionalContent, NothingWhenSwitchedOff) {
  TPdfDocument doc;
  doc.AddPage();
  EXPECT_EQ(doc.CreateOptionalContentGroup(nullptr, u"A", true), nullptr);
  doc.CreateOptionalContentRadioGroup({nullptr});
  doc.Canvas()->BeginMarkedContent(nullptr);
  doc.Canvas()->EndMarkedContent();
  EXPECT_EQ(ContentOf(doc), "");
  EXPECT_EQ(doc.Root()->Data()->ValueByName("OCProperties"), nullptr);
  // An empty document has 4 cross-reference entries and the page adds two, so 6 shows that the
  // calls above registered no object.
  EXPECT_EQ(doc.Xref()->ItemCount(), 6);
}

TEST(OptionalContent, SwitchingOnStartsAfresh) {
  TPdfDocument doc;
  doc.AddPage();
  doc.SetUseOptionalContent(true);
  EXPECT_TRUE(doc.RawPages().empty());
  EXPECT_EQ(doc.Canvas()->Contents(), nullptr);
  // Without a page the marked-content calls write nothing and raise nothing.
  doc.Canvas()->BeginMarkedContent(doc.CreateOptionalContentGroup(nullptr, u"A", true));
  doc.Canvas()->EndMarkedContent();
}

TEST(OptionalContent, OrderNestsChildrenAfterTheirParent) {
  TPdfDocument doc;
  doc.SetUseOptionalContent(true);
  TPdfOptionalContentGroup* a = doc.CreateOptionalContentGroup(nullptr, u"A", true);
  TPdfOptionalContentGroup* b = doc.CreateOptionalContentGroup(a, u"B", true);
  TPdfOptionalContentGroup* c = doc.CreateOptionalContentGroup(a, u"C", true);
  TPdfOptionalContentGroup* d = doc.CreateOptionalContentGroup(nullptr, u"D", true);
  // OCGs is a flat list in creation order, whatever the nesting; only Order reflects the parents.
  const std::string ocgs = "/OCGs[" + Ref(a) + " " + Ref(b) + " " + Ref(c) + " " + Ref(d) + "]";
  EXPECT_EQ(OCProperties(doc), "<</D<</BaseState/ON/OFF[]/Order[" + Ref(a) + "[" + Ref(b) + " " +
                                   Ref(c) + "] " + Ref(d) + "]/ListMode/AllPages/RBGroups[]>>" +
                                   ocgs + ">>");
  // Where a group is used it writes just its reference. The dictionary itself comes from
  // WriteBody.
  EXPECT_EQ(Written(doc, a), Ref(a));
  TMemoryStream m;
  TPdfWrite w(&doc, &m);
  a->WriteBody(w);
  EXPECT_EQ(w.ToPDFString(), "<</Type/OCG/Name(A)>>");

  // Deeper levels: the parent is searched in the nested lists too.
  TPdfOptionalContentGroup* e = doc.CreateOptionalContentGroup(b, u"E", true);
  TPdfOptionalContentGroup* f = doc.CreateOptionalContentGroup(d, u"F", true);
  TPdfOptionalContentGroup* g = doc.CreateOptionalContentGroup(e, u"G", true);
  TPdfDictionary* config =
      doc.Root()->Data()->PdfDictionaryByName("OCProperties")->PdfDictionaryByName("D");
  // A child list directly follows its parent's reference. B therefore gets its list [E[G]]
  // inserted before C, and D, which had no children so far, gets a new list holding F.
  EXPECT_EQ(Written(doc, config->ValueByName("Order")), "[" + Ref(a) + "[" + Ref(b) + "[" + Ref(e) +
                                                            "[" + Ref(g) + "]] " + Ref(c) + "] " +
                                                            Ref(d) + "[" + Ref(f) + "]]");
}

TEST(OptionalContent, HiddenGroupsAndForeignParents) {
  TPdfDocument other;
  other.SetUseOptionalContent(true);
  TPdfOptionalContentGroup* foreign = other.CreateOptionalContentGroup(nullptr, u"X", true);

  TPdfDocument doc;
  doc.SetUseOptionalContent(true);
  TPdfOptionalContentGroup* hidden = doc.CreateOptionalContentGroup(nullptr, u"Hidden", false);
  // The parent belongs to another document and isn't found in this one's Order. The group is still
  // created and listed in OCGs and OFF, but it gets no place in Order.
  TPdfOptionalContentGroup* orphan = doc.CreateOptionalContentGroup(foreign, u"Orphan", false);
  TPdfOptionalContentGroup* greek = doc.CreateOptionalContentGroup(nullptr, u"\u039B", true);
  EXPECT_EQ(OCProperties(doc), "<</D<</BaseState/ON/OFF[" + Ref(hidden) + " " + Ref(orphan) +
                                   "]/Order[" + Ref(hidden) + " " + Ref(greek) +
                                   "]/ListMode/AllPages/RBGroups[]>>/OCGs[" + Ref(hidden) + " " +
                                   Ref(orphan) + " " + Ref(greek) + "]>>");
  doc.AddPage();
  const std::string file = SaveToBytes(doc);
  EXPECT_TRUE(QpdfCheckBytes(file));
  doc.NewDoc();
  doc.SetGeneratePDF15File(false);  // dictionaries in the clear
  // Optional content stays switched on across NewDoc, so this returns a group without another
  // SetUseOptionalContent call. The non-ASCII name is written as UTF-16 with a byte-order mark,
  // here FEFF039B in hex.
  TPdfOptionalContentGroup* g2 = doc.CreateOptionalContentGroup(nullptr, u"\u039B", true);
  doc.AddPage();
  EXPECT_EQ(ObjectBody(SaveToBytes(doc), g2->ObjectNumber()), "<</Type/OCG/Name<FEFF039B>>>");
}

TEST(OptionalContent, RadioGroups) {
  TPdfDocument doc;
  doc.SetUseOptionalContent(true);
  TPdfOptionalContentGroup* a = doc.CreateOptionalContentGroup(nullptr, u"A", true);
  TPdfOptionalContentGroup* b = doc.CreateOptionalContentGroup(nullptr, u"B", false);
  TPdfOptionalContentGroup* c = doc.CreateOptionalContentGroup(nullptr, u"C", false);
  // An empty list, or one with nothing but null pointers, adds no radio group. In a mixed list the
  // nulls are dropped, so {nullptr, c, nullptr} further down becomes a group of C alone.
  doc.CreateOptionalContentRadioGroup({});
  doc.CreateOptionalContentRadioGroup({nullptr, nullptr});
  TPdfDictionary* config =
      doc.Root()->Data()->PdfDictionaryByName("OCProperties")->PdfDictionaryByName("D");
  EXPECT_EQ(Written(doc, config->ValueByName("RBGroups")), "[]");
  doc.CreateOptionalContentRadioGroup({a, b});
  doc.CreateOptionalContentRadioGroup({nullptr, c, nullptr});
  EXPECT_EQ(Written(doc, config->ValueByName("RBGroups")),
            "[[" + Ref(a) + " " + Ref(b) + "][" + Ref(c) + "]]");
  doc.AddPage();
  EXPECT_TRUE(QpdfCheckBytes(SaveToBytes(doc)));

  // Without the configuration's list nothing is added.
  TPdfDocument bare;
  bare.SetUseOptionalContent(true);
  TPdfOptionalContentGroup* x = bare.CreateOptionalContentGroup(nullptr, u"X", true);
  // Removing the list from the configuration makes the next call do nothing: RBGroups is not
  // created again.
  bare.Root()
      ->Data()
      ->PdfDictionaryByName("OCProperties")
      ->PdfDictionaryByName("D")
      ->RemoveItem("RBGroups");
  bare.CreateOptionalContentRadioGroup({x});
  EXPECT_EQ(OCProperties(bare), "<</D<</BaseState/ON/OFF[]/Order[" + Ref(x) +
                                    "]/ListMode/AllPages>>/OCGs[" + Ref(x) + "]>>");
}

TEST(OptionalContent, MarkedContentSections) {
  TPdfDocument doc;
  doc.SetUseOptionalContent(true);
  TPdfPage* page = doc.AddPage();
  TPdfOptionalContentGroup* a = doc.CreateOptionalContentGroup(nullptr, u"A", true);
  TPdfOptionalContentGroup* b = doc.CreateOptionalContentGroup(a, u"B", true);
  TPdfCanvas* canvas = doc.Canvas();
  canvas->BeginMarkedContent(a);
  canvas->BeginMarkedContent(b);  // nested
  canvas->EndMarkedContent();
  canvas->EndMarkedContent();
  canvas->BeginMarkedContent(a);  // again: one resource entry
  canvas->EndMarkedContent();
  // With optional content on, a null group still opens a section, written as BMC without a
  // property name. That keeps the EndMarkedContent below balanced.
  canvas->BeginMarkedContent(nullptr);
  canvas->EndMarkedContent();
  const std::string na = "oc" + std::to_string(a->ObjectNumber());
  const std::string nb = "oc" + std::to_string(b->ObjectNumber());
  EXPECT_EQ(ContentOf(doc), "/OC /" + na + " BDC\n/OC /" + nb + " BDC\nEMC\nEMC\n/OC /" + na +
                                " BDC\nEMC\n/OC BMC\nEMC\n");
  // A group used again keeps one entry (moved to the end).
  TPdfDictionary* resources = page->PdfDictionaryByName("Resources");
  EXPECT_EQ(Written(doc, resources->ValueByName("Properties")),
            "<</" + nb + " " + Ref(b) + "/" + na + " " + Ref(a) + ">>");

  // A group of another document has no object here to name.
  TPdfDocument other;
  other.SetUseOptionalContent(true);
  TPdfOptionalContentGroup* foreign = nullptr;
  // Three groups bring the last one to the same object number as a, which comes after the page's
  // two objects. The refusal therefore can't rest on the number alone; it has to tell which object
  // holds it.
  for (int i = 0; i < 3; ++i) foreign = other.CreateOptionalContentGroup(nullptr, u"X", true);
  ExpectRaise<EPdfInvalidValue>([&] { canvas->BeginMarkedContent(foreign); }, "BeginMarkedContent");
  // This group uses the right cross-reference table but was constructed directly instead of
  // through CreateOptionalContentGroup, and it is refused as well.
  TPdfOptionalContentGroup loose(doc.Xref());
  ExpectRaise<EPdfInvalidValue>([&] { canvas->BeginMarkedContent(&loose); }, "BeginMarkedContent");
}

// The colour of a pixel of a binary PPM (P6, maxval 255) file.
std::array<int, 3> PixelAt(const std::string& ppm, int x, int y) {
  int w = 0, h = 0, maxval = 0, consumed = 0;
  // %n stores the number of characters read but doesn't count as a conversion, so a full header
  // yields 3. A bad header or a position beyond the image gives -1 for each colour, which matches
  // no real pixel.
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &consumed) != 3 || x >= w ||
      y >= h)
    return {-1, -1, -1};
  // One whitespace character separates the header from the pixels, hence consumed + 1. For "P6 2 2
  // 255", 10 characters long, the data starts at 11 and pixel (1, 1) lies at 11 + 3 * (1 * 2 + 1)
  // = 20.
  const size_t at = static_cast<size_t>(consumed + 1) + 3 * (static_cast<size_t>(y) * w + x);
  if (at + 3 > ppm.size()) return {-1, -1, -1};
  // The casts keep bytes above 127 positive; with a signed char, 255 would come out as -1.
  return {static_cast<unsigned char>(ppm[at]), static_cast<unsigned char>(ppm[at + 1]),
          static_cast<unsigned char>(ppm[at + 2])};
}

TEST(OptionalContent, PageMarkedForTwoGroupsRenders) {
  TPdfDocument doc;
  doc.SetUseOptionalContent(true);
  doc.AddPage();
  TPdfOptionalContentGroup* shown = doc.CreateOptionalContentGroup(nullptr, u"Shown", true);
  TPdfOptionalContentGroup* hidden = doc.CreateOptionalContentGroup(nullptr, u"Hidden", false);
  TPdfCanvas* canvas = doc.Canvas();
  // This is the writer the canvas itself uses, so the raw drawing operators land between the BDC
  // and EMC that surround them.
  TPdfWrite& W = canvas->Contents()->Writer();
  canvas->BeginMarkedContent(shown);
  W.Add("0 0 1 rg 100 100 50 50 re f\n");
  canvas->EndMarkedContent();
  canvas->BeginMarkedContent(hidden);
  W.Add("1 0 0 rg 200 100 50 50 re f\n");
  canvas->EndMarkedContent();
  W.Add("0 1 0 rg 300 100 50 50 re f\n");  // outside any group
  TempDir dir;
  const std::string path = WriteTempFile(dir, "layers.pdf", SaveToBytes(doc));
  ASSERT_TRUE(QpdfCheck(path));
  std::string out;
  ASSERT_EQ(
      RunCommand("pdftoppm -r 36 " + ShellQuote(path) + " " + ShellQuote(dir.File("page")), &out),
      0)
      << out;
  const std::string ppm = ReadFile(dir.File("page-1.ppm"));
  // 36 dpi: half a point per pixel, y from the top of the 842-point page.
  const int y = (842 - 125) / 2;
  EXPECT_EQ(PixelAt(ppm, 125 / 2, y), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(PixelAt(ppm, 225 / 2, y), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(PixelAt(ppm, 325 / 2, y), (std::array<int, 3>{0, 255, 0}));
}

}  // namespace
}  // namespace quillet::test
