/*
 * Builds PDF objects, writes them through a real writer into memory and compares the bytes with
 * literals. Objects either stay direct, and are written in place, or are registered with the
 * document's cross-reference table, which numbers them; from then on Out yields just their
 * reference, and the definition has to be asked for with WriteValueTo or, for streams without the
 * object frame, WriteBody. Expected numbers such as 1 0 R therefore depend on the order of
 * registration within a test. The stream tests also follow content from its writer through
 * parking, deflating and encryption to the output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objtestutil.h"
#include "package/zlibhelpers.h"
#include "platform/base/exceptions.h"

namespace quillet::test {
namespace {

class ObjectModel : public ::testing::Test {
 protected:
  // Suits values written where they are used. A registered object gives only its reference here,
  // so tests of definitions call Written with WriteValueTo instead.
  std::string Out(TPdfObject& obj) { return WrittenObject(doc, obj); }
  // gtest builds a new fixture for each test, so numbering restarts at 1. As a member, the
  // document also outlives the objects a test body declares as locals with its table.
  TBareDoc doc;
};

TEST_F(ObjectModel, SimpleValues) {
  // Reals get at most two decimals, without trailing zeros. 0.125 is exact in binary, and its half
  // rounds up to 0.13; -0.004 rounds to zero but keeps its sign.
  TPdfReal r1(12.5), r2(3.0), r3(0.125), r4(-0.004);
  EXPECT_EQ(Out(r1), "12.5");
  EXPECT_EQ(Out(r2), "3");
  EXPECT_EQ(Out(r3), "0.13");
  EXPECT_EQ(Out(r4), "-0");
  TPdfNumber n(-42);
  TPdfBoolean t(true), f(false);
  TPdfNull null;
  EXPECT_EQ(Out(n), "-42");
  EXPECT_EQ(Out(t), "true");
  EXPECT_EQ(Out(f), "false");
  EXPECT_EQ(Out(null), "null");
  TPdfName name("Type");
  TPdfRawText raw("<</Marked true>>");
  // The length is passed because the text contains a zero byte, which must come out as \000
  // instead of ending the string.
  TPdfClearText clear("a\0(", 3);
  EXPECT_EQ(Out(name), "/Type");
  EXPECT_EQ(Out(raw), "<</Marked true>>");
  EXPECT_EQ(Out(clear), "(a\\000\\()");
  // An object that was never registered reports -1 as its number and counts as direct.
  TPdfObject base;
  EXPECT_EQ(base.ObjectNumber(), -1);
  EXPECT_EQ(base.ObjectType(), otDirectObject);
}

TEST_F(ObjectModel, TextStrings) {
  // Text whose characters all fit the single-byte form becomes a literal string. One character
  // outside it switches the whole string to UTF-16 in hex behind the mark FEFF, so even the 5
  // before the euro sign below turns into 0035.
  TPdfTextString cafe(u"Caf\u00E9");
  EXPECT_EQ(Out(cafe), "(Caf\xE9)");
  TPdfTextString euro(u"5\u20AC");
  EXPECT_EQ(Out(euro), "<FEFF003520AC>");
  TPdfTextString cjk(u"\u4E2D\u6587");
  EXPECT_EQ(Out(cjk), "<FEFF4E2D6587>");
  TPdfTextString empty(u"");
  EXPECT_EQ(Out(empty), "()");
  TPdfTextUTF8 utf8("(x)\xC3\xA9");  // escaped, and é becomes its single byte
  EXPECT_EQ(Out(utf8), "(\\(x\\)\xE9)");
  TPdfTextUTF8 greek("\xCE\x91");
  EXPECT_EQ(Out(greek), "<FEFF0391>");
  TPdfText ansi("Caf\xE9 (1)");
  EXPECT_EQ(Out(ansi), "(Caf\xE9 \\(1\\))");
  // Readers take literal strings as PDFDocEncoding, which differs from Windows-1252 at
  // 0x80-0xA0 and 0xAD: such text goes as UTF-16 instead.
  const struct {
    // The input bytes are read as Windows-1252, so 0x80 is the euro sign and becomes 20AC.
    const char* in;
    const char* out;
  } bytes[] = {
      {"5\x80", "<FEFF003520AC>"},                 // euro
      {"\x93q\x94", "<FEFF201C0071201D>"},         // quotation marks
      {"a\x9F", "<FEFF00610178>"},                 // Y with diaeresis
      {"a\xA0z", "<FEFF006100A0007A>"},            // no-break space
      {"co\xADop", "<FEFF0063006F00AD006F0070>"},  // soft hyphen
      {"\xA1\xE9\xFF", "(\xA1\xE9\xFF)"},          // Latin-1 letters and signs stay as they are
  };
  for (const auto& b : bytes) {
    TPdfText t(b.in);
    EXPECT_EQ(Out(t), b.out) << b.in;
  }
  // The rule for the no-break space and the soft hyphen holds for UTF-16 and UTF-8 input too,
  // although both code points would fit in one byte.
  TPdfTextString nbsp(u"a\u00A0z");
  EXPECT_EQ(Out(nbsp), "<FEFF006100A0007A>");
  TPdfTextUTF8 shy("co\xC2\xADop");
  EXPECT_EQ(Out(shy), "<FEFF0063006F00AD006F0070>");
  // Reading a value back is independent of the written form. The qualified call reaches the base
  // class's Value, which gives the same text as UTF-8: two bytes for the accented letter.
  EXPECT_EQ(cafe.Value(), u"Caf\u00E9");
  EXPECT_EQ(cafe.TPdfTextUTF8::Value(), "Caf\xC3\xA9");
}

TEST_F(ObjectModel, DictionarySeparators) {
  // The dictionary itself is not registered, so it is written as a body, and the two objects
  // registered below get the numbers 1 and 2.
  TPdfDictionary d(doc.Xref());
  d.AddItem("Type", "Catalog");
  d.AddItem("Count", 0);
  auto* pages = doc.Xref()->Register(std::make_unique<TPdfDictionary>(doc.Xref()));
  pages->AddItem("Type", "Pages");
  auto* page = doc.Xref()->Register(std::make_unique<TPdfDictionary>(doc.Xref()));
  d.AddItem("Parent", pages);
  auto kids = std::make_unique<TPdfArray>(doc.Xref());
  kids->AddItem(page);
  // The array has to be filled before this line, because the move leaves kids empty.
  d.AddItem("Kids", std::move(kids));
  d.AddItem("MarkInfo", std::make_unique<TPdfRawText>("<</Marked true>>"));
  d.AddItemText("T", "x");
  // A space follows a key only where the value needs one: numbers, references and raw text get it,
  // while names, arrays and strings start with their own delimiter. Raw text gets the space even
  // when it begins with <<.
  EXPECT_EQ(Out(d),
            "<</Type/Catalog/Count 0/Parent 1 0 R/Kids[2 0 R]/MarkInfo <</Marked true>>/T(x)>>");
  // Lookups resolve placeholders through the manager.
  EXPECT_EQ(d.ValueByName("Parent"), pages);
  EXPECT_EQ(d.PdfArrayByName("Kids")->Items(0), page);
  EXPECT_EQ(d.TypeOf(), "Catalog");
  EXPECT_EQ(d.ValueByName("type"), nullptr);      // keys are case-sensitive
  EXPECT_EQ(d.PdfNumberByName("Type"), nullptr);  // a name is not a number
  EXPECT_EQ(d.PdfTextValueByName("T"), "x");
  // A missing text entry reads as an empty string, whereas the lookups that return objects give
  // null.
  EXPECT_EQ(d.PdfTextValueByName("Missing"), "");
}

TEST_F(ObjectModel, DictionaryReplacesAndHidesInternal) {
  TPdfDictionary d(nullptr);
  d.AddItem("A", 1);
  d.AddItem("B", 2);
  d.AddItem("A", 3);  // replaced, and moved to the end
  // The last argument marks the entry as internal: it is counted and can be looked up, but is left
  // out of the output. The count of 3 is therefore B, the new A and W, while only B and A are
  // written.
  d.AddItem("W", std::make_unique<TPdfArray>(nullptr, std::vector<int32_t>{500, 600}), true);
  EXPECT_EQ(d.ItemCount(), 3);
  EXPECT_EQ(Out(d), "<</B 2/A 3>>");
  ASSERT_NE(d.PdfArrayByName("W"), nullptr);
  EXPECT_EQ(d.PdfArrayByName("W")->ItemCount(), 2);
  d.RemoveItem("B");
  // Removing a key that does not exist is a harmless no-op.
  d.RemoveItem("Nothing");
  EXPECT_EQ(Out(d), "<</A 3>>");
  EXPECT_THROW(d.AddItem("A", std::unique_ptr<TPdfObject>()), EPdfInvalidValue);
  EXPECT_EQ(d.ValueByName("A"), nullptr);  // the old element went before the failure
  // The exception is caught by hand because its message is checked too: it names the class that
  // refused the null value.
  try {
    TPdfDictionaryElement e("K", nullptr);
    FAIL();
  } catch (const EPdfInvalidValue& e) {
    EXPECT_STREQ(e.what(), "TPdfDictionaryElement");
  }
}

TEST_F(ObjectModel, PlaceholderWithoutManagerResolvesToNone) {
  auto* indirect = doc.Xref()->Register(std::make_unique<TPdfNumber>(5));
  TPdfDictionary d(nullptr);
  // The number is known from the object itself, so the reference can be written without a manager;
  // finding the object again by that number needs one.
  d.AddItem("N", indirect);
  EXPECT_EQ(d.ValueByName("N"), nullptr);
  EXPECT_EQ(Out(d), "<</N 1 0 R>>");
  TPdfDictionary dangling(doc.Xref());
  // Here there is a manager, but nothing is registered under 99, so the lookup gives null instead
  // of throwing.
  dangling.AddItem("X", std::make_unique<TPdfVirtualObject>(99));
  EXPECT_EQ(dangling.ValueByName("X"), nullptr);
}

TEST_F(ObjectModel, Arrays) {
  TPdfArray a(nullptr, std::vector<int32_t>{0, 0, 612, 792});
  EXPECT_EQ(Out(a), "[0 0 612 792]");
  auto names = TPdfArray::CreateNames(nullptr, {"PDF", "Text", "ImageC"});
  EXPECT_EQ(Out(*names), "[/PDF/Text/ImageC]");
  auto reals = TPdfArray::CreateReals(nullptr, {0.5, 2, -1.25});
  EXPECT_EQ(Out(*reals), "[0.5 2 -1.25]");
  // 65535 shows that the words are taken as unsigned; read as signed 16-bit values, the second
  // would be -1.
  const uint16_t words[] = {1, 65535};
  TPdfArray w(nullptr, words, 2);
  EXPECT_EQ(Out(w), "[1 65535]");

  // The same direct object is kept once; the same indirect object gives two references.
  TPdfArray b(doc.Xref());
  b.AddItem(std::make_unique<TPdfNumber>(1));
  // The pointer is to the element already held at index 0, so that index comes back and the array
  // does not grow.
  EXPECT_EQ(b.AddItem(b.List()[0].get()), 0);
  auto* ind = doc.Xref()->Register(std::make_unique<TPdfDictionary>(doc.Xref()));
  EXPECT_EQ(b.AddItem(ind), 1);
  EXPECT_EQ(b.AddItem(ind), 2);
  // Inserting at the front shifts the rest by one: the number is now at 1 and the two references
  // at 2 and 3, which is why Items(2) below resolves to the indirect object.
  b.InsertItem(0, std::make_unique<TPdfName>("First"));
  EXPECT_EQ(Out(b), "[/First 1 1 0 R 1 0 R]");
  EXPECT_EQ(b.Items(2), ind);
  EXPECT_NE(b.FindName("First"), nullptr);
  EXPECT_EQ(b.FindName("first"), nullptr);
  EXPECT_TRUE(b.RemoveName("First"));
  EXPECT_FALSE(b.RemoveName("First"));
  EXPECT_EQ(Out(b), "[1 1 0 R 1 0 R]");
}

TEST_F(ObjectModel, PageKids) {
  TPdfDictionary pages(doc.Xref());
  pages.AddItem("Type", "Pages");
  pages.AddItem("Kids", std::make_unique<TPdfArray>(doc.Xref()));
  pages.AddItem("Count", 0);
  auto* p1 = doc.Xref()->Register(std::make_unique<TPdfDictionary>(doc.Xref()));
  auto* p2 = doc.Xref()->Register(std::make_unique<TPdfDictionary>(doc.Xref()));
  // Each call appends a reference to Kids and raises Count by one, so two calls take it from 0 to
  // 2. Both entries were put in beforehand.
  pages.AddPageKid(p1);
  pages.AddPageKid(p2);
  EXPECT_EQ(Out(pages), "<</Type/Pages/Kids[1 0 R 2 0 R]/Count 2>>");
}

TEST_F(ObjectModel, IndirectDefinitionAndReference) {
  auto* d = doc.Xref()->Register(std::make_unique<TPdfDictionary>(doc.Xref()));
  d->AddItem("Type", "Catalog");
  EXPECT_EQ(Out(*d), "1 0 R");
  int32_t current = 0;
  EXPECT_EQ(Written(doc,
                    [&](TPdfWrite& w) {
                      d->WriteValueTo(w);
                      // The number is read inside the callback because the writer exists only
                      // while Written runs.
                      current = w.CurrentObjectNumber();
                    }),
            "1 0 obj\n<</Type/Catalog>>\nendobj\n");
  EXPECT_EQ(current, 1);  // the body told the writer its object
  TPdfDictionary direct(nullptr);
  try {
    // A direct object has no number to put before obj, so asking for its definition throws, with
    // the method's name as message.
    Written(doc, [&](TPdfWrite& w) { direct.WriteValueTo(w); });
    FAIL();
  } catch (const EPdfInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "WriteValueTo");
  }
}

// Fills a new stream with n bytes cycling through a, b and c and returns its written definition.
// The stream is handed out through made because its content is gone after writing, while its
// filter can still be examined.
std::string StreamWith(TBareDoc& doc, size_t n, TPdfStream** made = nullptr) {
  TPdfStream* s = TPdfStream::Create(&doc);
  for (size_t i = 0; i < n; ++i) s->Writer().Add(static_cast<char>('a' + i % 3));
  if (made) *made = s;
  return Written(doc, [&](TPdfWrite& w) { s->WriteValueTo(w); });
}

TEST_F(ObjectModel, StreamsBelow100BytesStayPlain) {
  TPdfStream* s = nullptr;
  const std::string out = StreamWith(doc, 99, &s);
  std::string body;
  for (int i = 0; i < 99; ++i) body.push_back(static_cast<char>('a' + i % 3));
  // Length counts the 99 content bytes only; the line break before endstream is not part of it.
  EXPECT_EQ(out, "1 0 obj\n<</Length 99>>\nstream\n" + body + "\nendstream\nendobj\n");
  EXPECT_EQ(s->Filter(), "");  // cleared for good
  // Content is consumed by writing: a second write is an empty stream.
  EXPECT_EQ(Written(doc, [&](TPdfWrite& w) { s->WriteValueTo(w); }),
            "1 0 obj\n<</Length 0>>\nstream\n\nendstream\nendobj\n");
}

TEST_F(ObjectModel, StreamsOf100BytesAreDeflated) {
  TPdfStream* s = nullptr;
  // Exactly 100 bytes is the smallest size that is compressed; the test above covers 99.
  const std::string out = StreamWith(doc, 100, &s);
  const std::string head = "1 0 obj\n<</Length ";
  ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
  const size_t dictEnd = out.find(">>\nstream\n");
  ASSERT_NE(dictEnd, std::string::npos);
  const std::string dict = out.substr(0, dictEnd + 2);
  EXPECT_NE(dict.find("/Filter/FlateDecode>>"), std::string::npos) << dict;  // last entry
  // stoi stops at the first character that is not a digit, so it reads just the number after
  // /Length.
  const int len = std::stoi(out.substr(head.size()));
  // The marker found above is 10 characters long, so the data starts at dictEnd + 10. The next
  // check expects the trailer exactly len bytes later, which proves that Length matches the
  // compressed data.
  const std::string data = out.substr(dictEnd + 10, static_cast<size_t>(len));
  EXPECT_EQ(out.substr(dictEnd + 10 + static_cast<size_t>(len)), "\nendstream\nendobj\n");
  EXPECT_EQ(static_cast<uint8_t>(data[0]), 0x78);  // zlib framing
  TMemoryStream plain;
  UnCompressStream(data.data(), data.size(), &plain, nullptr, true);
  std::string expected;
  for (int i = 0; i < 100; ++i) expected.push_back(static_cast<char>('a' + i % 3));
  EXPECT_EQ(plain.DataString(), expected);
}

// Parking gives the writer back and keeps the content: writing goes on after it, and the
// stream is written as if it had never been parked (trimmed memory included).
TEST_F(ObjectModel, ParkedContentGoesOn) {
  // The sizes cover empty content, content that stays under 100 bytes and content that is
  // deflated. Text grows by whole lines: for 40 it is four lines of 12 bytes, 48, and 65 with the
  // 17 bytes added later.
  for (size_t first : {0u, 40u, 70000u}) {
    SCOPED_TRACE(first);
    TPdfStream* parked = TPdfStream::Create(&doc);
    TPdfStream* plain = TPdfStream::Create(&doc);
    std::string text;
    for (size_t i = 0; text.size() < first; ++i) text += "0 0 m " + std::to_string(i) + " l S\n";
    for (TPdfStream* s : {parked, plain}) s->Writer().Add(text);
    parked->ParkContent();
    EXPECT_FALSE(parked->HasWriter());
    parked->ParkContent();  // nothing to give back
    for (TPdfStream* s : {parked, plain}) s->Writer().Add("BT (after) Tj ET\n");
    parked->ParkContent();
    // WriteBody leaves out the object number, so the two streams can be compared although they are
    // registered under different numbers.
    const std::string a = Written(doc, [&](TPdfWrite& w) { parked->WriteBody(w); });
    const std::string b = Written(doc, [&](TPdfWrite& w) { plain->WriteBody(w); });
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.find("/FlateDecode") != std::string::npos, first > 100);
    EXPECT_EQ(a.find("BT (after) Tj ET\n\nendstream") != std::string::npos, first < 100);
  }
}

// Content parked as deflated bytes stays the stream's: written as it is, taken back for
// more content, written plain after the filter changed, and deflated by the writer when
// the job never reached a worker.
TEST_F(ObjectModel, ParkedDeflatedContent) {
  std::string text;
  for (int i = 0; text.size() < 30000; ++i) text += "0 0 m " + std::to_string(i) + " l S\n";
  auto group = std::make_shared<TDeflateGroup>(2);
  // What happens between parking and writing. In each case the twin that was never parked gets the
  // same changes, and its output is the expected result.
  enum TAfter { aNothing, aMore, aPlain, aNoWorker };
  for (TAfter after : {aNothing, aMore, aPlain, aNoWorker}) {
    SCOPED_TRACE(after);
    TPdfStream* parked = TPdfStream::Create(&doc);
    TPdfStream* plain = TPdfStream::Create(&doc);
    for (TPdfStream* s : {parked, plain}) s->Writer().Add(text);
    std::shared_ptr<TDeflateJob> job = parked->ParkDeflated();
    ASSERT_NE(job, nullptr);
    EXPECT_FALSE(parked->HoldsContentMemory());
    // The test adds no wait of its own before using the stream again, so the result must be right
    // without the caller synchronising with the job. With aNoWorker the job is not submitted.
    if (after != aNoWorker) TDeflatePool::Submit({job}, group, 2);
    if (after == aMore)
      for (TPdfStream* s : {parked, plain}) s->Writer().Add("BT (more) Tj ET\n");
    if (after == aPlain)
      for (TPdfStream* s : {parked, plain}) s->SetFilter("");
    EXPECT_EQ(Written(doc, [&](TPdfWrite& w) { parked->WriteBody(w); }),
              Written(doc, [&](TPdfWrite& w) { plain->WriteBody(w); }));
  }
  // These 14 bytes give no job, so callers must expect null from ParkDeflated.
  TPdfStream* tiny = TPdfStream::Create(&doc);
  tiny->Writer().Add("0 0 m 1 1 l S\n");
  EXPECT_EQ(tiny->ParkDeflated(), nullptr);  // under 100 bytes: never deflated
}

TEST_F(ObjectModel, DirectStreamAndOtherFilters) {
  doc.SetCompressionMethod(cmNone);
  // The second argument makes the stream direct: it takes no number, and its dictionary has no
  // manager. Out therefore writes the whole body, without obj and endobj.
  TPdfStream direct(&doc, true);
  EXPECT_EQ(direct.ObjectType(), otDirectObject);
  EXPECT_EQ(direct.Attributes()->ObjectMgr(), nullptr);
  EXPECT_EQ(direct.Filter(), "");
  direct.SetFilter("DCTDecode");
  // 150 bytes lie above the deflate limit, so the unchanged output shows that size alone does not
  // bring in compression here.
  const std::string jpeg(150, '\xFF');
  direct.Writer().Add(jpeg);
  EXPECT_EQ(Out(direct), "<</Length 150/Filter/DCTDecode>>\nstream\n" + jpeg + "\nendstream");
}

TEST_F(ObjectModel, EncryptedStreamsAndStrings) {
  TXorEncryption cipher;
  doc.SetCipher(&cipher);
  // Compression is off so that the encrypted bytes can be worked out from the plain text.
  doc.SetCompressionMethod(cmNone);
  auto* info = doc.Xref()->Register(std::make_unique<TPdfDictionary>(doc.Xref()));
  info->AddItemText("Producer", "P");
  info->AddItem("Name", "N");
  info->AddItem("Raw", std::make_unique<TPdfRawText>("<ab>"));
  // In object 1 the first byte is XORed with 2, so P (0x50) is written as R (0x52). The name and
  // the raw text in the same dictionary stay as they are.
  const std::string p = TXorEncryption::Apply("P", 1);
  EXPECT_EQ(Written(doc, [&](TPdfWrite& w) { info->WriteValueTo(w); }),
            "1 0 obj\n<</Producer(" + p + ")/Name/N/Raw <ab>>>\nendobj\n");

  TPdfStream* s = TPdfStream::Create(&doc);
  s->Writer().Add("hello");
  // This stream is object 2, so h (0x68) is XORed with 3 and becomes k (0x6B). The cipher keeps
  // the size, hence Length 5.
  EXPECT_EQ(Written(doc, [&](TPdfWrite& w) { s->WriteValueTo(w); }),
            "2 0 obj\n<</Length 5>>\nstream\n" + TXorEncryption::Apply("hello", 2) +
                "\nendstream\nendobj\n");
  TPdfStream* clear = TPdfStream::Create(&doc);
  // The flag belongs to the single stream: the document's cipher is still set, yet the content is
  // written in plain form.
  clear->SetDoNotEncrypt(true);
  clear->Writer().Add("hello");
  EXPECT_EQ(Written(doc, [&](TPdfWrite& w) { clear->WriteValueTo(w); }),
            "3 0 obj\n<</Length 5>>\nstream\nhello\nendstream\nendobj\n");
}

}  // namespace
}  // namespace quillet::test
