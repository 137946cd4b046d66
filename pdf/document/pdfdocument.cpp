#include "pdf/document/pdfdocument.h"

#include <nettle/md5.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <system_error>

#include "package/zlibhelpers.h"
#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdficc.h"
#include "pdf/fonts/pdffont.h"
#include "pdf/navigation/pdfdestination.h"
#include "pdf/security/pdfencryption.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/format.h"

namespace quillet {

namespace {

struct TPaperSize {
  uint32_t width, height;
};
constexpr TPaperSize kPaperSizes[] = {{595, 842},   {419, 595},   {842, 1190}, {1190, 1683},
                                      {1683, 2382}, {2382, 3369}, {612, 792},  {612, 1008}};

// XML text and attribute content: the markup characters as entities.
std::string XmlEscaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

TPdfDocument::TPdfDocument(bool AUseOutlines, int32_t ACodePage, bool APDFA1,
                           std::unique_ptr<TPdfEncryption> AEncryption)
    : FUseOutlines(AUseOutlines), fPDFA1(APDFA1) {
  fEncryption = std::move(AEncryption);
  FCodePage = static_cast<uint32_t>(ACodePage != 0 ? ACodePage : AnsiCodePage());
  FCharSet = CodePageToCharSet(static_cast<int>(FCodePage));
  SetDefaultPaperSize(psA4);
  FDC = std::make_unique<TMeasureDC>();
  FScreenLogPixels = FDC->LogPixelsY();
  FCanvas = std::make_unique<TPdfCanvas>(this);
  FCompressionMethod = cmFlateDecode;
  fUseFontFallBack = true;
  // The installed TrueType families and the fall-back face are looked up on first use
  // (TTrueTypeFontList::Collect).
  NewDoc();
}

TTrueTypeFontList& TTrueTypeFontList::operator=(std::vector<RawUtf8> ANames) {
  fNames = std::move(ANames);
  fCollected = true;
  return *this;
}

void TTrueTypeFontList::Collect() const {
  fCollected = true;
  // The installed TrueType families, each once, sorted without regard to case.
  for (const TInstalledFace& face : EnumInstalledFaces()) {
    if (face.fontType != TRUETYPE_FONTTYPE) continue;
    if (!face.faceName.empty() && face.faceName[0] == u'@') continue;  // vertical variants
    RawUtf8 name = Utf16ToUtf8(face.faceName);
    if (!fNames.empty() && fNames.back() == name) continue;
    fNames.push_back(std::move(name));
  }
  std::stable_sort(fNames.begin(), fNames.end(),
                   [](const RawUtf8& a, const RawUtf8& b) { return CompareTextAscii(a, b) < 0; });
  // The fall-back face: "Arial Unicode MS", else the first family named "Unicode".
  TPdfDocument& doc = *fOwner;
  int32_t fallBack = doc.TrueTypeFontIndexOf("Arial Unicode MS");
  if (fallBack < 0)
    for (size_t i = 0; i < fNames.size(); ++i)
      if (fNames[i].find("Unicode") != std::string::npos) {
        fallBack = static_cast<int32_t>(i);
        break;
      }
  doc.fFontFallBackIndex.fValue = fallBack;
}

TPdfDocument::~TPdfDocument() {
  FreeDoc();
  FCanvas.reset();
  if (fSelectedDCFontOld && FDC) FDC->SelectObject(fSelectedDCFontOld);
  FDC.reset();
  // The encryption object goes last, with the base class.
}

void TPdfDocument::FreeDoc() {
  FXObjectList.reset();
  while (!FFontList.empty()) FFontList.pop_back();
  while (!FObjectList.empty()) FObjectList.pop_back();
  FXref.reset();
  FTrailer.reset();
  fRawPages.clear();
  if (FCanvas) FCanvas->SetPage(nullptr);
  // Everything below pointed into the graph just freed.
  FRoot = nullptr;
  FInfo = nullptr;
  FCurrentPages = nullptr;
  FOutputIntents = nullptr;
  FMetaData = nullptr;
  FStructTree = nullptr;
  FOutlineRoot = nullptr;
  fEncryptionObject = nullptr;
  fBookMarks.clear();
  fMissingBookmarks.clear();
  fFlushScanned = 1;
  fFlushHeldBack.clear();
  fCompactNext = 0;
  fCompactStreams.clear();
  fCompactChunks.clear();  // after the pages, which pointed into them
  fCompactChunkAt = nullptr;
  fCompactChunkFree = 0;
}

void TPdfDocument::NewDoc() {
  fLastOutline = nullptr;
  FreeDoc();
  FXref = std::make_unique<TPdfXref>();
  FTrailer = std::make_unique<TPdfTrailer>(FXref.get());
  FXObjectList = std::make_unique<TPdfArray>(FXref.get());

  auto catalog = std::make_unique<TPdfCatalog>();
  catalog->FOwner = this;
  TPdfDictionary* root = FXref->Register(std::make_unique<TPdfDictionary>(FXref.get()));
  root->AddItem("Type", "Catalog");
  FTrailer->Attributes()->AddItem("Root", root);
  catalog->SetData(root);
  catalog->SetPageLayout(plSinglePage);
  FRoot = catalog.get();
  FObjectList.push_back(std::move(catalog));

  if (FUseOutlines) {
    auto outlines = std::make_unique<TPdfOutlineRoot>(this);
    FOutlineRoot = outlines.get();
    root->AddItem("Outlines", outlines->Data());
    FObjectList.push_back(std::move(outlines));
  }

  CreateInfo();
  FCurrentPages = CreatePages(nullptr);

  if (FUseOptionalContent) {
    if (fFileFormat < pdf15) fFileFormat = pdf15;
    auto config = std::make_unique<TPdfDictionary>(FXref.get());
    config->AddItem("BaseState", "ON");
    config->AddItem("OFF", std::make_unique<TPdfArray>(FXref.get()));
    config->AddItem("Order", std::make_unique<TPdfArray>(FXref.get()));
    config->AddItem("ListMode", "AllPages");
    config->AddItem("RBGroups", std::make_unique<TPdfArray>(FXref.get()));
    auto properties = std::make_unique<TPdfDictionary>(FXref.get());
    properties->AddItem("D", std::move(config));
    properties->AddItem("OCGs", std::make_unique<TPdfArray>(FXref.get()));
    root->AddItem("OCProperties", std::move(properties));
  }

  if (fPDFA1) {
    if (fFileFormat == pdf13) fFileFormat = pdf14;
    if (fEncryption) throw EPdfInvalidOperation("PDF/A-1 not allowed when encryption is enabled");
    fUseFontFallBack = true;
    CreatePdfA1Parts();
  }
  if (fEncryption || fPDFA1) CreateFileID();
  if (fEncryption) fEncryption->AttachDocument(this);
}

void TPdfDocument::CreateInfo() {
  TPdfDictionary* d = FXref->Register(std::make_unique<TPdfDictionary>(FXref.get()));
  d->AddItemText("Producer", kPdfProducer);
  FTrailer->Attributes()->AddItem("Info", d);
  auto info = std::make_unique<TPdfInfo>();
  info->SetData(d);
  FInfo = info.get();
  FObjectList.push_back(std::move(info));
  // Dates carry "Z", so they are taken in UTC.
  FInfo->SetCreationDate(NowUTC());
}

TPdfInfo* TPdfDocument::Info() {
  if (!FInfo) CreateInfo();
  return FInfo;
}

void TPdfDocument::CreatePdfA1Parts() {
  TPdfDictionary* root = FRoot->Data();
  auto intents = std::make_unique<TPdfArray>(FXref.get());
  FOutputIntents = intents.get();
  auto intent = std::make_unique<TPdfDictionary>(FXref.get());
  intent->AddItem("Type", "OutputIntent");
  intent->AddItem("S", "GTS_PDFA1");
  intent->AddItemText("OutputConditionIdentifier", "sRGB");
  intent->AddItemText("RegistryName", "http://www.color.org");
  TPdfStream* icc = TPdfStream::Create(this);
  icc->Attributes()->AddItem("N", 3);
  icc->Writer().Add(IccDisplayProfile());
  intent->AddItem("DestOutputProfile", icc);
  FOutputIntents->AddItem(std::move(intent));
  root->AddItem("OutputIntents", std::move(intents));

  FMetaData = TPdfStream::Create(this);
  FMetaData->Attributes()->AddItem("Subtype", "XML");
  FMetaData->Attributes()->AddItem("Type", "Metadata");
  FMetaData->SetFilter("");  // viewers and validators read it uncompressed

  root->AddItem("MarkInfo", std::make_unique<TPdfRawText>("<</Marked true>>"));
  root->AddItem("Metadata", FMetaData);
  auto structTree = std::make_unique<TPdfDictionary>(FXref.get());
  FStructTree = structTree.get();
  root->AddItem("StructTreeRoot", std::move(structTree));
}

void TPdfDocument::CreateFileID() {
  std::mt19937 random(
      static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int32_t> draw(0, 2147483646);
  uint32_t values[4];
  for (uint32_t& v : values) v = static_cast<uint32_t>(draw(random));
  values[0] += static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(values[i / 4] >> (8 * (i % 4)));
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, sizeof bytes, bytes);
  md5_digest(&ctx, MD5_DIGEST_SIZE, fFileID.data());
  static const char* digits = "0123456789abcdef";
  std::string hex = "<";
  for (const uint8_t b : fFileID) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  hex += '>';
  auto ids = std::make_unique<TPdfArray>(FXref.get());
  ids->AddItem(std::make_unique<TPdfRawText>(hex));
  ids->AddItem(std::make_unique<TPdfRawText>(hex));
  FTrailer->Attributes()->AddItem("ID", std::move(ids));
}

TPdfDictionary* TPdfDocument::CreatePages(TPdfDictionary* Parent) {
  auto made = std::make_unique<TPdfDictionary>(FXref.get());
  made->FSaveAtTheEnd = true;
  TPdfDictionary* pages = FXref->Register(std::move(made));
  pages->AddItem("Type", "Pages");
  pages->AddItem("Kids", std::make_unique<TPdfArray>(FXref.get()));
  pages->AddItem("Count", 0);
  if (!Parent || Parent->TypeOf() != "Pages")
    FRoot->SetPages(pages);
  else
    Parent->AddPageKid(pages);
  return pages;
}

TPdfPage* TPdfDocument::AddPage() {
  if (!FCurrentPages) throw EPdfInvalidOperation("AddPage");
  // The page drawn so far keeps its content until it is written, without a writer; with
  // workers, as deflated bytes made while the next page is drawn.
  if (TPdfStream* previous = FCanvas->Contents()) {
    std::shared_ptr<TDeflateJob> job;
    if (fCompressionThreads > 1) job = previous->ParkDeflated();
    if (job)
      SubmitDeflate({job});
    else
      previous->ParkContent();
  }
  TPdfPage* page = FXref->Register(fTPdfPageClass(this));
  fRawPages.push_back(page);
  FCurrentPages->AddPageKid(page);
  page->AddItem("Type", "Page");
  page->AddItem("Parent", FCurrentPages);
  auto resources = std::make_unique<TPdfDictionary>(FXref.get());
  resources->AddItem("Font", std::make_unique<TPdfDictionary>(FXref.get()));
  resources->AddItem("XObject", std::make_unique<TPdfDictionary>(FXref.get()));
  resources->AddItem("ProcSet", TPdfArray::CreateNames(FXref.get(), {"PDF", "Text", "ImageC"}));
  page->AddItem("Resources", std::move(resources));
  page->AddItem("Contents", TPdfStream::Create(this));
  FCanvas->SetPage(page);
  return page;
}

TPdfFont* TPdfDocument::AddFont(std::unique_ptr<TPdfFont> AFont) {
  // Formatted, not concatenated: gcc 12 at -O3 warns falsely about "F" + to_string.
  AFont->fShortCut = Format("F%d", static_cast<int>(FFontList.size()));
  AFont->Data()->AddItem("Name", std::string_view(AFont->fShortCut));
  FFontList.push_back(std::move(AFont));
  return FFontList.back().get();
}

int32_t TPdfDocument::RegisterXObject(TPdfXObject* AObject, std::string_view AName) {
  if (!AObject) throw EPdfInvalidValue("RegisterXObject: no AObject");
  if (AObject->Attributes()->TypeOf() != "XObject")
    throw EPdfInvalidValue("RegisterXObject: no XObject");
  // Objects reach this point registered (AddXObject, TPdfXObject::Create).
  QUILLET_ASSERT(AObject->ObjectType() == otIndirectObject);
  if (AObject->Attributes()->ValueByName("Name")) return -1;
  if (GetXObject(AName)) throw EPdfInvalidValue(Format("RegisterXObject: dup name %s", AName));
  const int32_t index = FXObjectList->AddItem(AObject);
  AObject->Attributes()->AddItem("Name", AName);
  return index;
}

namespace {
bool IsValidXObject(const TPdfXObject* x) {
  return x && x->Attributes() && x->Attributes()->TypeOf() == "XObject" &&
         x->Attributes()->ValueByName("Subtype");
}
}  // namespace

int32_t TPdfDocument::AddXObject(std::string_view AName, std::unique_ptr<TPdfXObject> AXObject) {
  if (GetXObject(AName)) throw EPdfInvalidValue(Format("AddXObject: dup name %s", AName));
  if (!IsValidXObject(AXObject.get()))
    throw EPdfInvalidValue(Format("AddXObject: invalid TPdfImage %s", AName));
  return RegisterXObject(FXref->Register(std::move(AXObject)), AName);
}

int32_t TPdfDocument::AddXObject(std::string_view AName, TPdfXObject* AXObject) {
  if (GetXObject(AName)) throw EPdfInvalidValue(Format("AddXObject: dup name %s", AName));
  if (!IsValidXObject(AXObject))
    throw EPdfInvalidValue(Format("AddXObject: invalid TPdfImage %s", AName));
  // Not handed over: only an object owned elsewhere can come this way, and the table
  // refuses to number an object twice.
  if (AXObject->ObjectType() != otDirectObject) throw EPdfInvalidOperation("AddObject");
  QUILLET_ASSERT(!"AddXObject of a direct object needs its ownership");
  return -1;
}

TPdfXObject* TPdfDocument::GetXObject(std::string_view AName) const {
  const int32_t i = GetXObjectIndex(AName);
  return i < 0 ? nullptr : static_cast<TPdfXObject*>(FXObjectList->Items(i));
}

int32_t TPdfDocument::GetXObjectIndex(std::string_view AName) const {
  if (!FXObjectList) return -1;
  for (int32_t i = 0; i < FXObjectList->ItemCount(); ++i) {
    auto* x = dynamic_cast<TPdfXObject*>(FXObjectList->Items(i));
    if (!x) continue;
    TPdfName* name = x->Attributes()->PdfNameByName("Name");
    if (name && name->FValue == AName) return i;
  }
  return -1;
}

TPdfOutlineRoot* TPdfDocument::OutlineRoot() const {
  if (!FUseOutlines) throw EPdfInvalidOperation("TPdfDocument.Document is null");
  return FOutlineRoot;
}

void TPdfDocument::SetDefaultPaperSize(TPDFPaperSize Value) {
  FDefaultPaperSize = Value;
  if (Value == psUserDefined) return;
  FDefaultPageWidth = kPaperSizes[Value].width;
  FDefaultPageHeight = kPaperSizes[Value].height;
}

void TPdfDocument::SetDefaultPageWidth(uint32_t Value) {
  FDefaultPageWidth = Value;
  FDefaultPaperSize = psUserDefined;
}

void TPdfDocument::SetDefaultPageHeight(uint32_t Value) {
  FDefaultPageHeight = Value;
  FDefaultPaperSize = psUserDefined;
}

void TPdfDocument::SetDefaultPageLandscape(bool Value) {
  if (Value != DefaultPageLandscape()) std::swap(FDefaultPageWidth, FDefaultPageHeight);
}

void TPdfDocument::SetUseOptionalContent(bool Value) {
  FUseOptionalContent = Value;
  NewDoc();
}

void TPdfDocument::SetPDFA1(bool Value) {
  fPDFA1 = Value;
  NewDoc();
}

void TPdfDocument::SetGeneratePDF15File(bool Value) {
  if (fFileFormat != pdf16) fFileFormat = Value ? pdf15 : pdf14;
}

std::vector<RawUtf8>& TPdfDocument::EmbeddedTTFIgnore() {
  if (!fEmbeddedTTFIgnore) fEmbeddedTTFIgnore = std::make_unique<std::vector<RawUtf8>>();
  return *fEmbeddedTTFIgnore;
}

int32_t TPdfDocument::TrueTypeFontIndexOf(std::string_view AName) {
  if (!FTrueTypeFontLastName.empty() && SameTextAscii(AName, FTrueTypeFontLastName))
    return FTrueTypeFontLastIndex;
  int32_t lo = 0, hi = static_cast<int32_t>(FTrueTypeFonts.size()) - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const int c = CompareTextAscii(FTrueTypeFonts[static_cast<size_t>(mid)], AName);
    if (c == 0) {
      FTrueTypeFontLastName = RawUtf8(AName);
      FTrueTypeFontLastIndex = mid;
      return mid;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

std::u16string TPdfDocument::FontFallBackName() const {
  if (fFontFallBackIndex < 0) return {};
  return Utf8ToUtf16(FTrueTypeFonts[static_cast<size_t>(fFontFallBackIndex)]);
}

void TPdfDocument::SetFontFallBackName(std::u16string_view Value) {
  fFontFallBackIndex = TrueTypeFontIndexOf(Utf16ToUtf8(Value));
}

TPoint TPdfDocument::QueryPrinterResolution() const { return QueryDefaultPrinterResolution(); }

// ---- saving ----

void TPdfDocument::SaveToStream(TStream* AStream, TDateTime ForceModDate) {
  FCanvas->Page();  // raises "GetPage" when no page was ever added
  SaveToStreamDirectBegin(AStream, ForceModDate);
  SaveToStreamDirectEnd();
}

bool TPdfDocument::SaveToFile(const std::string& aFileName) {
  try {
    TFileStream file(aFileName, TFileStream::Mode::fmCreate);
    SaveToStream(&file, 0);
    return true;
  } catch (...) {
    return false;
  }
}

void TPdfDocument::WriteXmpPacket() {
  TPdfInfo* info = Info();
  auto text = [](const std::u16string& s) { return XmlEscaped(Utf16ToUtf8(s)); };
  auto date = [this](TDateTime d) {
    TMemoryStream m;
    TPdfWrite w(this, &m);
    w.AddIso8601(d).Add('Z');
    return w.ToPDFString();
  };
  const std::string lang = "<rdf:li xml:lang=\"x-default\">";
  std::string x;
  x += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
  x += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"BrindlePdf\">";
  x += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
  x += "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">";
  x += "<xmp:CreateDate>" + date(info->CreationDate()) + "</xmp:CreateDate>";
  x += "<xmp:ModifyDate>" + date(info->ModDate()) + "</xmp:ModifyDate>";
  x += "<xmp:CreatorTool>" + text(info->Creator()) + "</xmp:CreatorTool>";
  x += "</rdf:Description>";
  x += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
  x += "<dc:title><rdf:Alt>" + lang + text(info->Title()) + "</rdf:li></rdf:Alt></dc:title>";
  x += "<dc:creator><rdf:Seq>" + lang + text(info->Author()) + "</rdf:li></rdf:Seq></dc:creator>";
  x += "<dc:description><rdf:Alt>" + lang + text(info->Subject()) +
       "</rdf:li></rdf:Alt></dc:description>";
  x += "</rdf:Description>";
  x += "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">";
  x += "<pdf:Keywords>" + text(info->Keywords()) + "</pdf:Keywords>";
  x += std::string("<pdf:Producer>") + kPdfProducer + "</pdf:Producer>";
  x += "</rdf:Description>";
  x += "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">";
  x += "<pdfaid:part>1</pdfaid:part><pdfaid:conformance>A</pdfaid:conformance>";
  x += "</rdf:Description>";
  x += "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  FMetaData->Writer().Add(x);
}

void TPdfDocument::SaveToStreamDirectBegin(TStream* AStream, TDateTime ForceModDate) {
  if (fSaveToStreamWriter) throw EPdfInvalidOperation("SaveToStreamDirectBegin called twice");
  Info()->SetModDate(ForceModDate != 0 ? ForceModDate : NowUTC());
  FRoot->SaveOpenAction();
  if (fPDFA1) WriteXmpPacket();
  // A large buffer: the file goes to its stream in few writes.
  constexpr size_t kSaveBuffer = 32768;
  fSaveToStreamWriter = std::make_unique<TPdfWrite>(this, AStream, kSaveBuffer);
  fFlushScanned = 1;
  fFlushHeldBack.clear();
  fFlushTaken.clear();
  fFlushCount = 0;
  try {
    TPdfWrite& W = *fSaveToStreamWriter;
    switch (fFileFormat) {
      case pdf13: W.Add("%PDF-1.3\n"); break;
      case pdf14: W.Add("%PDF-1.4\n%\xE4\xE5\xE6\xF0\n"); break;
      case pdf15: W.Add("%PDF-1.5\n%\xF1\xF2\xF3\xF4\n"); break;
      case pdf16: W.Add("%PDF-1.6\n%\xF5\xF6\xF7\xF8\n"); break;
    }
  } catch (...) {
    fSaveToStreamWriter.reset();  // a failed start leaves no save in progress
    throw;
  }
}

void TPdfDocument::SetCompressionThreads(int32_t Value) {
  if (Value < 1 || Value > TDeflatePool::kMaxWorkers)
    throw EPdfInvalidValue("SetCompressionThreads");
  fCompressionThreads = Value;
}

void TPdfDocument::DeflateAhead(const std::vector<TPdfXrefEntry*>& AEntries) {
  std::vector<std::shared_ptr<TDeflateJob>> jobs;
  for (TPdfXrefEntry* e : AEntries) {
    auto* stream = dynamic_cast<TPdfStream*>(e->Value());
    if (!stream || stream == FTrailer->FCrossReference) continue;
    if (auto job = stream->DeflateAhead()) jobs.push_back(std::move(job));
  }
  SubmitDeflate(jobs);
}

void TPdfDocument::SubmitDeflate(const std::vector<std::shared_ptr<TDeflateJob>>& AJobs) {
  if (AJobs.empty()) return;
  if (!fDeflateGroup) fDeflateGroup = std::make_shared<TDeflateGroup>(fCompressionThreads);
  try {
    TDeflatePool::Submit(AJobs, fDeflateGroup, fCompressionThreads);
  } catch (const std::system_error&) {
    // No worker could be started: writing deflates each of them on this thread.
  }
}

void TPdfDocument::WriteFlushTaken(TPdfWrite& W, uint32_t AUpTo) {
  while (!fFlushTaken.empty()) {
    const auto [e, flush] = fFlushTaken.front();
    if (flush > AUpTo) {
      auto* stream = dynamic_cast<TPdfStream*>(e->Value());
      if (stream && !stream->DeflateReady()) break;
    }
    // Off the list first: an object whose writing failed is not written again.
    fFlushTaken.pop_front();
    e->FByteOffset = W.Position();
    e->Value()->WriteValueTo(W);
  }
}

void TPdfDocument::SaveToStreamDirectPageFlush(bool FlushCurrentPageNow) {
  if (!fSaveToStreamWriter || !FCanvas->FPage)
    throw EPdfInvalidOperation("SaveToStreamDirectPageFlush");
  if (FlushCurrentPageNow) FCanvas->FPage->ForceSaveNow();
  TPdfWrite& W = *fSaveToStreamWriter;
  // Every entry not written yet and not held back, in number order: first those that were
  // held back at an earlier flush (all below the new ones), then the new ones. Entries sit
  // in a deque, so the pointers stay valid as the table grows. They join the objects
  // taken by earlier flushes and not written yet, which all go before them.
  const size_t before = fFlushTaken.size();
  const uint32_t flush = ++fFlushCount;
  // Held-back objects are looked at again only when one may have been released since, so
  // that a long document does not make every flush walk all its pages.
  if (const uint32_t calls = TPdfObject::SaveNowCalls(); calls != fFlushSaveNowSeen) {
    fFlushSaveNowSeen = calls;
    size_t kept = 0;
    for (TPdfXrefEntry* e : fFlushHeldBack) {
      if (e->FByteOffset > 0) continue;
      if (e->Value()->FSaveAtTheEnd) {
        fFlushHeldBack[kept++] = e;
        continue;
      }
      fFlushTaken.emplace_back(e, flush);
    }
    fFlushHeldBack.resize(kept);
  }
  for (; fFlushScanned < FXref->ItemCount(); ++fFlushScanned) {
    TPdfXrefEntry* e = FXref->Items(fFlushScanned);
    if (e->FByteOffset > 0) continue;
    if (e->Value()->FSaveAtTheEnd) {
      fFlushHeldBack.push_back(e);
      continue;
    }
    fFlushTaken.emplace_back(e, flush);
  }
  if (fCompressionThreads > 1) {
    std::vector<TPdfXrefEntry*> taken;
    for (size_t i = before; i < fFlushTaken.size(); ++i) taken.push_back(fFlushTaken[i].first);
    DeflateAhead(taken);
  }
  // What earlier flushes took is written now, then what this one took as far as it is
  // ready; with one thread that is everything, as nothing is deflated ahead.
  WriteFlushTaken(W, fCompressionThreads <= 1 ? flush : flush - 1);
  if (fCompactFlushedPages) CompactFinishedPages();
}

std::string_view TPdfDocument::KeepCompactBody(std::string_view Bytes) {
  constexpr size_t kChunk = 16384;
  auto keep = [](char* at, std::string_view bytes) {
    std::copy(bytes.begin(), bytes.end(), at);
    return std::string_view(at, bytes.size());
  };
  // A large one gets a chunk of its own, and the current chunk keeps its room.
  if (Bytes.size() > kChunk / 4) {
    fCompactChunks.push_back(std::make_unique<char[]>(Bytes.size()));
    return keep(fCompactChunks.back().get(), Bytes);
  }
  if (Bytes.size() > fCompactChunkFree) {
    fCompactChunks.push_back(std::make_unique<char[]>(kChunk));
    fCompactChunkAt = fCompactChunks.back().get();
    fCompactChunkFree = kChunk;
  }
  const std::string_view kept = keep(fCompactChunkAt, Bytes);
  fCompactChunkAt += Bytes.size();
  fCompactChunkFree -= Bytes.size();
  return kept;
}

void TPdfDocument::CompactFinishedPages() {
  // The page added last may still be drawn on, and so may the canvas's own.
  while (fCompactNext + 1 < fRawPages.size()) {
    TPdfPage* page = fRawPages[fCompactNext];
    if (page == FCanvas->FPage) break;
    if (auto* contents = dynamic_cast<TPdfStream*>(page->ValueByName("Contents"));
        contents && contents->ObjectType() == otIndirectObject)
      fCompactStreams.push_back(contents->ObjectNumber());
    page->Compact();
    ++fCompactNext;
  }
  // With workers a stream may be written one flush later: it is freed then.
  const TPdfStream* drawing = FCanvas->Contents();
  size_t kept = 0;
  for (const int32_t number : fCompactStreams) {
    if (drawing && drawing->ObjectNumber() == number) continue;  // shared with the canvas's page
    if (FXref->Items(number)->FByteOffset > 0)
      FXref->ReleaseWritten(number);
    else
      fCompactStreams[kept++] = number;
  }
  fCompactStreams.resize(kept);
}

void TPdfDocument::SaveToStreamDirectEnd() {
  if (!fSaveToStreamWriter) throw EPdfInvalidOperation("SaveToStreamDirectEnd");
  // The writer goes whatever happens, so that a new save may begin.
  struct TRelease {
    TPdfDocument& doc;
    ~TRelease() {
      doc.fSaveToStreamWriter.reset();
      doc.fFlushTaken.clear();
    }
  } release{*this};
  BeforeSaveToStreamDirectEnd();
  TPdfWrite& W = *fSaveToStreamWriter;
  // What page flushes took goes first, as they would have written it.
  WriteFlushTaken(W, fFlushCount);
  if (FUseOutlines && FOutlineRoot) FOutlineRoot->Save();
  for (const auto& font : FFontList)
    if (font->IsTrueType()) font->CompleteForSaving();
  if (fFileFormat >= pdf15) FTrailer->ToCrossReference(this);
  if (fCompressionThreads > 1) {
    std::vector<TPdfXrefEntry*> left;
    for (int32_t i = 1; i < FXref->ItemCount(); ++i)
      if (FXref->Items(i)->FByteOffset <= 0) left.push_back(FXref->Items(i));
    DeflateAhead(left);
  }
  for (int32_t i = 1; i < FXref->ItemCount(); ++i) {
    TPdfXrefEntry* e = FXref->Items(i);
    if (e->FByteOffset > 0 || e->Value() == FTrailer->FCrossReference) continue;
    e->FByteOffset = W.Position();
    e->Value()->WriteValueTo(W);
  }
  FTrailer->SetXrefAddress(W.Position());
  if (fFileFormat < pdf15) FXref->WriteXrefTable(W);
  FTrailer->Attributes()->PdfNumberByName("Size")->SetValue(FXref->ItemCount());
  FTrailer->WriteTrailer(W);
  W.Save();
}

}  // namespace quillet
