/*
 * Builds small documents from bare cross-reference tables and trailers, writes them through
 * TPdfWrite and compares the bytes with what the table holds. The first tests look at numbering
 * and at the plain-text table and trailer alone. The later ones mostly take a whole file from
 * BuildMiniFile, have qpdf check it, and then follow the recorded offsets back into the bytes,
 * unpacking streams with StreamData. Order matters throughout: objects get their numbers as they
 * are registered, offsets are noted just before an object is written, and the trailer comes last
 * because it needs the final count and address.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "objtestutil.h"
#include "package/zlibhelpers.h"
#include "platform/base/exceptions.h"
#include "tests/support/testsupport.h"

namespace quillet::test {
namespace {

TEST(Xref, NumbersAndEntries) {
  TPdfXref xref;
  // A new table already holds entry 0, the free head with generation 65535, so the first object
  // registered gets number 1.
  EXPECT_EQ(xref.ItemCount(), 1);
  EXPECT_EQ(xref.GetObject(0), nullptr);
  auto* first = xref.Register(std::make_unique<TPdfNull>());
  EXPECT_EQ(first->ObjectNumber(), 1);
  EXPECT_EQ(first->ObjectType(), otIndirectObject);
  EXPECT_EQ(xref.GetObject(1), first);
  // Numbers outside the table give null instead of raising: 2 is one past the last entry here, -1
  // is below the first.
  EXPECT_EQ(xref.GetObject(2), nullptr);
  EXPECT_EQ(xref.GetObject(-1), nullptr);
  EXPECT_EQ(xref.Items(1)->EntryType(), 'n');
  EXPECT_EQ(xref.Items(0)->EntryType(), 'f');
  EXPECT_EQ(xref.Items(0)->GenerationNumber(), 65535);

  // FAIL leaves the test if nothing is raised. Both refused calls must leave the table as it was,
  // so the count below is still 2: the free head and the one registered object.
  try {
    xref.AddObject(nullptr);
    FAIL();
  } catch (const EPdfInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "AddObject");
  }
  EXPECT_THROW(xref.AddObject(std::make_unique<TPdfVirtualObject>(1)), EPdfInvalidOperation);
  EXPECT_EQ(xref.ItemCount(), 2);
}

TEST(Xref, ClassicTableLines) {
  TBareDoc doc;
  for (int i = 0; i < 8; ++i) doc.Xref()->Register(std::make_unique<TPdfNull>());
  doc.Xref()->Items(1)->SetByteOffset(12345);
  const std::string table = Written(doc, [&](TPdfWrite& w) { doc.Xref()->WriteXrefTable(w); });
  // The heading takes 9 bytes and each entry exactly 20, so entry n starts at 9 + 20 * n: entry 1
  // at 29, entry 2 at 49. Readers depend on this fixed length to go straight to an entry.
  ASSERT_EQ(table.size(), std::string("xref\n0 9\n").size() + 9 * 20);
  EXPECT_EQ(table.substr(0, 9), "xref\n0 9\n");
  EXPECT_EQ(table.substr(9, 20), "0000000000 65535 f \n");
  EXPECT_EQ(table.substr(29, 20), "0000012345 00000 n \n");
  EXPECT_EQ(table.substr(49, 20), "0000000000 00000 n \n");  // not written yet: -1
}

TEST(Xref, ClassicTrailer) {
  TBareDoc doc;
  TPdfTrailer trailer(doc.Xref());
  auto* root = doc.Xref()->Register(std::make_unique<TPdfDictionary>(doc.Xref()));
  trailer.Attributes()->AddItem("Root", root);
  // The trailer brings its own /Size item, so the value is set rather than added, and /Size stands
  // before /Root in the text.
  trailer.Attributes()->PdfNumberByName("Size")->SetValue(2);
  trailer.SetXrefAddress(4321);
  EXPECT_EQ(Written(doc, [&](TPdfWrite& w) { trailer.WriteTrailer(w); }),
            "trailer\n<</Size 2/Root 1 0 R>>\nstartxref\n4321\n%%EOF\n");
}

// A minimal file made by hand: catalog, pages node, one empty page with a content
// stream, `extra` further dictionaries; optionally one of them written early.
struct TMiniFile {
  // Must stay ahead of trailer: members are built in the order they are declared, and the trailer
  // is built on this document's table.
  TBareDoc doc;
  TPdfTrailer trailer{doc.Xref()};
  std::string bytes;
};

// Registration order fixes the numbers the tests rely on: catalog 1, pages 2, page 3, contents 4,
// extra dictionaries from 5. The order of writing is header, an optional early object, the
// remaining objects, then the table or cross-reference stream with the trailer.
void BuildMiniFile(TMiniFile& f, bool compressed, int extra, bool flushOneEarly = false) {
  TBareDoc& doc = f.doc;
  TPdfXref* xref = doc.Xref();
  TMemoryStream out;
  TPdfWrite w(&doc, &out);
  // With the header out first, no object can start at position 0, so a positive offset can stand
  // for "already written" in the loop below.
  w.Add(compressed ? std::string_view("%PDF-1.5\n%\xF1\xF2\xF3\xF4\n") : "%PDF-1.3\n");

  auto* catalog = xref->Register(std::make_unique<TPdfDictionary>(xref));
  catalog->AddItem("Type", "Catalog");
  f.trailer.Attributes()->AddItem("Root", catalog);
  auto* pages = xref->Register(std::make_unique<TPdfDictionary>(xref));
  pages->AddItem("Type", "Pages");
  pages->AddItem("Kids", std::make_unique<TPdfArray>(xref));
  pages->AddItem("Count", 0);
  catalog->AddItem("Pages", pages);
  auto* page = xref->Register(std::make_unique<TPdfDictionary>(xref));
  page->AddItem("Type", "Page");
  page->AddItem("Parent", pages);
  page->AddItem("MediaBox",
                std::make_unique<TPdfArray>(xref, std::vector<int32_t>{0, 0, 612, 792}));
  page->AddItem("Resources", std::make_unique<TPdfDictionary>(xref));
  pages->AddPageKid(page);
  // Create enters the stream in the document's table itself, so there is no Register call; with
  // two extra dictionaries the classic table counts 7 entries, this one included.
  TPdfStream* contents = TPdfStream::Create(&doc);
  contents->Writer().Add("0 0 m 100 100 l S\n");
  page->AddItem("Contents", contents);
  for (int i = 0; i < extra; ++i) {
    auto* d = xref->Register(std::make_unique<TPdfDictionary>(xref));
    d->AddItem("Index", i);
    d->AddItemTextString("Label", u"x (y)");
  }
  if (flushOneEarly) {
    // A page flush: the last dictionary goes out before the final save.
    TPdfXrefEntry* e = xref->Items(xref->ItemCount() - 1);
    // The position is taken before writing, because the entry must point at the first byte of "N 0
    // obj".
    e->SetByteOffset(w.Position());
    e->Value()->WriteValueTo(w);
  }
  // Comes after all dictionaries are registered and after the early flush, so that the flushed one
  // stays outside the object stream. It adds objects of its own to the table, which is why the
  // loop below reads ItemCount afresh on each turn.
  if (compressed) f.trailer.ToCrossReference(&doc);
  for (int32_t i = 1; i < xref->ItemCount(); ++i) {
    TPdfXrefEntry* e = xref->Items(i);
    // Skips what has an offset already, such as the early object. The cross-reference stream is
    // left to WriteTrailer: it has to be last, and its own offset is the address set after this
    // loop.
    if (e->ByteOffset() > 0 || e->Value() == f.trailer.CrossReference()) continue;
    e->SetByteOffset(w.Position());
    e->Value()->WriteValueTo(w);
  }
  f.trailer.SetXrefAddress(w.Position());
  if (!compressed) xref->WriteXrefTable(w);
  // Set only now, when no more objects can be added: /Size is the highest object number plus one,
  // which equals the entry count since entry 0 is included.
  f.trailer.Attributes()->PdfNumberByName("Size")->SetValue(xref->ItemCount());
  f.trailer.WriteTrailer(w);
  w.Save();
  f.bytes = out.DataString();
}

// Returns the content of the stream object that starts at offset, unpacked if its dictionary names
// FlateDecode. The offset must be that of a stream with a direct /Length number; stoi stops at the
// first character that is no digit. Both search texts are 8 bytes long, hence the two additions of
// 8.
std::string StreamData(const std::string& file, int32_t offset) {
  const size_t lenAt = file.find("/Length ", static_cast<size_t>(offset));
  const int len = std::stoi(file.substr(lenAt + 8));
  const size_t start = file.find("\nstream\n", static_cast<size_t>(offset)) + 8;
  std::string data = file.substr(start, static_cast<size_t>(len));
  // Only the part before the data is searched, so neither the content nor a later object can
  // decide the filter.
  if (file.substr(static_cast<size_t>(offset), start - offset).find("/FlateDecode") ==
      std::string::npos)
    return data;
  TMemoryStream plain;
  UnCompressStream(data.data(), data.size(), &plain, nullptr, true);
  return plain.DataString();
}

void ExpectOffsetsPointAtObjects(TMiniFile& f) {
  for (int32_t i = 1; i < f.doc.Xref()->ItemCount(); ++i) {
    const TPdfXrefEntry* e = f.doc.Xref()->Items(i);
    // A packed object has no place of its own in the file, so its entry holds the marker
    // kInObjectStream and there is no "N 0 obj" to look for.
    if (e->ObjectStreamIndex() >= 0) {
      EXPECT_EQ(e->ByteOffset(), kInObjectStream);
      continue;
    }
    const std::string head = std::to_string(i) + " 0 obj\n";
    EXPECT_EQ(f.bytes.substr(static_cast<size_t>(e->ByteOffset()), head.size()), head)
        << "object " << i;
  }
}

TEST(XrefFiles, ClassicLayout) {
  TMiniFile f;
  BuildMiniFile(f, false, 2);
  EXPECT_TRUE(QpdfCheckBytes(f.bytes));
  ExpectOffsetsPointAtObjects(f);
  // The table starts where startxref says, and every line is the offset the entry holds.
  const size_t sx = f.bytes.rfind("startxref\n");
  const int32_t at = std::stoi(f.bytes.substr(sx + 10));
  EXPECT_EQ(at, f.trailer.XrefAddress());
  EXPECT_EQ(f.bytes.substr(static_cast<size_t>(at), 9), "xref\n0 7\n");
  for (int i = 1; i < 7; ++i) {
    // 20 characters of a table line and the closing zero.
    char line[21];
    snprintf(line, sizeof line, "%010d 00000 n \n", f.doc.Xref()->Items(i)->ByteOffset());
    EXPECT_EQ(f.bytes.substr(static_cast<size_t>(at) + 9 + 20 * i, 20), line);
  }
  EXPECT_NE(f.bytes.find("trailer\n<</Size 7/Root 1 0 R>>\nstartxref\n"), std::string::npos);
  EXPECT_EQ(f.bytes.substr(f.bytes.size() - 6), "%%EOF\n");
}

// Checks /First and every header offset of the object stream against the bodies.
void ExpectObjectStreamHeader(TMiniFile& f, int expectedObjects) {
  TPdfObjectStream* os = f.trailer.ObjectStream();
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->ObjectCount(), expectedObjects);
  const int32_t at = f.doc.Xref()->Items(os->ObjectNumber())->ByteOffset();
  // The matches in m point into this string, so it has to outlive them. 200 bytes are enough to
  // reach /First and /N.
  const std::string dict = f.bytes.substr(static_cast<size_t>(at), 200);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dict, m, std::regex("/First (\\d+)")));
  const size_t first = std::stoul(m[1]);
  ASSERT_TRUE(std::regex_search(dict, m, std::regex("/N (\\d+)")));
  EXPECT_EQ(std::stoi(m[1]), expectedObjects);
  const std::string data = StreamData(f.bytes, at);
  // The header is a run of pairs, object number and offset, with offsets counted from /First and
  // not from the start of the data. The place of a pair in the run is the index its table entry
  // must hold.
  std::istringstream header(data.substr(0, first));
  int count = 0, number = 0, offset = 0;
  while (header >> number >> offset) {
    // Only dictionaries are packed, so each body has to open with "<<".
    EXPECT_EQ(data.substr(first + static_cast<size_t>(offset), 2), "<<") << "object " << number;
    EXPECT_EQ(f.doc.Xref()->Items(number)->ObjectStreamIndex(), count);
    ++count;
  }
  EXPECT_EQ(count, expectedObjects);
  EXPECT_EQ(data[first - 1], ' ');  // the header ends with its separator
}

TEST(XrefFiles, CompressedLayout) {
  TMiniFile f;
  BuildMiniFile(f, true, 2, /*flushOneEarly=*/true);
  EXPECT_TRUE(QpdfCheckBytes(f.bytes));
  ExpectOffsetsPointAtObjects(f);
  // catalog, pages, page and one extra go into the stream; the flushed one stays outside.
  ExpectObjectStreamHeader(f, 4);
  // Object 6 is the second extra dictionary, the one flushed early; a negative index means it is
  // in no object stream.
  EXPECT_LT(f.doc.Xref()->Items(6)->ObjectStreamIndex(), 0);
  const int32_t xrefAt = f.trailer.XrefAddress();
  const std::string head = std::to_string(f.trailer.CrossReference()->ObjectNumber()) + " 0 obj\n";
  EXPECT_EQ(f.bytes.substr(static_cast<size_t>(xrefAt), head.size()), head);
  // Nine entries: the free head, the six objects of the mini file, the object stream and the
  // cross-reference stream.
  EXPECT_NE(f.bytes.find("/Size 9/Root 1 0 R/Type/XRef/W[1 2 1]>>"), std::string::npos);
  const std::string tail =
      "\nendstream\nendobj\n\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
  EXPECT_EQ(f.bytes.substr(f.bytes.size() - tail.size()), tail);
  // Binary entries: the free head, then type 1 or 2 per object.
  const std::string bin = StreamData(f.bytes, xrefAt);
  // W[1 2 1] makes 1 + 2 + 1 = 4 bytes per entry, so object n starts at byte 4 * n: the catalog's
  // type is at 4 and its index at 7.
  ASSERT_EQ(bin.size(), 9u * 4);
  // Type 0, no next free object, and generation 65535 of which the one-byte field holds FF. The
  // length is given because the text begins with zeros.
  EXPECT_EQ(bin.substr(0, 4), std::string("\x00\x00\x00\xFF", 4));
  EXPECT_EQ(bin[4], 2);  // catalog in the object stream, index 0
  EXPECT_EQ(bin[7], 0);
  const int32_t xrefNumber = f.trailer.CrossReference()->ObjectNumber();
  EXPECT_EQ(bin[4 * xrefNumber], 1);
  // The offset is stored high byte first. The casts keep bytes above 7F from turning negative
  // where char is signed.
  EXPECT_EQ((static_cast<uint8_t>(bin[4 * xrefNumber + 1]) << 8 |
             static_cast<uint8_t>(bin[4 * xrefNumber + 2])),
            xrefAt);
}

TEST(XrefFiles, ManyDictionariesWidenTheIndexField) {
  // Catalog, pages and page are packed with the extra ones, hence 251 + 3 = 254 and 252 + 3 = 255.
  // The index field grows to two bytes at 255 objects, although the highest index is then only
  // 254.
  for (const int extra : {251, 252}) {  // 254 and 255 dictionaries in the object stream
    TMiniFile f;
    BuildMiniFile(f, true, extra);
    const int packed = extra + 3;
    EXPECT_TRUE(QpdfCheckBytes(f.bytes)) << packed;
    ExpectObjectStreamHeader(f, packed);
    EXPECT_NE(f.bytes.find(packed < 255 ? "/W[1 2 1]>>" : "/W[1 2 2]>>"), std::string::npos)
        << packed;
  }
}

TEST(XrefFiles, OffsetWidthThresholds) {
  // The width follows from the address alone, with no file of that size needed. It changes before
  // a field is full: 60000 already takes three bytes though two reach 65535, and 13421772 takes
  // four though three reach 16777215.
  for (const auto& [address, w] :
       std::vector<std::pair<int32_t, std::string>>{{59999, "/W[1 2 1]"},
                                                    {60000, "/W[1 3 1]"},
                                                    {13421771, "/W[1 3 1]"},
                                                    {13421772, "/W[1 4 1]"}}) {
    TBareDoc doc;
    TPdfTrailer trailer(doc.Xref());
    trailer.ToCrossReference(&doc);
    trailer.SetXrefAddress(address);
    const std::string out = Written(doc, [&](TPdfWrite& wr) { trailer.WriteTrailer(wr); });
    EXPECT_NE(out.find(w + ">>"), std::string::npos) << address << out;
  }
}

TEST(XrefFiles, EncryptedCompressedLayoutHasNoObjectStream) {
  TBareDoc doc;
  TXorEncryption cipher;
  // Set before ToCrossReference, which makes no object stream for a document with a cipher. Only
  // the cross-reference stream is then added, giving /Size 3.
  doc.SetCipher(&cipher);
  auto* d = doc.Xref()->Register(std::make_unique<TPdfDictionary>(doc.Xref()));
  TPdfTrailer trailer(doc.Xref());
  trailer.Attributes()->AddItem("Root", d);
  trailer.ToCrossReference(&doc);
  EXPECT_EQ(trailer.ObjectStream(), nullptr);
  EXPECT_TRUE(trailer.CrossReference()->DoNotEncrypt());
  TMemoryStream out;
  TPdfWrite w(&doc, &out);
  w.Add("%PDF-1.5\n");
  doc.Xref()->Items(1)->SetByteOffset(w.Position());
  d->WriteValueTo(w);
  trailer.SetXrefAddress(w.Position());
  trailer.Attributes()->PdfNumberByName("Size")->SetValue(doc.Xref()->ItemCount());
  trailer.WriteTrailer(w);
  w.Save();
  const std::string bytes = out.DataString();
  EXPECT_NE(bytes.find("/Size 3/Root 1 0 R/Type/XRef/W[1 2 1]>>"), std::string::npos) << bytes;
  const std::string bin = StreamData(bytes, trailer.XrefAddress());
  ASSERT_EQ(bin.size(), 12u);
  EXPECT_EQ(bin.substr(0, 4), std::string("\x00\x00\x00\xFF", 4));  // not encrypted
  // Type 1, offset 9, generation 0: the dictionary follows directly after the 9 bytes of
  // "%PDF-1.5\n".
  EXPECT_EQ(bin.substr(4, 4), std::string("\x01\x00\x09\x00", 4));
}

TEST(XrefFiles, EntryInObjectStreamWithoutStreamIsRefused) {
  TBareDoc doc;
  TXorEncryption cipher;
  doc.SetCipher(&cipher);
  doc.Xref()->Register(std::make_unique<TPdfDictionary>(doc.Xref()));
  TPdfTrailer trailer(doc.Xref());
  trailer.ToCrossReference(&doc);
  // The entry now claims a place in an object stream that the trailer does not have. Writing must
  // raise rather than put out an entry that points nowhere.
  doc.Xref()->Items(1)->SetObjectStreamIndex(0);
  EXPECT_THROW(Written(doc, [&](TPdfWrite& w) { trailer.WriteTrailer(w); }), EAssertionFailed);
}

}  // namespace
}  // namespace quillet::test
