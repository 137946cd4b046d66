#include "pdf/document/pdfdocument.h"

#include <nettle/md5.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <system_error>

#include "package/zlibhelpers.h"
#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdficc_private.h"
#include "pdf/document/pdfsave_private.h"
#include "pdf/fonts/pdffont.h"
#include "pdf/security/pdfencryption.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"

namespace quillet {

namespace {

struct TPaperSize {
  uint32_t width, height;
};
// Portrait sizes in points, 595 x 842 being A4. SetDefaultPaperSize indexes this table with the
// enum value, so the rows must keep the order of TPDFPaperSize.
constexpr TPaperSize kPaperSizes[] = {{595, 842},   {419, 595},   {842, 1190}, {1190, 1683},
                                      {1683, 2382}, {2382, 3369}, {612, 792},  {612, 1008}};

// XML text and attribute content: the markup characters as entities.
std::string XmlEscaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    // The five special characters are ASCII, so the bytes of longer UTF-8 characters pass through
    // intact; a<b becomes a&lt;b.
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
                           std::unique_ptr<TPdfEncryption> AEncryption, TPdfGraphStart AStart)
    : FUseOutlines(AUseOutlines), fPDFA1(APDFA1) {
  fEncryption = std::move(AEncryption);
  SetCipher(fEncryption.get());
  FCodePage = static_cast<uint32_t>(ACodePage != 0 ? ACodePage : AnsiCodePage());
  FCharSet = CodePageToCharSet(static_cast<int>(FCodePage));
  SetDefaultPaperSize(psA4);
  fFontRegistry.SetCharSet(FCharSet);
  fFontRegistry.SetPDFA1(fPDFA1);
  FScreenLogPixels = fFontRegistry.DC()->LogPixelsY();
  FCanvas = std::make_unique<TPdfCanvas>(this);
  FCompressionMethod = cmFlateDecode;
  // The installed TrueType families and the fall-back face are looked up on first use
  // (TTrueTypeFontList::Collect).
  if (AStart == TPdfGraphStart::now) NewDoc();
}

TPdfDocument::~TPdfDocument() {
  // FreeDoc still calls the canvas to make it let go of its page, so the canvas is destroyed after
  // it.
  FreeDoc();
  FCanvas.reset();
  // The registry puts the measuring context's first font back; the encryption object
  // goes last.
}

void TPdfDocument::FreeDoc() {
  fImageRegistry.reset();
  FXObjectList.reset();
  fXObjectNames.clear();
  fFontRegistry.ClearFonts();
  while (!FObjectList.empty()) FObjectList.pop_back();
  FXref.reset();
  FTrailer.reset();
  fRawPages.clear();
  fFinishedPages = 0;
  fOpenPagesNodes.clear();
  if (FCanvas) FCanvas->SetPage(nullptr);
  // Everything below pointed into the graph just freed.
  FRoot = nullptr;
  FInfo = nullptr;
  FCurrentPages = nullptr;
  FOutputIntents = nullptr;
  FMetaData = nullptr;
  FStructTree = nullptr;
  fEncryptionObject = nullptr;
  fNavigation.reset();
  // A save in progress wrote objects of the graph that goes: it cannot go on with a new
  // one (the file would hold two objects of each number), so it ends here.
  fSaveSession.reset();
  fSaved = false;
  fCompaction.reset();  // after the pages, which pointed into it
}

void TPdfDocument::NewDoc() {
  FreeDoc();
  FXref = std::make_unique<TPdfXref>();
  FTrailer = std::make_unique<TPdfTrailer>(FXref.get());
  FXObjectList = std::make_unique<TPdfArray>(FXref.get());

  auto catalog = std::make_unique<TPdfCatalog>();
  catalog->SetOwner(this);
  TPdfDictionary* root = FXref->Register(std::make_unique<TPdfDictionary>(FXref.get()));
  root->AddItem("Type", "Catalog");
  FTrailer->Attributes()->AddItem("Root", root);
  catalog->SetData(root);
  catalog->SetPageLayout(plSinglePage);
  FRoot = catalog.get();
  FObjectList.push_back(std::move(catalog));

  StartNavigation();

  CreateInfo();
  FCurrentPages = CreatePages(nullptr);
  if (fPageTreeNodeSize > 0) fOpenPagesNodes.assign(1, TOpenPagesNode{FCurrentPages, 0});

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
    fFontRegistry.SetUseFallBack(true);
    CreatePdfA1Parts();
  }
  if (fEncryption || fPDFA1) CreateFileID();
  if (fEncryption) {
    if (fFileFormat == pdf13) fFileFormat = pdf14;
    fEncryptionObject = fEncryption->AttachDocument({FXref.get(), FTrailer->Attributes(), fFileID});
    // AES-256 came to 1.7 as Adobe's extension level 8 (the header says 1.7 then).
    if (fEncryption->Level() == elAES_256) {
      auto adobe = std::make_unique<TPdfDictionary>(FXref.get());
      adobe->AddItem("BaseVersion", "1.7");
      adobe->AddItem("ExtensionLevel", 8);
      auto extensions = std::make_unique<TPdfDictionary>(FXref.get());
      extensions->AddItem("ADBE", std::move(adobe));
      root->AddItem("Extensions", std::move(extensions));
    }
  }
}

void TPdfDocument::CreateInfo() {
  // The dictionary belongs to the table and is what the file shows; the TPdfInfo wrapper belongs
  // to FObjectList and is reached through FInfo.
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
  // FreeDoc sets FInfo to null, so the info is made again on demand and callers get a usable
  // pointer.
  if (!FInfo) CreateInfo();
  return FInfo;
}

void TPdfDocument::CreatePdfA1Parts() {
  TPdfDictionary* root = FRoot->Data();
  auto intents = std::make_unique<TPdfArray>(FXref.get());
  // Kept before the ownership passes to the catalog dictionary below, as the intent is added
  // through it; FreeDoc clears it.
  FOutputIntents = intents.get();
  auto intent = std::make_unique<TPdfDictionary>(FXref.get());
  intent->AddItem("Type", "OutputIntent");
  intent->AddItem("S", "GTS_PDFA1");
  intent->AddItemText("OutputConditionIdentifier", "sRGB");
  intent->AddItemText("RegistryName", "http://www.color.org");
  TPdfStream* icc = TPdfStream::Create(this);
  // N is the number of colour components of the profile, three for RGB, and has to agree with the
  // profile's data.
  icc->Attributes()->AddItem("N", 3);
  icc->Writer().Add(IccDisplayProfile());
  intent->AddItem("DestOutputProfile", icc);
  FOutputIntents->AddItem(std::move(intent));
  root->AddItem("OutputIntents", std::move(intents));

  // The stream stays empty until SaveToStreamDirectBegin has WriteXmpPacket fill it, because the
  // title, author and dates may still change up to then.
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
  // There are three sources, tried in this order: a ready digest, the MD5 of a seed, and random
  // numbers seeded from the clock. The first two give the same identifier for the same input on
  // each run.
  if (fFileIDSeedDigest) {
    fFileID = *fFileIDSeedDigest;
    WriteFileID();
    return;
  }
  if (!fFileIDSeed.empty()) {
    md5_ctx seeded;
    md5_init(&seeded);
    md5_update(&seeded, fFileIDSeed.size(), reinterpret_cast<const uint8_t*>(fFileIDSeed.data()));
    md5_digest(&seeded, MD5_DIGEST_SIZE, fFileID.data());
    WriteFileID();
    return;
  }
  std::mt19937 random(
      static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int32_t> draw(0, 2147483646);
  uint32_t values[4];
  for (uint32_t& v : values) v = static_cast<uint32_t>(draw(random));
  // A second clock is mixed in. The sum is unsigned, so it may wrap without undefined behaviour.
  values[0] += static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
  uint8_t bytes[16];
  // Each value is split low byte first, whatever the byte order of the machine: 0x11223344 gives
  // 44 33 22 11.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(values[i / 4] >> (8 * (i % 4)));
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, sizeof bytes, bytes);
  md5_digest(&ctx, MD5_DIGEST_SIZE, fFileID.data());
  WriteFileID();
}

void TPdfDocument::WriteFileID() {
  static const char* digits = "0123456789abcdef";
  std::string hex = "<";
  for (const uint8_t b : fFileID) {
    // The high half comes first, so 0x3F is written as 3f and a leading zero is kept: 0x05 gives
    // 05.
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  hex += '>';
  auto ids = std::make_unique<TPdfArray>(FXref.get());
  ids->AddItem(std::make_unique<TPdfRawText>(hex));
  // PDF keeps the first entry for the life of a file and changes the second on an update; in a
  // newly written file both are equal.
  ids->AddItem(std::make_unique<TPdfRawText>(hex));
  FTrailer->Attributes()->AddItem("ID", std::move(ids));
}

TPdfDictionary* TPdfDocument::NewPagesNode() {
  auto made = std::make_unique<TPdfDictionary>(FXref.get());
  made->HoldBackUntilTheEnd();
  TPdfDictionary* pages = FXref->Register(std::move(made));
  pages->AddItem("Type", "Pages");
  pages->AddItem("Kids", std::make_unique<TPdfArray>(FXref.get()));
  pages->AddItem("Count", 0);
  return pages;
}

TPdfDictionary* TPdfDocument::CreatePages(TPdfDictionary* Parent) {
  TPdfDictionary* pages = NewPagesNode();
  if (!Parent || Parent->TypeOf() != "Pages") {
    FRoot->SetPages(pages);
  } else {
    pages->AddItem("Parent", Parent);
    Parent->AddPageKid(pages);
  }
  return pages;
}

void TPdfDocument::SetPageTreeNodeSize(int32_t Value) {
  if (Value < 0 || (Value > 0 && Value < 2) || !fRawPages.empty())
    throw EPdfInvalidValue("SetPageTreeNodeSize");
  fPageTreeNodeSize = Value;
  fOpenPagesNodes.assign(1, TOpenPagesNode{FCurrentPages, 0});
}

void TPdfDocument::ClosePagesNode(size_t AHeight) {
  TPdfDictionary* node = fOpenPagesNodes[AHeight].Node;
  if (fOpenPagesNodes.size() <= AHeight + 1) fOpenPagesNodes.resize(AHeight + 2);
  // A full node above goes first, as a full node of pages does when a page comes.
  if (fOpenPagesNodes[AHeight + 1].Node && fOpenPagesNodes[AHeight + 1].Kids >= fPageTreeNodeSize)
    ClosePagesNode(AHeight + 1);
  TOpenPagesNode& above = fOpenPagesNodes[AHeight + 1];
  if (!above.Node) above.Node = NewPagesNode();
  node->AddItem("Parent", above.Node);
  above.Node->AddPageKid(node);
  ++above.Kids;
  fOpenPagesNodes[AHeight] = TOpenPagesNode{};
  // Complete: its count and kids stay what they are.
  node->ForceSaveNow();
  FreeOnceWritten(node->ObjectNumber());
}

void TPdfDocument::FinishPageTree() {
  // A tree that never grew past one node keeps it as it is.
  if (fPageTreeNodeSize <= 0 || fOpenPagesNodes.size() <= 1) return;
  TPdfDictionary* root = nullptr;
  for (size_t h = 0; h < fOpenPagesNodes.size(); ++h) {
    if (!fOpenPagesNodes[h].Node) continue;
    bool higher = false;
    for (size_t k = h + 1; k < fOpenPagesNodes.size(); ++k)
      higher = higher || fOpenPagesNodes[k].Node;
    if (higher) {
      ClosePagesNode(h);
    } else {
      root = fOpenPagesNodes[h].Node;
    }
  }
  if (root) FRoot->SetPages(root);
}

TPdfPage* TPdfDocument::AddPage() {
  if (!FCurrentPages) throw EPdfInvalidOperation("AddPage");
  ParkCanvasContents();
  // A full node of a page tree that grows: the pages go on in a new one beside it.
  const bool growing =
      fPageTreeNodeSize > 0 && !fOpenPagesNodes.empty() && fOpenPagesNodes[0].Node == FCurrentPages;
  if (growing && fOpenPagesNodes[0].Kids >= fPageTreeNodeSize) {
    ClosePagesNode(0);
    FCurrentPages = NewPagesNode();
    fOpenPagesNodes[0] = TOpenPagesNode{FCurrentPages, 0};
  }
  TPdfPage* page = FXref->Register(fTPdfPageClass(this));
  fRawPages.push_back(page);
  FCurrentPages->AddPageKid(page);
  if (growing) ++fOpenPagesNodes[0].Kids;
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

void TPdfDocument::ParkCanvasContents() {
  // The page drawn so far keeps its content until it is written, without a writer, as
  // deflated bytes: made by the workers while the next page is drawn, or on one thread
  // here, while the content is still in the cache and before the next page's content
  // takes new memory.
  TPdfStream* previous = FCanvas->Contents();
  if (!previous) return;
  if (std::shared_ptr<TDeflateJob> job = previous->ParkDeflated()) {
    if (fCompressionThreads > 1)
      SubmitDeflate({job});
    else
      job->RunHere(Deflater());
  } else {
    previous->ParkContent();
  }
}

void TPdfDocument::FreeOnceWritten(int32_t ObjectNumber) {
  if (!fCompactFlushedPages) return;
  if (!fCompaction) fCompaction = std::make_unique<TPdfPageCompaction>();
  fCompaction->FreeOnceWritten(ObjectNumber);
}

void TPdfDocument::FinishPages() {
  if (FUseOutlines) FinishOutlines();
  // Deflated once, as AddPage would: written by the flush, it is not taken up again there.
  ParkCanvasContents();
  for (; fFinishedPages < fRawPages.size(); ++fFinishedPages) {
    TPdfPage* page = fRawPages[fFinishedPages];
    if (page->Compacted()) continue;  // its flush has passed it
    page->ForceSaveNow();
    if (auto* contents = dynamic_cast<TPdfStream*>(page->ValueByName("Contents"));
        contents && contents->ObjectType() == otIndirectObject)
      contents->ForceSaveNow();
  }
}

TPdfFont* TPdfDocument::AddFont(std::unique_ptr<TPdfFont> AFont) {
  return fFontRegistry.AddFont(std::move(AFont));
}

int32_t TPdfDocument::RegisterXObject(TPdfXObject* AObject, std::string_view AName) {
  if (!AObject) throw EPdfInvalidValue("RegisterXObject: no AObject");
  if (AObject->Attributes()->TypeOf() != "XObject")
    throw EPdfInvalidValue("RegisterXObject: no XObject");
  // Objects reach this point registered (AddXObject, TPdfXObject::Create).
  QUILLET_ASSERT(AObject->ObjectType() == otIndirectObject);
  // An object that already has a Name is reported with -1 rather than an exception, and neither
  // the list nor the index changes.
  if (AObject->Attributes()->ValueByName("Name")) return -1;
  if (GetXObject(AName)) throw EPdfInvalidValue(Format("RegisterXObject: dup name %s", AName));
  // The name index stores this position and GetXObject uses it later, so entries must not be
  // removed from the list or reordered.
  const int32_t index = FXObjectList->AddItem(AObject);
  AObject->Attributes()->AddItem("Name", AName);
  fXObjectNames.try_emplace(std::string(AName), index);
  return index;
}

namespace {
// The pointer is tested before its attributes and these before their entries, so a null at either
// level gives false.
bool IsValidXObject(const TPdfXObject* x) {
  return x && x->Attributes() && x->Attributes()->TypeOf() == "XObject" &&
         x->Attributes()->ValueByName("Subtype");
}
}  // namespace

int32_t TPdfDocument::AddXObject(std::string_view AName, std::unique_ptr<TPdfXObject> AXObject) {
  // Both checks come before the registration, since an object refused afterwards would already
  // hold a number in the table. RegisterXObject tests the name again for those who call it
  // directly.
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
  // After FreeDoc there is no list, and a lookup then answers as for an unknown name.
  if (!FXObjectList) return -1;
  // Every entry of the list came through RegisterXObject, which indexed its name.
  const auto found = fXObjectNames.find(std::string(AName));
  return found == fXObjectNames.end() ? -1 : found->second;
}

void TPdfDocument::SetDefaultPaperSize(TPDFPaperSize Value) {
  FDefaultPaperSize = Value;
  // A user-defined size keeps the current width and height instead of reading the table.
  if (Value == psUserDefined) return;
  FDefaultPageWidth = kPaperSizes[Value].width;
  FDefaultPageHeight = kPaperSizes[Value].height;
}

void TPdfDocument::SetDefaultPageWidth(uint32_t Value) {
  // This affects pages made later; an existing page has its own MediaBox. One side set by hand
  // means the paper can no longer be named, hence psUserDefined.
  FDefaultPageWidth = Value;
  FDefaultPaperSize = psUserDefined;
}

void TPdfDocument::SetDefaultPageHeight(uint32_t Value) {
  FDefaultPageHeight = Value;
  FDefaultPaperSize = psUserDefined;
}

void TPdfDocument::SetDefaultPageLandscape(bool Value) {
  // The swap leaves FDefaultPaperSize alone: A4 turned to 842 x 595 still reports psA4.
  if (Value != DefaultPageLandscape()) std::swap(FDefaultPageWidth, FDefaultPageHeight);
}

void TPdfDocument::SetUseOptionalContent(bool Value) {
  FUseOptionalContent = Value;
  // The rebuild discards the pages, objects and fonts made so far, so the option belongs before
  // the first AddPage.
  NewDoc();
}

void TPdfDocument::SetPDFA1(bool Value) {
  fPDFA1 = Value;
  // The registry learns the setting before NewDoc, which also turns on the fall-back font and
  // builds the PDF/A parts when the setting is on.
  fFontRegistry.SetPDFA1(Value);
  NewDoc();
}

void TPdfDocument::SetGeneratePDF15File(bool Value) {
  // A 1.6 file keeps its version. Otherwise false selects 1.4, even for a file that stood at 1.3.
  if (fFileFormat != pdf16) fFileFormat = Value ? pdf15 : pdf14;
}

std::u16string TPdfDocument::FontFallBackName() const {
  const int32_t index = fFontRegistry.FallBackIndex();
  // A negative index means that no fall-back face is chosen, and the name is then empty.
  if (index < 0) return {};
  return Utf8ToUtf16(fFontRegistry.Faces()[static_cast<size_t>(index)]);
}

void TPdfDocument::SetFontFallBackName(std::u16string_view Value) {
  fFontRegistry.SetFallBackIndex(fFontRegistry.FaceIndexOf(Utf16ToUtf8(Value)));
}

uint32_t TPdfDocument::CodePageFromLocale() {
  // Linux has no thread locale with its own ANSI code page: the process's one stands in.
  return static_cast<uint32_t>(AnsiCodePage());
}

void TPdfDocument::SetStandardFontsReplace(bool Value) {
  // Replacement is possible with character set 0 only; with another one a request for it is
  // silently turned into false.
  fFontRegistry.SetStandardFontsReplace(FCharSet == 0 ? Value : false);
}

TPoint TPdfDocument::QueryPrinterResolution() const { return QueryDefaultPrinterResolution(); }

TPoint TPdfDocument::PrinterPxPerInch() {
  // An x of 0 marks the resolution as not yet known; a non-zero answer is kept and the printer is
  // not asked again.
  if (FPrinterPxPerInch.x == 0) FPrinterPxPerInch = QueryPrinterResolution();
  return FPrinterPxPerInch;
}

// ---- saving ----

void TPdfDocument::SaveToStream(TStream* AStream, TDateTime ForceModDate) {
  FCanvas->Page();  // raises "GetPage" when no page was ever added
  SaveToStreamDirectBegin(AStream, ForceModDate);
  SaveToStreamDirectEnd();
}

void TPdfDocument::SaveToFileOrRaise(const std::string& aFileName) {
  try {
    // Written beside the target and put in its place only when complete: a failed save
    // leaves an earlier file as it was.
    TSafeFileStream file(aFileName);
    SaveToStream(&file, 0);
    file.Commit();
  } catch (Exception& e) {
    TErrorContext& context = e.Context();
    if (context.File.empty()) context.File = aFileName;
    throw;
  }
}

bool TPdfDocument::SaveToFile(const std::string& aFileName) {
  fSaveToFileError.clear();
  try {
    SaveToFileOrRaise(aFileName);
    return true;
  } catch (const std::exception& e) {
    fSaveToFileError = e.what();
  } catch (...) {
    fSaveToFileError = "unknown error";
  }
  return false;
}

void TPdfDocument::WriteXmpPacket() {
  TPdfInfo* info = Info();
  // Info texts are free text, and a bare & or < in a title would break the XML, so each one passes
  // through the escaping.
  auto text = [](const std::u16string& s) { return XmlEscaped(Utf16ToUtf8(s)); };
  // A temporary writer formats the date as ISO 8601; the Z marks it as UTC, the zone in which
  // NowUTC supplies it.
  auto date = [this](TDateTime d) {
    TMemoryStream m;
    TPdfWrite w(this, &m);
    w.AddIso8601(d).Add('Z');
    return w.ToPDFString();
  };
  const std::string lang = "<rdf:li xml:lang=\"x-default\">";
  std::string x;
  // The byte order mark in the begin attribute declares the packet as UTF-8, which the conversion
  // from UTF-16 above has to match.
  x += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
  x += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"BrindlePdf\">";
  x += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
  // From here on the values repeat those of the Info dictionary, with which PDF/A-1 wants the
  // metadata to agree.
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
  // Level B: the file carries no structure tree that level A would need.
  x += "<pdfaid:part>1</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>";
  x += "</rdf:Description>";
  x += "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  // CreatePdfA1Parts makes this stream and runs under fPDFA1 alone, so the caller has to test that
  // flag first.
  FMetaData->Writer().Add(x);
}

void TPdfDocument::SaveToStreamDirectBegin(TStream* AStream, TDateTime ForceModDate) {
  // A save in progress and a finished one are both refused; NewDoc ends either state, but it
  // discards the content too.
  if (fSaveSession) throw EPdfInvalidOperation("SaveToStreamDirectBegin called twice");
  if (fSaved) throw EPdfInvalidOperation("SaveToStreamDirectBegin: the document was saved already");
  // The date has to be set before WriteXmpPacket copies it, or the packet would carry the old one.
  Info()->SetModDate(ForceModDate != 0 ? ForceModDate : NowUTC());
  FRoot->SaveOpenAction();
  if (fPDFA1) WriteXmpPacket();
  std::unique_ptr<TPdfSaveSession> session = NewSaveSession(AStream);
  // A failed start leaves no save in progress.
  session->WriteHeader();
  fSaveSession = std::move(session);
}

std::unique_ptr<TPdfSaveSession> TPdfDocument::NewSaveSession(TStream* AStream) {
  return std::make_unique<TPdfSaveSession>(*this, AStream);
}

void TPdfDocument::SetCompressionThreads(int32_t Value) {
  // A count of 1 means no workers: AddPage then deflates on the calling thread.
  if (Value < 1 || Value > TDeflatePool::kMaxWorkers)
    throw EPdfInvalidValue("SetCompressionThreads");
  fCompressionThreads = Value;
}

void TPdfDocument::SubmitDeflate(const std::vector<std::shared_ptr<TDeflateJob>>& AJobs) {
  if (AJobs.empty()) return;
  // The group is made with the first batch and kept for later ones.
  if (!fDeflateGroup) fDeflateGroup = std::make_shared<TDeflateGroup>(fCompressionThreads);
  try {
    TDeflatePool::Submit(AJobs, fDeflateGroup, fCompressionThreads);
  } catch (const std::system_error&) {
    // No worker could be started: writing deflates each of them on this thread.
  }
}

void TPdfDocument::SaveToStreamDirectPageFlush(bool FlushCurrentPageNow) {
  // A flush needs both a started save to write into and a page the canvas is working on.
  if (!fSaveSession || !FCanvas->CurrentPage())
    throw EPdfInvalidOperation("SaveToStreamDirectPageFlush");
  fSaveSession->PageFlush(FlushCurrentPageNow);
}

std::string_view TPdfDocument::KeepCompactBody(std::string_view Bytes) {
  // The store is made with the first compacted page. FreeDoc drops it after the pages, so the view
  // returned here stays valid for as long as its page does.
  if (!fCompaction) fCompaction = std::make_unique<TPdfPageCompaction>();
  return fCompaction->Keep(Bytes);
}

void TPdfDocument::SaveToStreamDirectEnd() {
  // A second call raises too, because the first one moves the session out of the member.
  if (!fSaveSession) throw EPdfInvalidOperation("SaveToStreamDirectEnd");
  // The session goes whatever happens, so that a new save may begin.
  const std::unique_ptr<TPdfSaveSession> session = std::move(fSaveSession);
  session->End();
}

}  // namespace quillet
