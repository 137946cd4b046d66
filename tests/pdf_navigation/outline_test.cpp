/*
 * Checks that outlines, bookmarks, links and annotations are built correctly in memory and survive
 * into the written PDF. Most tests build a small document, look at the returned objects or at the
 * document's internals through the test access class, and where the file matters, save it, let
 * qpdf check it and compare a text view of its JSON. Order matters throughout: outline entries are
 * placed relative to those made before them, positions refer to the page current at the call, and
 * links may name bookmarks that come later. The last tests share one navigation builder and its
 * expected views, so that several ways of saving can be held to the same result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "navtestutil.h"
#include "pdf/canvas/pdfcanvas.h"
#include "pdf/navigation/pdfdestination.h"
#include "tests/support/pdfdocumenttestaccess.h"

namespace quillet::test {
namespace {

// The tree below an entry as "Title(children) Title ...", read from the links in memory.
std::string Shape(const TPdfOutlineEntry* e) {
  // The entry passed in is not printed, only what lies below it, so the document's root can be
  // given directly. Recursion happens just for children that have children themselves; a leaf
  // therefore gets no empty parentheses.
  std::string s;
  for (const TPdfOutlineEntry* c = e->First(); c; c = c->Next()) {
    if (!s.empty()) s += ' ';
    s += Utf16ToUtf8(c->Title());
    if (c->First()) s += "(" + Shape(c) + ")";
  }
  return s;
}

// A new entry goes under the latest preceding entry of a lower level, or under the root if there
// is none. With {1, 3, 2}, C of level 2 cannot go under B of level 3, so it lands under A as B's
// sibling although their levels differ. Skipped levels create no filler entries: in {1, 2, 3, 2,
// 4, 1}, E of level 4 sits directly under D of level 2.
TEST(Outline, LevelsPlaceEntriesUnderTheNearestLowerLevel) {
  struct Case {
    std::vector<int32_t> levels;
    std::string shape;
  };
  const std::vector<Case> cases = {
      {{1, 2, 2, 1, 3}, "A(B C) D(E)"},
      {{1, 3, 2}, "A(B C)"},
      {{2, 1}, "A B"},
      {{1, 2, 3, 1}, "A(B(C)) D"},
      {{1, 2, 3, 2, 4, 1}, "A(B(C) D(E)) F"},
      {{0, 0}, "A B"},
      {{3, 2, 1}, "A B C"},
  };
  for (const Case& c : cases) {
    TPdfDocument doc(true);
    doc.AddPage();
    std::u16string title = u"A";
    for (const int32_t level : c.levels) {
      TPdfOutlineEntry* e = doc.CreateOutline(title, level, 100);
      // Must stop the test here, as the next line dereferences the entry.
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->Level(), level);
      // Titles run A, B, C in order of creation, so a letter in the expected shape tells which
      // level of the case it stands for.
      ++title[0];
    }
    EXPECT_EQ(Shape(doc.OutlineRoot()), c.shape) << c.shape;
    // The root counts entries at all depths: {1, 2, 3, 1} gives 4, though only A and D are its
    // direct children.
    EXPECT_EQ(doc.OutlineRoot()->Count(), static_cast<int32_t>(c.levels.size()));
  }
}

// The tree is A(B C) D. The links are checked in both directions, because an insertion that sets
// Next but forgets Prev, or leaves the parent's Last behind, would still give the right forward
// listing in Shape.
TEST(Outline, SiblingAndParentLinks) {
  TPdfDocument doc(true);
  doc.AddPage();
  TPdfOutlineEntry* a = doc.CreateOutline(u"A", 1, 10);
  TPdfOutlineEntry* b = doc.CreateOutline(u"B", 2, 10);
  TPdfOutlineEntry* c = doc.CreateOutline(u"C", 2, 10);
  TPdfOutlineEntry* d = doc.CreateOutline(u"D", 1, 10);
  EXPECT_EQ(a->Parent(), doc.OutlineRoot());
  EXPECT_EQ(b->Parent(), a);
  EXPECT_EQ(a->First(), b);
  EXPECT_EQ(a->Last(), c);
  EXPECT_EQ(b->Next(), c);
  EXPECT_EQ(c->Prev(), b);
  EXPECT_EQ(a->Next(), d);
  EXPECT_EQ(d->Prev(), a);
  EXPECT_EQ(doc.OutlineRoot()->Last(), d);
  EXPECT_EQ(a->Count(), 2);
  EXPECT_EQ(d->Count(), 0);
  EXPECT_EQ(a->Doc(), &doc);
}

// Without the constructor's true argument the document keeps no outline tree: a request for an
// entry yields null instead of raising, and the catalog gets no Outlines key. Callers must
// therefore check the result before using it.
TEST(Outline, NothingWithoutOutlines) {
  TPdfDocument doc;
  doc.AddPage();
  EXPECT_EQ(doc.CreateOutline(u"A", 1, 700), nullptr);
  EXPECT_EQ(TPdfDocumentTestAccess::LastOutline(doc), nullptr);
  EXPECT_EQ(doc.Root()->Data()->ValueByName("Outlines"), nullptr);
  TempDir dir;
  const std::string path = WriteTempFile(dir, "none.pdf", SaveToBytes(doc));
  EXPECT_TRUE(QpdfCheck(path));
  EXPECT_EQ(QpdfJsonView(path, "outlines"), "no outlines\n");
}

TEST(Outline, CountsOfClosedAndOpenedEntries) {
  for (const bool opened : {false, true}) {
    TPdfDocument doc(true);
    doc.AddPage();
    // Levels 1, 2, 3, 2, 1 make the tree A(B(C) D) E, so A has three descendants but only two
    // children.
    TPdfOutlineEntry* a = doc.CreateOutline(u"A", 1, 700);
    doc.CreateOutline(u"B", 2, 600);
    doc.CreateOutline(u"C", 3, 500);
    doc.CreateOutline(u"D", 2, 400);
    doc.CreateOutline(u"E", 1, 300);
    a->SetOpened(opened);
    const std::string file = SaveToBytes(doc);
    EXPECT_TRUE(QpdfCheckBytes(file));
    // The sign carries the open state and the size is the number of all descendants: B, C and D
    // give 3 when A is opened and -3 when closed. C counts although B was never opened.
    EXPECT_EQ(a->Data()->PdfNumberByName("Count")->Value(), opened ? 3 : -3);
    // The root's number stays 5 in both rounds, so closing A does not take its descendants out of
    // the total.
    EXPECT_EQ(doc.OutlineRoot()->Data()->PdfNumberByName("Count")->Value(), 5);
  }
}

TEST(Outline, EntryWithoutPositionOrPage) {
  TPdfDocument doc(true);
  // No page yet: an entry without destination is fine, one with a position is refused and
  // leaves the tree and its counts as they were.
  TPdfOutlineEntry* a = doc.CreateOutline(u"A", 1, -1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Dest(), nullptr);
  // Taken before the refused call, to show that a failure leaves no half-made object in the
  // cross-reference table.
  const int32_t objects = doc.Xref()->ItemCount();
  ExpectRaise<EPdfInvalidOperation>([&] { doc.CreateOutline(u"B", 2, 0); },
                                    "TPdfDocument.Document is null");
  EXPECT_EQ(doc.Xref()->ItemCount(), objects);
  EXPECT_EQ(a->Count(), 0);
  EXPECT_EQ(doc.OutlineRoot()->Count(), 1);
  EXPECT_EQ(a->First(), nullptr);
  // The last entry must still be A, since the next one is placed relative to it: B of level 2
  // below has to become A's child.
  EXPECT_EQ(TPdfDocumentTestAccess::LastOutline(doc), a);

  doc.AddPage();
  doc.CreateOutline(u"B", 2, 0);  // 0 is a position
  EXPECT_NE(a->First()->Dest(), nullptr);
  const std::string file = SaveToBytes(doc);
  EXPECT_TRUE(QpdfCheckBytes(file));
  EXPECT_EQ(a->Data()->ValueByName("Dest"), nullptr);
  // The numbers after XYZ are left, top and zoom. A top of 0 gives a real destination, unlike the
  // negative position that left A without a Dest key.
  EXPECT_EQ(Written(doc, a->First()->Data()->ValueByName("Dest")), "[6 0 R/XYZ 0 0 0]");
}

TEST(Outline, RefusedWithoutParentOrWithAnUnusablePosition) {
  ExpectRaise<EPdfInvalidValue>([] { TPdfOutlineEntry::Create(nullptr, 10); }, "CreateEntry");
  TPdfDocument doc(true);
  doc.AddPage();
  ExpectRaise<EPdfInvalidValue>(
      [&] { doc.CreateOutline(u"A", 1, std::numeric_limits<float>::quiet_NaN()); },
      "CreateOutline");
  // The NaN position has to be refused before the entry is linked in, or the root would already
  // count it.
  EXPECT_EQ(doc.OutlineRoot()->Count(), 0);
  // Out-of-range positions saturate; fractions are cut towards zero.
  EXPECT_EQ(doc.CreateOutline(u"B", 1, 1e20f)->Dest()->Top(), 2147483647);
  // The saturated value is still negative, and a negative position means no destination.
  EXPECT_EQ(doc.CreateOutline(u"C", 1, -1e20f)->Dest(), nullptr);
  EXPECT_EQ(doc.CreateOutline(u"D", 1, 99.9f)->Dest()->Top(), 99);
  // The cut comes before the test for a negative value: -0.9 becomes 0, which is a valid position,
  // so this entry does get a destination.
  EXPECT_EQ(doc.CreateOutline(u"E", 1, -0.9f)->Dest()->Top(), 0);
}

TEST(Outline, NewDocStartsAnEmptyTree) {
  TPdfDocument doc(true);
  doc.AddPage();
  doc.CreateOutline(u"A", 1, 10);
  doc.CreateBookMark(10, "mark");
  doc.NewDoc();
  EXPECT_EQ(TPdfDocumentTestAccess::LastOutline(doc), nullptr);
  doc.AddPage();
  // Level 5 exposes a leftover: had the old A of level 1 still been remembered as the last entry,
  // B would be placed under it instead of under the new root.
  TPdfOutlineEntry* b = doc.CreateOutline(u"B", 5, 10);
  EXPECT_EQ(b->Parent(), doc.OutlineRoot());
  doc.CreateBookMark(20, "mark");  // the name is free again
  EXPECT_TRUE(QpdfCheckBytes(SaveToBytes(doc)));
}

// A bookmark needs a page, a name that is neither empty nor taken, and a top that is a number.
// Each refusal must leave the object count, the kept objects and the bookmark list untouched, and
// the first "a" must keep its top of 10 after the attempt with 20.
TEST(Bookmark, Refusals) {
  TPdfDocument doc;
  ExpectRaise<EPdfInvalidOperation>([&] { doc.CreateBookMark(10, "a"); },
                                    "TPdfDocument.Document is null");
  doc.AddPage();
  doc.CreateBookMark(10, "a");
  const int32_t objects = doc.Xref()->ItemCount();
  const size_t owned = TPdfDocumentTestAccess::Kept(doc).size();
  ExpectRaise<EPdfInvalidValue>([&] { doc.CreateBookMark(20, "a"); },
                                "Duplicated or void bookmark name \"a\"");
  ExpectRaise<EPdfInvalidValue>([&] { doc.CreateBookMark(20, ""); },
                                "Duplicated or void bookmark name \"\"");
  ExpectRaise<EPdfInvalidValue>(
      [&] { doc.CreateBookMark(std::numeric_limits<float>::quiet_NaN(), "b"); }, "CreateBookMark");
  EXPECT_EQ(doc.Xref()->ItemCount(), objects);
  EXPECT_EQ(TPdfDocumentTestAccess::Kept(doc).size(), owned);
  ASSERT_EQ(TPdfDocumentTestAccess::BookMarks(doc).size(), 1u);
  EXPECT_EQ(TPdfDocumentTestAccess::BookMarks(doc)[0].second->Top(), 10);
  doc.CreateBookMark(20, "A");  // names are case-sensitive
  EXPECT_EQ(TPdfDocumentTestAccess::BookMarks(doc).size(), 2u);
}

// Unlike outline positions, which are cut, bookmark tops are rounded, and an exact half goes to
// the even neighbour: 450.5 gives 450 but 451.5 gives 452. A negative top is stored as -1,
// whatever its size, as -3 shows.
TEST(Bookmark, TopIsRoundedHalfToEven) {
  struct Case {
    float top;
    int32_t stored;
  };
  const std::vector<Case> cases = {{450.5f, 450}, {451.5f, 452}, {451.4f, 451},
                                   {0.5f, 0},     {-3.0f, -1},   {700.0f, 700}};
  TPdfDocument doc;
  doc.AddPage();
  int n = 0;
  for (const Case& c : cases) {
    // Names must differ, because a repeated one is refused.
    const std::string name = "m" + std::to_string(n++);
    doc.CreateBookMark(c.top, name);
    TPdfDestination* d = TPdfDocumentTestAccess::BookMarks(doc).back().second;
    EXPECT_EQ(d->Top(), c.stored) << c.top;
    EXPECT_EQ(d->Left(), 0);
    EXPECT_FLOAT_EQ(d->Zoom(), 0);
    EXPECT_EQ(d->DestinationType(), dtXYZ);
  }
}

// A link to an unknown name is put on a waiting list and gets its Dest when a bookmark of exactly
// that name is made. One bookmark serves all links waiting for it, and the others stay listed in
// their order of creation.
TEST(Bookmark, LinksWaitForTheirBookmark) {
  TPdfDocument doc;
  doc.AddPage();
  TPdfDictionary* early1 = doc.CreateLink({10, 20, 30, 40}, "target", abSolid, 1);
  TPdfDictionary* early2 = doc.CreateLink({10, 50, 30, 60}, "target", abSolid, 1);
  TPdfDictionary* other = doc.CreateLink({10, 70, 30, 80}, "Target", abSolid, 1);
  TPdfDictionary* never = doc.CreateLink({10, 90, 30, 99}, "nowhere", abSolid, 1);
  EXPECT_EQ(TPdfDocumentTestAccess::MissingBookmarks(doc).size(), 4u);
  // The bookmark is made after this second page, so the early links on page 1 must point to page
  // 2: the destination takes the page of the bookmark, not of the link.
  const std::string page2 = std::to_string(doc.AddPage()->ObjectNumber());
  doc.CreateBookMark(500, "target");
  ASSERT_EQ(TPdfDocumentTestAccess::MissingBookmarks(doc).size(), 2u);
  EXPECT_EQ(TPdfDocumentTestAccess::MissingBookmarks(doc)[0].second, other);
  EXPECT_EQ(TPdfDocumentTestAccess::MissingBookmarks(doc)[1].second, never);
  // The bookmark exists by now, so this link gets its destination at once and never joins the
  // waiting list, whose size stays 2.
  TPdfDictionary* late = doc.CreateLink({10, 20, 30, 40}, "target", abSolid, 1);
  EXPECT_EQ(TPdfDocumentTestAccess::MissingBookmarks(doc).size(), 2u);
  for (TPdfDictionary* link : {early1, early2, late})
    EXPECT_EQ(Written(doc, link->ValueByName("Dest")), "[" + page2 + " 0 R/XYZ 0 500 0]");
  EXPECT_EQ(other->ValueByName("Dest"), nullptr);
  doc.CreateBookMark(100, "Target");
  EXPECT_EQ(Written(doc, other->ValueByName("Dest")), "[" + page2 + " 0 R/XYZ 0 100 0]");
  EXPECT_EQ(TPdfDocumentTestAccess::MissingBookmarks(doc).size(), 1u);

  TempDir dir;
  const std::string path = WriteTempFile(dir, "links.pdf", SaveToBytes(doc));
  EXPECT_TRUE(QpdfCheck(path));
  // The link to "nowhere" is still written, just without a destination. The late link is listed
  // under p2, the page that was current when it was made.
  EXPECT_EQ(QpdfJsonView(path, "annots"),
            "p1 Link rect=[10, 20, 30, 40] bs=- dest=p2 XYZ 0 500 0 uri=-\n"
            "p1 Link rect=[10, 50, 30, 60] bs=- dest=p2 XYZ 0 500 0 uri=-\n"
            "p1 Link rect=[10, 70, 30, 80] bs=- dest=p2 XYZ 0 100 0 uri=-\n"
            "p1 Link rect=[10, 90, 30, 99] bs=- dest=- uri=-\n"
            "p2 Link rect=[10, 20, 30, 40] bs=- dest=p2 XYZ 0 500 0 uri=-\n");
}

// Only what differs from a solid border of width 1 is written: S for another style, W for another
// width, and no BS at all when neither differs. A width of 0 differs from 1 and is therefore
// written too.
TEST(Annotation, BorderStyles) {
  struct Case {
    TPdfAnnotationBorder style;
    int32_t width;
    std::string bs;
  };
  const std::vector<Case> cases = {
      {abSolid, 1, ""},
      {abDashed, 1, "/BS<</S/D>>"},
      {abSolid, 2, "/BS<</W 2>>"},
      {abBeveled, 1, "/BS<</S/B>>"},
      {abInset, 3, "/BS<</S/I/W 3>>"},
      {abUnderline, 0, "/BS<</S/U/W 0>>"},
      {abSolid, 0, "/BS<</W 0>>"},
  };
  for (const Case& c : cases) {
    TPdfDocument doc;
    doc.AddPage();
    TPdfDictionary* a = doc.CreateAnnotation(asLink, {10.5f, 20, 30, 40.25f}, c.style, c.width);
    // Where it is used, the annotation writes only its reference, as it is an indirect object; the
    // dictionary itself comes from WriteBody below.
    EXPECT_EQ(Written(doc, a), "6 0 R");
    EXPECT_TRUE(a->SaveAtTheEnd());
    TMemoryStream m;
    TPdfWrite w(&doc, &m);
    a->WriteBody(w);
    // F 4 is the Print flag of the PDF standard. Fractions of the rectangle are kept, not rounded
    // like bookmark tops.
    EXPECT_EQ(w.ToPDFString(),
              "<</Type/Annot/Subtype/Link/F 4" + c.bs + "/Rect[10.5 20 30 40.25]>>")
        << c.bs;
  }
}

TEST(Annotation, GoesIntoThePageAnnots) {
  TPdfDocument doc;
  ExpectRaise<EPdfInvalidOperation>(
      [&] {
        doc.CreateAnnotation(asTextNotes, {1, 2, 3, 4}, abSolid, 1);
      },
      "GetPage");
  EXPECT_EQ(doc.Xref()->ItemCount(), 4);  // nothing registered
  TPdfPage* page = doc.AddPage();
  TPdfDictionary* a = doc.CreateAnnotation(asTextNotes, {1, 2, 3, 4}, abSolid, 1);
  TPdfDictionary* b = doc.CreateAnnotation(asLink, {5, 6, 7, 8}, abSolid, 1);
  // The page refers to its annotations in order of creation, which is also the order the annots
  // views below rely on.
  EXPECT_EQ(Written(doc, page->ValueByName("Annots")), "[6 0 R 7 0 R]");
  EXPECT_EQ(a->PdfNameByName("Subtype")->Value(), "Text");
  EXPECT_EQ(b->PdfNameByName("Subtype")->Value(), "Link");
}

// The JSON form of a text, as the annots view prints URIs.
std::string Json(const std::string& s) {
  // Escapes just the characters that the URIs of this test need; UTF-8 bytes pass through
  // unchanged. A URI with another control character would need a further case here.
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Parentheses and backslashes delimit or escape PDF strings, so a URI written as it is could end
// its string early and turn the rest into dictionary keys. Each URI must come back from qpdf
// unchanged, the empty one included.
TEST(HyperLink, UriIsAStringWhateverItHolds) {
  const std::vector<std::string> uris = {
      "https://example.org/a?b=1&c=%20",
      "http://x/)>>/S/JavaScript/JS(app.alert(1))",
      "x\\) /Type /Evil (",
      "line\nbreak\rreturn\ttab",
      "http://\xCE\xB1\xCE\xB2.example/\xE2\x82\xAC",  // Greek host, euro sign
      "\xE4\xBE\x8B)(\\",                              // no Windows-1252 form: UTF-16
      "",
  };
  TPdfDocument doc;
  doc.AddPage();
  float y = 800;
  for (const auto& uri : uris) {
    TPdfDictionary* link = doc.CreateHyperLink({10, y - 10, 200, y}, uri, abSolid, 1);
    TPdfDictionary* action = link->PdfDictionaryByName("A");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->ObjectType(), otIndirectObject);
    EXPECT_TRUE(action->SaveAtTheEnd());
    // The number of entries must not depend on what the URI contains.
    EXPECT_EQ(action->ItemCount(), 2);
    y -= 20;
  }
  TempDir dir;
  const std::string path = WriteTempFile(dir, "uri.pdf", SaveToBytes(doc));
  ASSERT_TRUE(QpdfCheck(path));
  std::string expected;
  // Restarts at the same height and repeats the steps of the first loop, so that rectangles and
  // URIs pair up: the first is 790 to 800, the second 770 to 780.
  y = 800;
  for (const auto& uri : uris) {
    expected += "p1 Link rect=[10, " + std::to_string(static_cast<int>(y - 10)) + ", 200, " +
                std::to_string(static_cast<int>(y)) + "] bs=- dest=- uri=URI:" + Json(uri) + "\n";
    y -= 20;
  }
  EXPECT_EQ(QpdfJsonView(path, "annots"), expected);
}

// Builds the navigation of a three-page document; after each page but the last, `flush`
// may write what is finished.
template <class F>
void BuildNavigation(TPdfDocument& doc, F flush) {
  doc.AddPage();
  doc.CreateOutline(u"Chapter 1", 1, 800)->SetOpened(true);
  doc.CreateOutline(u"Section 1.1", 2, 700);
  // In flushed files page 1 goes out before "figure" exists, so the link cannot be written with
  // its page; its destination is known only once page 2 makes the bookmark.
  doc.CreateLink({100, 650, 200, 670}, "figure", abSolid, 1);  // before its bookmark
  doc.CreateOutline(u"Section 1.2", 2, 600.7f);
  flush();
  doc.AddPage();
  doc.CreateOutline(u"Chapter 2", 1, 800);  // closed
  doc.CreateBookMark(450.5f, "figure");
  doc.CreateLink({100, 300, 200, 320}, "figure", abDashed, 1);  // after it
  doc.CreateHyperLink({100, 200, 300, 220}, "https://example.org/offer?id=7", abSolid, 0);
  doc.CreateAnnotation(asTextNotes, {400, 700, 420, 720}, abSolid, 2);
  // Level 3 with no level 2 before it in this chapter: the entry becomes a direct child of Chapter
  // 2.
  doc.CreateOutline(u"\u0394\u03AD\u03BB\u03C4\u03B1", 3, 300);
  flush();
  doc.AddPage();
  // The negative position leaves this entry without a destination, shown as "-" in the outline
  // view.
  doc.CreateOutline(u"Appendix", 1, -10);
  doc.CreateLink({100, 100, 200, 120}, "never made", abSolid, 1);
}

// Each line is title, count and destination, indented by depth. Chapter 1 is open with two
// sections, hence 2; Chapter 2 is closed with one, hence -1; the root has all six. Section 1.2 was
// given 600.7 and is cut to 600.
constexpr const char* kOutlineView =
    "root 6\n"
    "Chapter 1|2|p1 XYZ 0 800 0\n"
    "  Section 1.1|0|p1 XYZ 0 700 0\n"
    "  Section 1.2|0|p1 XYZ 0 600 0\n"
    "Chapter 2|-1|p2 XYZ 0 800 0\n"
    "  \xCE\x94\xCE\xAD\xCE\xBB\xCF\x84\xCE\xB1|0|p2 XYZ 0 300 0\n"
    "Appendix|0|-\n";

// A "-" after bs means that no border style was written, as for a solid border of width 1. Both
// "figure" links show 450, rounded from 450.5, whether they were made before or after the
// bookmark.
constexpr const char* kAnnotView =
    "p1 Link rect=[100, 650, 200, 670] bs=- dest=p2 XYZ 0 450 0 uri=-\n"
    "p2 Link rect=[100, 300, 200, 320] bs=/S=/D dest=p2 XYZ 0 450 0 uri=-\n"
    "p2 Link rect=[100, 200, 300, 220] bs=/W=0 dest=- uri=URI:\"https://example.org/offer?id=7\"\n"
    "p2 Text rect=[400, 700, 420, 720] bs=/W=2 dest=- uri=-\n"
    "p3 Link rect=[100, 100, 200, 120] bs=- dest=- uri=-\n";

TEST(Navigation, DocumentWithOutlinesBookmarksAndLinks) {
  TPdfDocument doc(true);
  BuildNavigation(doc, [] {});
  const std::string file = SaveToBytes(doc);
  TempDir dir;
  const std::string path = WriteTempFile(dir, "nav.pdf", file);
  ASSERT_TRUE(QpdfCheck(path));
  EXPECT_EQ(QpdfJsonView(path, "outlines"), kOutlineView);
  // Searching the raw bytes works because this document is saved without the compressed form that
  // the next test switches on.
  EXPECT_EQ(QpdfJsonView(path, "annots"), kAnnotView);
  // The Greek title is a UTF-16 string with its byte-order mark, the others literals.
  EXPECT_NE(file.find("/Title<FEFF039403AD03BB03C403B1>"), std::string::npos);
  EXPECT_NE(file.find("/Title(Section 1.1)"), std::string::npos);
  EXPECT_NE(ObjectBody(file, 1).find("/Outlines 2 0 R"), std::string::npos);
}

// Compressed at the end, flushed page by page, and with each page finished before its
// flush: then the outline entries that no later one can change are written early and
// freed (the first chapter's, once the second is made), the others at the end.
TEST(Navigation, SameNavigationInCompressedFlushedAndFinishedFiles) {
  enum TMode { mCompressed, mFlushed, mFinished };
  for (const TMode mode : {mCompressed, mFlushed, mFinished}) {
    SCOPED_TRACE(mode);
    TPdfDocument doc(true);
    if (mode == mCompressed) doc.SetGeneratePDF15File(true);
    if (mode == mFinished) doc.SetCompactFlushedPages(true);
    TMemoryStream out;
    if (mode != mCompressed)
      doc.SaveToStreamDirectBegin(&out, EncodeDateTime(2020, 1, 28, 9, 30, 5));
    // Numbers are noted rather than pointers, since the entries are freed during the build and a
    // pointer to them would dangle.
    std::vector<int32_t> firstChapter;  // its entry's number and its sections'
    BuildNavigation(doc, [&] {
      // Filled at the first flush only, while Chapter 1 and both its sections still exist; by the
      // second, its entries may be on their way out.
      if (mode == mFinished && firstChapter.empty()) {
        const TPdfOutlineEntry* chapter = doc.OutlineRoot()->First();
        firstChapter = {chapter->Number(), chapter->First()->Number(), chapter->Last()->Number()};
      }
      // Finishing has to come before the flush, so that the flush finds the page's objects ready
      // to write.
      if (mode == mFinished) doc.FinishPages();
      if (mode != mCompressed) doc.SaveToStreamDirectPageFlush(true);
    });
    // Checked before the save is ended, while the entries that could not be written early are
    // still in memory.
    if (mode == mFinished) {
      for (const int32_t number : firstChapter) EXPECT_EQ(doc.Xref()->GetObject(number), nullptr);
      // The first chapter's entries are freed and unlinked; the second chapter's is left,
      // as the parent of the last entry at its finishing.
      EXPECT_EQ(doc.OutlineRoot()->First(), nullptr);
      // Reached backwards from Appendix, because the root's First is null once the first chapter
      // is gone.
      const TPdfOutlineEntry* second = doc.OutlineRoot()->Last()->Prev();
      ASSERT_NE(second, nullptr);
      EXPECT_FALSE(second->SavedEarly());
      EXPECT_EQ(second->Prev(), nullptr);
    }
    if (mode != mCompressed)
      doc.SaveToStreamDirectEnd();
    else
      doc.SaveToStream(&out);
    TempDir dir;
    const std::string path = WriteTempFile(dir, "nav.pdf", out.DataString());
    ASSERT_TRUE(QpdfCheck(path));
    // All three modes must match the same views, so early writing and freeing may not change
    // titles, counts or destinations.
    EXPECT_EQ(QpdfJsonView(path, "outlines"), kOutlineView);
    EXPECT_EQ(QpdfJsonView(path, "annots"), kAnnotView);
  }
}

}  // namespace
}  // namespace quillet::test
