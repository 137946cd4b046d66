#include "pdf/objects/pdfobjects.h"

#include <algorithm>

#include "package/zlibhelpers.h"
#include "pdf/objects/pdfdocumentbase.h"
#include "pdf/objects/pdfxref.h"
#include "platform/base/exceptions.h"

namespace quillet {

// ---- TPdfObject ----

void TPdfObject::SetObjectNumber(int32_t Value) {
  FObjectNumber = Value;
  // The kind follows the number: above 0 the object is written as a reference wherever it is used,
  // while 0 or less makes it direct again.
  FObjectType = Value > 0 ? otIndirectObject : otDirectObject;
}

// Placeholders take the second branch too, so a reference such as "12 0 R" is written from the
// number alone, without looking the object up.
void TPdfObject::WriteTo(TPdfWrite& W) {
  if (FObjectType == otDirectObject) {
    WriteBody(W);
  } else {
    W.AddWithSpace(FObjectNumber).AddWithSpace(FGenerationNumber).Add('R');
  }
}

void TPdfObject::WriteValueTo(TPdfWrite& W) {
  if (FObjectType != otIndirectObject) throw EPdfInvalidOperation("WriteValueTo");
  W.AddWithSpace(FObjectNumber).AddWithSpace(FGenerationNumber).Add("obj\n");
  WriteBody(W);
  W.Add("\nendobj\n");
}

void TPdfObject::WriteBody(TPdfWrite& W) {
  // A direct object has no number and leaves the enclosing object's in place, so what is nested in
  // object 12 is still treated as part of 12.
  if (FObjectNumber > 0) W.SetCurrentObject(FObjectNumber, FGenerationNumber);
}

TPdfVirtualObject::TPdfVirtualObject(int32_t AObjectId) {
  // Set by hand, because SetObjectNumber would turn the placeholder into an indirect object.
  FObjectNumber = AObjectId;
  FObjectType = otVirtualObject;
}

void TPdfNull::WriteBody(TPdfWrite& W) {
  TPdfObject::WriteBody(W);
  W.Add("null");
}

void TPdfBoolean::WriteBody(TPdfWrite& W) {
  TPdfObject::WriteBody(W);
  W.Add(FValue ? std::string_view("true") : std::string_view("false"));
}

void TPdfNumber::WriteBody(TPdfWrite& W) {
  TPdfObject::WriteBody(W);
  W.Add(FValue);
}

void TPdfReal::WriteBody(TPdfWrite& W) {
  TPdfObject::WriteBody(W);
  W.Add(FValue);
}

// ---- texts ----

namespace {

bool HasAnsiLeadByte(std::string_view s) {
  const int cp = AnsiCodePage();
  // The double-byte Windows code pages for Japanese, Simplified Chinese, Korean and Traditional
  // Chinese. On others a byte cannot begin a two-byte character, so the text need not be scanned.
  if (cp != 932 && cp != 936 && cp != 949 && cp != 950) return false;
  for (const char c : s)
    if (IsDBCSLeadByte(cp, static_cast<unsigned char>(c))) return true;
  return false;
}

// Readers decode a literal text string as PDFDocEncoding, which agrees with Latin-1 (and
// so with Windows-1252) only below 0x80 and at 0xA1-0xFF but 0xAD.
bool ReadsTheSame(char16_t c) { return c < 0x80 || (c >= 0xA1 && c <= 0xFF && c != 0xAD); }

// A code-page text that readers would decode as other characters, as UTF-16.
bool NeedsUtf16(std::string_view s, int codePage, std::u16string& wide) {
  bool ascii = true;
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  // ASCII reads the same either way; wide stays unfilled, and the caller uses it only when the
  // result is true.
  if (ascii) return false;
  wide = CodePageToUtf16(codePage, s);
  // Fewer or more UTF-16 units than bytes means that the two no longer line up one to one.
  if (wide.size() != s.size()) return true;
  // In Windows-1252 the byte E9 is U+00E9 and passes, while 80 is the euro sign U+20AC, differs
  // from its byte and sends the whole text to UTF-16.
  for (size_t i = 0; i < s.size(); ++i)
    if (wide[i] != static_cast<unsigned char>(s[i]) || !ReadsTheSame(wide[i])) return true;
  return false;
}

// The Windows-1252 bytes of a UTF-8 text when every character keeps its code there and
// reads back as itself.
bool Utf8ToSameCodeWinAnsi(std::string_view s, std::string& out) {
  bool ascii = true;
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    out.assign(s);
    return true;
  }
  const std::u16string w = Utf8ToUtf16(s);
  out.clear();
  out.reserve(w.size());
  for (const char16_t c : w) {
    // One failing character rejects the text, and out then holds only a part that the caller
    // ignores. U+00E9 passes, U+20AC is too large for one byte, and U+00A0 falls outside what
    // readers decode alike.
    if (c >= 0x100 || !ReadsTheSame(c) ||
        (c >= 0x80 && Win1252ToUnicode(static_cast<unsigned char>(c)) != c))
      return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace

void TPdfText::WriteBody(TPdfWrite& W) {
  TPdfObject::WriteBody(W);
  // Filled by NeedsUtf16 while it decides, which saves converting the text a second time.
  std::u16string wide;
  if (HasAnsiLeadByte(FValue)) {
    W.AddUnicodeHexTextString(CodePageToUtf16(W.CodePage(), FValue));
  } else if (NeedsUtf16(FValue, W.CodePage(), wide)) {
    W.AddUnicodeHexTextString(wide);
  } else {
    W.Add('(').AddEscapeContent(FValue).Add(')');
  }
}

void TPdfTextUTF8::WriteBody(TPdfWrite& W) {
  TPdfObject::WriteBody(W);
  std::string ansi;
  if (Utf8ToSameCodeWinAnsi(FValue, ansi)) {
    W.Add('(').AddEscapeContent(ansi).Add(')');
  } else {
    W.AddUnicodeHexTextString(Utf8ToUtf16(FValue));
  }
}

void TPdfRawText::WriteBody(TPdfWrite& W) {
  TPdfObject::WriteBody(W);
  W.Add(Value());
}

void TPdfClearText::WriteBody(TPdfWrite& W) {
  TPdfObject::WriteBody(W);
  W.Add('(').AddEscape(Value()).Add(')');
}

void TPdfName::WriteBody(TPdfWrite& W) {
  TPdfObject::WriteBody(W);
  W.Add('/').AddEscapeName(Value());
}

// ---- TPdfArray ----

TPdfArray::TPdfArray(TPdfObjectMgr* AObjectMgr, const std::vector<int32_t>& AArray)
    : FObjectMgr(AObjectMgr) {
  FArray.reserve(AArray.size());
  for (const int32_t v : AArray) FArray.push_back(std::make_unique<TPdfNumber>(v));
}

TPdfArray::TPdfArray(TPdfObjectMgr* AObjectMgr, const uint16_t* AArray, int32_t AArrayCount)
    : FObjectMgr(AObjectMgr) {
  // Each value is copied into a number object of its own, so the caller's buffer is not needed
  // afterwards.
  for (int32_t i = 0; i < AArrayCount; ++i)
    FArray.push_back(std::make_unique<TPdfNumber>(static_cast<int32_t>(AArray[i])));
}

std::unique_ptr<TPdfArray> TPdfArray::CreateNames(TPdfObjectMgr* AObjectMgr,
                                                  const std::vector<std::string>& AArray) {
  auto result = std::make_unique<TPdfArray>(AObjectMgr);
  for (const auto& s : AArray) result->FArray.push_back(std::make_unique<TPdfName>(s));
  return result;
}

std::unique_ptr<TPdfArray> TPdfArray::CreateReals(TPdfObjectMgr* AObjectMgr,
                                                  const std::vector<double>& AArray) {
  auto result = std::make_unique<TPdfArray>(AObjectMgr);
  for (const double v : AArray) result->FArray.push_back(std::make_unique<TPdfReal>(v));
  return result;
}

int32_t TPdfArray::IndexOf(const TPdfObject* AItem) const {
  // Compares identity, not value: two numbers that are both 5 are different items.
  for (size_t i = 0; i < FArray.size(); ++i)
    if (FArray[i].get() == AItem) return static_cast<int32_t>(i);
  return -1;
}

std::unique_ptr<TPdfObject> TPdfArray::Adopt(TPdfObject* AItem) const {
  // Ownership of a direct object only moves through std::unique_ptr.
  QUILLET_ASSERT(AItem && AItem->ObjectType() != otDirectObject);
  // Only the number is kept. The object stays with its owner, and must have its final number by
  // now.
  return std::make_unique<TPdfVirtualObject>(AItem->ObjectNumber());
}

int32_t TPdfArray::AddItem(std::unique_ptr<TPdfObject> AItem) {
  QUILLET_ASSERT(AItem);
  if (AItem->ObjectType() == otIndirectObject) {
    // An indirect object belongs to the table; the caller released it by mistake.
    const int32_t index = AddItem(AItem.get());
    AItem.release();
    return index;
  }
  FArray.push_back(std::move(AItem));
  return static_cast<int32_t>(FArray.size()) - 1;
}

int32_t TPdfArray::AddItem(TPdfObject* AItem) {
  // Items are direct objects or placeholders, never an indirect object itself, so only
  // those can be found already in the list (a pages tree of many kids stays linear).
  if (AItem && AItem->ObjectType() != otIndirectObject) {
    // Adding the same placeholder again gives back its existing position instead of a second
    // entry.
    const int32_t found = IndexOf(AItem);
    if (found >= 0) return found;
  }
  FArray.push_back(Adopt(AItem));
  return static_cast<int32_t>(FArray.size()) - 1;
}

void TPdfArray::InsertItem(int32_t Index, std::unique_ptr<TPdfObject> AItem) {
  // An index equal to the item count is allowed and appends.
  QUILLET_ASSERT(AItem && Index >= 0 && Index <= ItemCount());
  if (AItem->ObjectType() == otIndirectObject) {
    InsertItem(Index, AItem.get());
    AItem.release();
    return;
  }
  FArray.insert(FArray.begin() + Index, std::move(AItem));
}

void TPdfArray::InsertItem(int32_t Index, TPdfObject* AItem) {
  if (IndexOf(AItem) >= 0) return;
  QUILLET_ASSERT(Index >= 0 && Index <= ItemCount());
  FArray.insert(FArray.begin() + Index, Adopt(AItem));
}

// Index must lie between 0 and ItemCount() - 1. A placeholder is resolved to the object it stands
// for, which gives null for an array without an object manager, so callers should expect null as
// well as other types.
TPdfObject* TPdfArray::Items(int32_t Index) const {
  TPdfObject* item = FArray[static_cast<size_t>(Index)].get();
  if (item->ObjectType() == otVirtualObject)
    return FObjectMgr ? FObjectMgr->GetObject(item->ObjectNumber()) : nullptr;
  return item;
}

TPdfName* TPdfArray::FindName(std::string_view AName) const {
  for (const auto& item : FArray)
    if (auto* name = dynamic_cast<TPdfName*>(item.get()); name && name->Value() == AName)
      return name;
  return nullptr;
}

bool TPdfArray::RemoveName(std::string_view AName) {
  TPdfName* name = FindName(AName);
  if (!name) return false;
  // FindName returned a pointer taken from this array, so IndexOf cannot give -1. Only the first
  // of several equal names goes.
  FArray.erase(FArray.begin() + IndexOf(name));
  return true;
}

void TPdfArray::WriteBody(TPdfWrite& W) {
  TPdfObject::WriteBody(W);
  W.Add('[');
  bool first = true;
  for (const auto& item : FArray) {
    // Without the space the numbers 1 and 2 would read as 12. The first item follows the bracket,
    // and a self-delimited one brings its own separator.
    if (!first && !item->IsSelfDelimited()) W.Add(' ');
    first = false;
    item->WriteTo(W);
  }
  W.Add(']');
}

// ---- TPdfDictionary ----

TPdfDictionaryElement::TPdfDictionaryElement(std::string_view AKey,
                                             std::unique_ptr<TPdfObject> AValue, bool AInternal)
    : FKey(AKey), FValue(std::move(AValue)), FIsInternal(AInternal) {
  // Keeps the rule that every element has a value, which lookups and WriteMerged rely on when they
  // dereference it unchecked.
  if (!FValue) throw EPdfInvalidValue("TPdfDictionaryElement");
}

TPdfDictionaryElement* TPdfDictionary::Find(std::string_view AKey) const {
  for (const auto& e : FArray)
    if (e->Key() == AKey) return e.get();
  return nullptr;
}

void TPdfDictionary::AddItem(std::string_view AKey, std::unique_ptr<TPdfObject> AValue,
                             bool AInternal) {
  // Its syntax is already kept: a new item would silently never reach the file.
  if (FCompacted) throw EPdfInvalidOperation("AddItem");
  // Removing first keeps keys unique and moves a replaced key to the end. A null value therefore
  // drops the old entry before the element's constructor raises, just as in the pointer overload.
  RemoveItem(AKey);
  if (AValue && AValue->ObjectType() == otIndirectObject) {
    // An indirect object belongs to the table; store a reference to it.
    TPdfObject* indirect = AValue.release();
    AValue = std::make_unique<TPdfVirtualObject>(indirect->ObjectNumber());
  }
  FArray.push_back(std::make_unique<TPdfDictionaryElement>(AKey, std::move(AValue), AInternal));
}

void TPdfDictionary::AddItem(std::string_view AKey, TPdfObject* AValue, bool AInternal) {
  if (!AValue) {
    RemoveItem(AKey);
    throw EPdfInvalidValue("TPdfDictionaryElement");
  }
  // A direct object has no number to refer to and has to come in through the unique_ptr overload.
  QUILLET_ASSERT(AValue->ObjectType() != otDirectObject);
  AddItem(AKey, std::make_unique<TPdfVirtualObject>(AValue->ObjectNumber()), AInternal);
}

// A plain string becomes a name, not a text: "S" with "URI" is written as /S/URI. Texts go through
// the AddItemText methods.
void TPdfDictionary::AddItem(std::string_view AKey, std::string_view AValue) {
  AddItem(AKey, std::make_unique<TPdfName>(std::string(AValue)));
}

void TPdfDictionary::AddItem(std::string_view AKey, int32_t AValue) {
  AddItem(AKey, std::make_unique<TPdfNumber>(AValue));
}

void TPdfDictionary::AddItemText(std::string_view AKey, std::string_view AValue) {
  AddItem(AKey, std::make_unique<TPdfText>(std::string(AValue)));
}

void TPdfDictionary::AddItemTextUTF8(std::string_view AKey, std::string_view AValue) {
  AddItem(AKey, std::make_unique<TPdfTextUTF8>(RawUtf8(AValue)));
}

void TPdfDictionary::AddItemTextString(std::string_view AKey, std::u16string_view AValue) {
  AddItem(AKey, std::make_unique<TPdfTextString>(AValue));
}

void TPdfDictionary::RemoveItem(std::string_view AKey) {
  for (auto it = FArray.begin(); it != FArray.end(); ++it)
    if ((*it)->Key() == AKey) {
      FArray.erase(it);
      return;
    }
}

TPdfObject* TPdfDictionary::ValueByName(std::string_view AKey) const {
  TPdfDictionaryElement* e = Find(AKey);
  if (!e) return nullptr;
  TPdfObject* v = e->Value();
  if (v->ObjectType() == otVirtualObject)
    return FObjectMgr ? FObjectMgr->GetObject(v->ObjectNumber()) : nullptr;
  return v;
}

TPdfNumber* TPdfDictionary::PdfNumberByName(std::string_view AKey) const {
  // A value of another type gives null just like a missing key; the typed getters below work the
  // same way.
  return dynamic_cast<TPdfNumber*>(ValueByName(AKey));
}
TPdfText* TPdfDictionary::PdfTextByName(std::string_view AKey) const {
  return dynamic_cast<TPdfText*>(ValueByName(AKey));
}
TPdfReal* TPdfDictionary::PdfRealByName(std::string_view AKey) const {
  return dynamic_cast<TPdfReal*>(ValueByName(AKey));
}
TPdfName* TPdfDictionary::PdfNameByName(std::string_view AKey) const {
  return dynamic_cast<TPdfName*>(ValueByName(AKey));
}
TPdfDictionary* TPdfDictionary::PdfDictionaryByName(std::string_view AKey) const {
  return dynamic_cast<TPdfDictionary*>(ValueByName(AKey));
}
TPdfArray* TPdfDictionary::PdfArrayByName(std::string_view AKey) const {
  return dynamic_cast<TPdfArray*>(ValueByName(AKey));
}
TPdfBoolean* TPdfDictionary::PdfBooleanByName(std::string_view AKey) const {
  return dynamic_cast<TPdfBoolean*>(ValueByName(AKey));
}

std::string TPdfDictionary::PdfTextValueByName(std::string_view AKey) const {
  TPdfText* t = PdfTextByName(AKey);
  return t ? t->Value() : std::string();
}

RawUtf8 TPdfDictionary::PdfTextUTF8ValueByName(std::string_view AKey) const {
  auto* t = dynamic_cast<TPdfTextUTF8*>(ValueByName(AKey));
  return t ? t->Value() : RawUtf8();
}

std::u16string TPdfDictionary::PdfTextStringValueByName(std::string_view AKey) const {
  auto* t = dynamic_cast<TPdfTextUTF8*>(ValueByName(AKey));
  return t ? Utf8ToUtf16(t->Value()) : std::u16string();
}

std::string TPdfDictionary::TypeOf() const {
  TPdfName* n = PdfNameByName("Type");
  return n ? n->Value() : std::string();
}

void TPdfDictionary::WriteMerged(TPdfWrite& W, TPdfDictionary* Second) {
  TPdfObject::WriteBody(W);
  W.Add("<<");
  for (TPdfDictionary* d : {this, Second}) {
    if (!d) continue;
    for (const auto& e : d->FArray) {
      if (e->IsInternal()) continue;
      W.Add('/').AddEscapeName(e->Key());  // as a name object writes itself
      if (!e->Value()->IsSelfDelimited()) W.Add(' ');
      e->Value()->WriteTo(W);
    }
  }
  W.Add(">>");
}

void TPdfDictionary::AddPageKid(TPdfObject* Kid) {
  TPdfArray* kids = PdfArrayByName("Kids");
  if (!kids) {
    AddItem("Kids", std::make_unique<TPdfArray>(FObjectMgr));
    kids = PdfArrayByName("Kids");
  }
  kids->AddItem(Kid);
  // A node counts every page below it: a page is one, a node what it counts. The nodes
  // above this one, up its /Parent links, count them too.
  int32_t added = 1;
  if (auto* node = dynamic_cast<TPdfDictionary*>(Kid); node && node->TypeOf() == "Pages")
    if (TPdfNumber* below = node->PdfNumberByName("Count")) added = below->Value();
  TPdfNumber* count = PdfNumberByName("Count");
  if (!count) {
    AddItem("Count", kids->ItemCount() - 1);
    count = PdfNumberByName("Count");
  }
  count->SetValue(count->Value() + added);
  // Bounded, so that a loop of /Parent links cannot hang.
  TPdfDictionary* up = PdfDictionaryByName("Parent");
  for (int depth = 0; up && up->TypeOf() == "Pages" && depth < 64; ++depth) {
    if (TPdfNumber* c = up->PdfNumberByName("Count")) c->SetValue(c->Value() + added);
    up = up->PdfDictionaryByName("Parent");
  }
}

// ---- TPdfStream ----

TPdfStream::TPdfStream(TPdfDocumentBase* ADoc, bool DontAddToFXref)
    : FDoc(ADoc),
      FAttributes(std::make_unique<TPdfDictionary>(DontAddToFXref ? nullptr : ADoc->Xref())),
      FMemory(std::make_unique<TMemoryStream>()) {
  // A placeholder that WriteDeflated overwrites with the final size.
  FAttributes->AddItem("Length", 0);
  // Chosen once, at creation: changing the document's compression method later does not affect
  // this stream. The dictionary gets its /Filter only when the stream is written.
  if (ADoc->CompressionMethod() == cmFlateDecode) FFilter = "FlateDecode";
  FWriter = std::make_unique<TPdfWrite>(ADoc, FMemory.get());
}

TPdfStream::~TPdfStream() {
  // The job is shared and can outlive the stream, so it is told that its result is no longer
  // wanted.
  if (fDeflateJob) fDeflateJob->Cancel();
}

void TPdfStream::Reopen() const {
  if (fDeflateJob && fDeflateKeepsContent) TakeContentBack();
  // After the parked content, whose position is its end; else into new memory.
  if (!FMemory) FMemory = std::make_unique<TMemoryStream>();
  FWriter = std::make_unique<TPdfWrite>(FDoc, FMemory.get());
}

void TPdfStream::TakeContentBack() const {
  // Moved out first, so the stream is back to having no job whichever way the content is
  // recovered.
  const std::shared_ptr<TDeflateJob> job = std::move(fDeflateJob);
  fDeflateKeepsContent = false;
  FMemory = job->TakeInput();  // not deflated yet, or failed
  if (FMemory) return;
  // Only the deflated bytes are left: inflating them gives the content exactly back.
  const std::string& deflated = job->Result();
  auto content = std::make_unique<TMemoryStream>();
  UnCompressStream(deflated.data(), deflated.size(), content.get(), nullptr, true);
  FMemory = std::move(content);
}

// Starts deflating while the content can still be taken back, by Reopen or after a change of
// filter. Null means that nothing was handed over and the stream is as it was, with its writer
// still open if it had one.
std::shared_ptr<TDeflateJob> TPdfStream::ParkDeflated() {
  if (!FWriter || fDeflateJob || FFilter != "FlateDecode" || !CanDeflateAhead()) return nullptr;
  FWriter->Save();
  const int32_t len = FWriter->Position();
  // The same limit as in WriteBody: 99 bytes are written uncompressed, 100 are deflated.
  if (len < 100) return nullptr;
  fDeflateJob = std::make_shared<TDeflateJob>(std::move(FMemory), static_cast<size_t>(len),
                                              FDoc->CompressionLevel(), true, true);
  fDeflateKeepsContent = true;
  // The writer pointed into the memory that now belongs to the job.
  FWriter.reset();
  return fDeflateJob;
}

void TPdfStream::ParkContent() {
  if (!FWriter) return;
  FWriter->Save();
  FWriter.reset();
  // Growing by doubling leaves up to half the memory spare; a copy of the right size
  // costs less than keeping that for every page until the save.
  const std::string& data = FMemory->DataString();
  // Spare room up to a sixteenth of the size plus 64 bytes is accepted. With 64000 bytes that is
  // 4064: a capacity of 65536 stays, one of 100000 is copied down.
  if (data.capacity() - data.size() > data.size() / 16 + 64) {
    auto trimmed = std::make_unique<TMemoryStream>();
    trimmed->Reserve(data.size());
    trimmed->WriteBuffer(data.data(), data.size());
    // Frees the old buffer, so data must not be used past this point.
    FMemory = std::move(trimmed);
  }
}

TPdfStream* TPdfStream::Create(TPdfDocumentBase* ADoc) {
  return ADoc->Xref()->Register(std::make_unique<TPdfStream>(ADoc, false));
}

TPdfXObject* TPdfXObject::Create(TPdfDocumentBase* ADoc) {
  return ADoc->Xref()->Register(std::make_unique<TPdfXObject>(ADoc, false));
}

// Hands the content over for good, ahead of WriteBody. A returned job still has to be started by
// the caller; null means there is nothing to start, either because a parked job is already under
// way or because WriteBody will do the work itself.
std::shared_ptr<TDeflateJob> TPdfStream::DeflateAhead() {
  if (fDeflateJob && fDeflateKeepsContent) {
    if (FFilter == "FlateDecode") {
      fDeflateKeepsContent = false;  // parked and already on its way: given away now
      return nullptr;
    }
    TakeContentBack();  // the filter changed since: written as it is
  }
  if (fDeflateJob || !FMemory || FFilter != "FlateDecode" || !CanDeflateAhead()) return nullptr;
  if (FWriter) FWriter->Save();
  // After ParkContent there is no writer, and the memory holds exactly the content.
  const int32_t len =
      FWriter ? FWriter->Position() : static_cast<int32_t>(FMemory->DataString().size());
  if (len < 100) return nullptr;  // written as it is, by WriteBody
  // zlib framing at the document's level, as the document's deflater writes it.
  fDeflateJob = std::make_shared<TDeflateJob>(std::move(FMemory), static_cast<size_t>(len),
                                              FDoc->CompressionLevel(), true);
  FWriter.reset();
  return fDeflateJob;
}

// Also true without a job, as WriteBody then has nothing to wait for.
bool TPdfStream::DeflateReady() const { return !fDeflateJob || fDeflateJob->Done(); }

void TPdfStream::WriteBody(TPdfWrite& W) {
  TPdfObject::WriteBody(W);
  // Deflated bytes are useless under another filter, so parked content is recovered and takes the
  // plain path below.
  if (fDeflateJob && fDeflateKeepsContent && FFilter != "FlateDecode") TakeContentBack();
  if (fDeflateJob) {
    // Deflated ahead: the filter is FlateDecode and the content had 100 bytes or more.
    fDeflateKeepsContent = false;
    const std::shared_ptr<TDeflateJob> job = std::move(fDeflateJob);
    // A job no worker has started yet is deflated here rather than waited for.
    std::string& deflated = job->Result(job->Done() ? nullptr : &FDoc->Deflater());
    FFilter = "FlateDecode";  // as it was when the content was handed over
    WriteDeflated(W, deflated.data(), static_cast<int32_t>(deflated.size()));
    return;
  }
  // Through Writer() because ParkContent may have dropped the writer that the lines below use
  // directly.
  Writer().Save();
  char* content = FMemory->Memory();
  int32_t len = FWriter->Position();
  if (FFilter == "FlateDecode") {
    if (len >= 100) {
      TDeflater& deflater = FDoc->Deflater();
      len = static_cast<int32_t>(deflater.Compress(content, static_cast<size_t>(len)));
      // This buffer belongs to the thread's deflater, so it must be written out before anything
      // else is compressed with it.
      content = deflater.Data();
    } else {
      FFilter.clear();  // for good: a tiny stream stays uncompressed
    }
  }
  WriteDeflated(W, content, len);
}

void TPdfStream::WriteDeflated(TPdfWrite& W, char* content, int32_t len) {
  // Encrypted first, as a block cipher makes the stream longer than its content.
  std::string grown;
  TPdfCipher* cipher = FDoNotEncrypt ? nullptr : W.Doc()->Cipher();
  if (cipher) {
    const int32_t size = cipher->EncryptedSize(len);
    char* out = content;
    if (size != len) {
      grown.resize(static_cast<size_t>(size));
      out = grown.data();
    }
    if (size > 0)
      cipher->EncryptBuffer(W.CurrentObjectNumber(), W.CurrentGenerationNumber(),
                            reinterpret_cast<uint8_t*>(content), reinterpret_cast<uint8_t*>(out),
                            len);
    content = out;
    len = size;
  }
  if (TPdfNumber* length = FAttributes->PdfNumberByName("Length"))
    length->SetValue(len);
  else
    FAttributes->AddItem("Length", len);
  if (!FFilter.empty()) FAttributes->AddItem("Filter", std::string_view(FFilter));
  FAttributes->WriteMerged(W, FSecondaryAttributes);
  W.Add("\nstream\n").Add(content, static_cast<size_t>(len)).Add("\nendstream");
  // The content is gone once written: the writer and the content memory go too, which
  // keeps long documents written with page flushes small.
  FWriter.reset();
  FMemory.reset();
}

}  // namespace quillet
