// TPdfDocument: the root of the PDF engine. It owns the object graph of one file, the
// canvas, the font registry (faces, fonts, measuring context) and the output settings;
// it makes pages, registers XObjects and writes the file in one call or in three steps,
// each save through a TPdfSaveSession.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf/canvas/pdfpage.h"
#include "pdf/document/pdfinfo.h"
#include "pdf/document/pdfnavigationkinds.h"
#include "pdf/fonts/pdffontregistry.h"
#include "pdf/fonts/pdffontstyles.h"
#include "pdf/objects/pdfdocumentbase.h"
#include "pdf/objects/pdfxref.h"
#include "pdf/security/pdfencryption.h"
#include "platform/base/datetime.h"
#include "platform/fonts/fonts.h"

namespace quillet {

class TDeflateGroup;
class TDeflateJob;
class TPdfCanvas;
class TPdfDestination;
class TPdfDocument;
class TPdfFont;
class TPdfFontTrueType;
class TPdfOutlineEntry;
class TPdfOutlineRoot;
class TPdfPageCompaction;
class TBitmap;
struct THash128Rec;
struct TPdfBox;
class TPdfSaveSession;
struct TPdfRect;

enum TPdfFileFormat { pdf13, pdf14, pdf15, pdf16 };

enum TPDFPaperSize { psA4, psA5, psA3, psA2, psA1, psA0, psLetter, psLegal, psUserDefined };

class TPdfNavigation;
class TPdfImageRegistry;

/// Frees the helpers the document owns that live above it (pdf/navigation, pdf/images),
/// defined with each of them, where its class is complete.
struct TPdfHelperDeleter {
  void operator()(TPdfNavigation* ANavigation) const;
  void operator()(TPdfImageRegistry* ARegistry) const;
};

/// The producer written into every info dictionary and XMP packet.
constexpr const char* kPdfProducer = "Brindle PDF engine 1.18.5511";

/// When a new document builds its empty object graph: at once, or at the first NewDoc, for
/// an owner that calls NewDoc before anything reads or adds to the graph (so that it is
/// built once, not twice). Until then only settings may be changed.
enum class TPdfGraphStart { now, atNewDoc };

class TPdfDocument : public TPdfPageOwner {
 public:
  /// ACodePage 0 takes the system's ANSI code page. The document owns AEncryption.
  /// Raises "PDF/A-1 not allowed when encryption is enabled" for both together.
  explicit TPdfDocument(bool AUseOutlines = false, int32_t ACodePage = 0, bool APDFA1 = false,
                        std::unique_ptr<TPdfEncryption> AEncryption = nullptr,
                        TPdfGraphStart AStart = TPdfGraphStart::now);
  ~TPdfDocument() override;

  /// Discards the object graph and starts an empty document; a save in progress ends
  /// unfinished (its page flushes and SaveToStreamDirectEnd then raise).
  void NewDoc();
  /// Appends a page of the document's page class and binds the canvas to it.
  virtual TPdfPage* AddPage();
  /// A pages-tree node; without a /Pages parent it becomes the catalog's /Pages, with one
  /// it is that node's kid (and its /Parent), and the nodes above count its pages.
  TPdfDictionary* CreatePages(TPdfDictionary* Parent);
  /// 0 (the default): every page joins CurrentPages. N (2 or more), set before the first
  /// page: a node of the tree takes at most N pages, the next ones go into a new node, and
  /// full nodes join nodes of at most N nodes above them, up to the one the catalog names
  /// at the end. A full node is written by the next page flush (and freed after, with
  /// CompactFlushedPages), so that a long document written page by page does not hold
  /// every page's place. Up to N pages, the tree is the one node as with 0. Other values
  /// raise EPdfInvalidValue "SetPageTreeNodeSize". The setting stays for NewDoc's graph.
  void SetPageTreeNodeSize(int32_t Value);
  /// Gives an XObject a resource name; -1 when it already has one.
  int32_t RegisterXObject(TPdfXObject* AObject, std::string_view AName);
  /// Registers a new XObject in the table and under a name; returns its list index.
  int32_t AddXObject(std::string_view AName, std::unique_ptr<TPdfXObject> AXObject);
  /// The same for an object the caller does not own: it must still be direct, so an
  /// object already numbered raises "AddObject".
  int32_t AddXObject(std::string_view AName, TPdfXObject* AXObject);
  TPdfXObject* GetXObject(std::string_view AName) const override;
  int32_t GetXObjectIndex(std::string_view AName) const;
  /// The registered XObjects in registration order (none before the first NewDoc).
  const TPdfArray* XObjectList() const { return FXObjectList.get(); }

  /// Images (defined in pdf/images). The resource name of the image of bitmap B, made
  /// once and reused for an identical bitmap, drawn at DrawAt (lower-left corner and size,
  /// clipped to ClipRc) when given; empty without B.
  std::string CreateOrGetImage(TBitmap* B, const TPdfBox* DrawAt = nullptr,
                               const TPdfBox* ClipRc = nullptr);
  /// The name of the first registered image with that fingerprint and pixel size, or empty.
  std::string GetXObjectImageName(const THash128Rec& Hash, int32_t Width, int32_t Height);
  /// The image registry of the current object graph, made on first use (defined in
  /// pdf/images); it goes with the graph.
  TPdfImageRegistry& ImageRegistry();
  /// Adds a font to the font list with the next shortcut ("F0", "F1" ...).
  TPdfFont* AddFont(std::unique_ptr<TPdfFont> AFont);
  /// The fonts of the document, their faces and the measuring context; the font
  /// operations of the document below forward to it.
  TPdfFontRegistry& Fonts() { return fFontRegistry; }
  const TPdfFontRegistry& Fonts() const { return fFontRegistry; }
  /// The document as its pages and canvas see it.
  TPdfDocument* OwnerDocument() override { return this; }
  TPdfFontRegistry& OwnerFonts() override { return fFontRegistry; }

  /// Font selection
  /// The first standard (non-TrueType) font of the list named exactly AName, or none.
  TPdfFont* FindStandardFont(std::string_view AName) const {
    return fFontRegistry.FindStandardFont(AName);
  }
  /// The first WinAnsi TrueType font of face AIndex1 - 1 with this style and character
  /// set, or none (also for a negative AIndex1).
  TPdfFontTrueType* FindTrueTypeFont(int32_t AIndex1, TPdfFontStyles AStyle,
                                     int32_t ACharSet) const {
    return fFontRegistry.FindTrueTypeFont(AIndex1, AStyle, ACharSet);
  }
  /// The first WinAnsi TrueType font made from a record with the same weight, italic,
  /// underline, strike-out and character set, and the same face name (case-sensitive).
  TPdfFontTrueType* FindTrueTypeFontByLogFont(const LOGFONTW& ALogFont) const {
    return fFontRegistry.FindTrueTypeFontByLogFont(ALogFont);
  }
  /// The default ANSI code page of the thread's locale: the process's ANSI code page.
  static uint32_t CodePageFromLocale();
  /// Standard-font replacement can only be switched on with the ANSI character set (0).
  void SetStandardFontsReplace(bool Value);
  // End of font selection

  /// Writes the whole file; ForceModDate 0 means now. Raises "GetPage" without a page.
  virtual void SaveToStream(TStream* AStream, TDateTime ForceModDate = 0);
  /// False (and nothing raised) when anything failed; SaveToFileError then tells why.
  /// The file is replaced only by a complete save: on failure an earlier one stays. A
  /// target that is not a regular file (a directory, a FIFO) is refused.
  bool SaveToFile(const std::string& aFileName);
  /// The same save, raising what SaveToFile would report (the error names the file).
  void SaveToFileOrRaise(const std::string& aFileName);
  /// Why the last SaveToFile failed ("No space left on device", ...); empty after success.
  const std::string& SaveToFileError() const { return fSaveToFileError; }
  /// A document is saved once: a save that got as far as writing objects (a page flush or
  /// its end) has given their content away, so a later Begin raises EPdfInvalidOperation
  /// "SaveToStreamDirectBegin: the document was saved already" (SaveToFile returns false
  /// with it) rather than write a file of empty streams. NewDoc starts over.
  void SaveToStreamDirectBegin(TStream* AStream, TDateTime ForceModDate = 0);
  virtual void SaveToStreamDirectPageFlush(bool FlushCurrentPageNow = false);
  void SaveToStreamDirectEnd();
  /// Every page added so far is finished: nothing draws on it or adds to it any more. The
  /// next page flush writes these pages and their content instead of holding them to the
  /// end, and with them the outline entries that no later entry can change (all but the
  /// last one made and its ancestors), so that with CompactFlushedPages a document of many
  /// letters, each finished as it ends, holds little more than its page tree. The canvas
  /// stays on its page, which takes no more drawing.
  virtual void FinishPages();
  /// Frees the indirect object of that number once a page flush has written it (with
  /// CompactFlushedPages; nothing may reach it any more but through its number).
  void FreeOnceWritten(int32_t ObjectNumber);

  /// Threads that deflate the streams of a save. 1 (the default): every stream is deflated
  /// on the calling thread, a finished page's content at the AddPage after it (drawing on
  /// that page again takes it back by inflating it), the others while they are written.
  /// N from 2 to 64: streams are deflated by up
  /// to N workers of a pool shared by the whole process (started on first use, kept until
  /// the process ends), and by the calling thread itself while it waits for one: a job no
  /// worker has started yet, or, when a worker is held up, the document's other queued
  /// jobs. Any other value raises EPdfInvalidValue
  /// "SetCompressionThreads". The file is byte for byte the same for every value; the
  /// setting is read by each page flush and by SaveToStreamDirectEnd.
  ///
  /// What a caller can observe with N > 1:
  /// - AddPage hands the content of the page drawn so far to the workers, which keep it
  ///   deflated until it is written. It stays that page's content: drawing on that page
  ///   again takes it back (waiting for the worker and inflating it).
  /// - SaveToStreamDirectEnd (and so SaveToStream) deflates every stream not written yet
  ///   on the workers before writing the objects in the same order as with 1.
  /// - SaveToStreamDirectPageFlush takes the same objects as with 1, in the same order, and
  ///   hands the content of each stream among them that will be deflated to the workers.
  ///   It then writes, in that order, every object taken by the flush before, waiting for
  ///   their deflation when needed, and after them the objects it took itself up to the
  ///   first stream whose deflation has not finished yet. The others are written by the
  ///   next flush or by SaveToStreamDirectEnd: an object reaches AStream (and gets its
  ///   offset in the table) up to one flush later than with 1, never out of order.
  /// - A stream handed over has given its content away at the flush, as a written one: its
  ///   Writer() starts afresh and what is added there is not written, as with 1. An object
  ///   taken by a flush is written as it is when it is written: keep it as it was at the
  ///   flush (with 1, later changes are not written either).
  /// - Workers read only the content bytes handed to them and fill the result; nothing
  ///   else of the document is touched off the calling thread, and encryption still
  ///   happens while writing. What a worker raised (such as std::bad_alloc) is raised by
  ///   the flush or the SaveToStreamDirectEnd that writes that stream. When no worker
  ///   thread can be started, streams are deflated on the calling thread.
  int32_t CompressionThreads() const { return fCompressionThreads; }
  void SetCompressionThreads(int32_t Value);

  /// Off by default. When on, each SaveToStreamDirectPageFlush ends by compacting every
  /// finished page, that is every page added before the current one (up to the current
  /// one, should the canvas be on an earlier page): the page keeps its dictionary's syntax
  /// as bytes and frees the objects inside it (TPdfPage::Compact), and its content stream,
  /// once written, is freed too. The file is byte for byte the same; what the document
  /// holds for a page it has finished no longer grows with what the page has, so a long
  /// document written page by page needs little more memory than a short one. A compacted
  /// page cannot change any more: it takes no new item ("AddItem", so no new annotation),
  /// no new size, and the canvas does not go back to it ("SetPage"); lookups of its items
  /// find none and its content stream is no longer reached through the table. Destinations
  /// and outline entries that point to it still work.
  bool CompactFlushedPages() const { return fCompactFlushedPages; }
  void SetCompactFlushedPages(bool Value) { fCompactFlushedPages = Value; }
  /// A copy of a compacted page's syntax that stays where it is until the document is freed.
  std::string_view KeepCompactBody(std::string_view Bytes) override;

  /// The pages-tree node that new pages join (the catalog's /Pages by default).
  TPdfDictionary* CurrentPages() const { return FCurrentPages; }
  /// Another node of the tree (made by CreatePages) for the pages added from now on; none
  /// makes AddPage raise "AddPage".
  void SetCurrentPages(TPdfDictionary* Value) { FCurrentPages = Value; }
  /// Keeps an object alive as long as the document's object graph (destinations, wrappers).
  template <class T>
  T* Keep(std::unique_ptr<T> AObject) {
    T* kept = AObject.get();
    FObjectList.push_back(std::move(AObject));
    return kept;
  }
  /// How many objects Keep took so far; the last one's index is one less.
  size_t KeptCount() const { return FObjectList.size(); }
  /// Frees the object Keep took at that index, which nothing may reach any more.
  void Forget(size_t AIndex) {
    if (AIndex < FObjectList.size()) FObjectList[AIndex].reset();
  }

  /// Pixels per inch of the default printer, (300, 300) without one.
  TPoint QueryPrinterResolution() const;
  /// The printer resolution the metafile player maps metric units with: the default
  /// printer's, asked for on first use.
  TPoint PrinterPxPerInch();
  /// Index of a face in the registry's list (ASCII case-insensitive), or -1.
  int32_t TrueTypeFontIndexOf(std::string_view AName) { return fFontRegistry.FaceIndexOf(AName); }

  /// Properties.
  TPdfCatalog* Root() const { return FRoot; }
  TPdfCanvas* Canvas() const { return FCanvas.get(); }
  TPdfInfo* Info();  // made on first read when missing
  /// Raises "TPdfDocument.Document is null" when the document has no outlines.
  TPdfOutlineRoot* OutlineRoot() const;
  uint32_t DefaultPageWidth() const override { return FDefaultPageWidth; }
  void SetDefaultPageWidth(uint32_t Value);
  uint32_t DefaultPageHeight() const override { return FDefaultPageHeight; }
  void SetDefaultPageHeight(uint32_t Value);
  TPDFPaperSize DefaultPaperSize() const { return FDefaultPaperSize; }
  void SetDefaultPaperSize(TPDFPaperSize Value);
  bool DefaultPageLandscape() const { return FDefaultPageHeight < FDefaultPageWidth; }
  void SetDefaultPageLandscape(bool Value);
  bool UseOutlines() const { return FUseOutlines; }
  bool UseOptionalContent() const { return FUseOptionalContent; }
  void SetUseOptionalContent(bool Value);  // starts a new document
  int32_t CharSet() const override { return FCharSet; }
  int32_t ScreenLogPixels() const override { return FScreenLogPixels; }
  void SetScreenLogPixels(int32_t Value) { FScreenLogPixels = Value; }
  bool StandardFontsReplace() const { return fFontRegistry.StandardFontsReplace(); }
  bool EmbeddedTTF() const { return fFontRegistry.EmbeddedTTF(); }
  void SetEmbeddedTTF(bool Value) { fFontRegistry.SetEmbeddedTTF(Value); }
  bool EmbeddedWholeTTF() const { return fFontRegistry.EmbeddedWholeTTF(); }
  void SetEmbeddedWholeTTF(bool Value) { fFontRegistry.SetEmbeddedWholeTTF(Value); }
  std::vector<RawUtf8>& EmbeddedTTFIgnore() { return fFontRegistry.EmbeddedTTFIgnore(); }
  /// Every page added, in order; a page that a flush freed after FinishPages (with
  /// CompactFlushedPages) is none.
  const std::vector<TPdfPage*>& RawPages() const { return fRawPages; }
  bool UseUniscribe() const { return fFontRegistry.UseUniscribe(); }
  void SetUseUniscribe(bool Value) { fFontRegistry.SetUseUniscribe(Value); }
  int32_t ForceJPEGCompression() const { return fForceJPEGCompression; }
  void SetForceJPEGCompression(int32_t Value) { fForceJPEGCompression = Value; }
  bool ForceNoBitmapReuse() const { return fForceNoBitmapReuse; }
  void SetForceNoBitmapReuse(bool Value) { fForceNoBitmapReuse = Value; }
  bool UseFontFallBack() const { return fFontRegistry.UseFallBack(); }
  void SetUseFontFallBack(bool Value) { fFontRegistry.SetUseFallBack(Value); }
  std::u16string FontFallBackName() const;
  void SetFontFallBackName(std::u16string_view Value);
  bool GeneratePDF15File() const { return fFileFormat >= pdf15; }
  /// Unless the file is PDF 1.6: true makes it 1.5, false 1.4.
  void SetGeneratePDF15File(bool Value);
  TPdfFileFormat FileFormat() const { return fFileFormat; }
  /// The PDF version asked for; NewDoc still raises it where a feature needs more
  /// (encryption and PDF/A-1 1.4, optional content 1.5).
  void SetFileFormat(TPdfFileFormat Value) { fFileFormat = Value; }
  bool PDFA1() const { return fPDFA1; }
  void SetPDFA1(bool Value);  // starts a new document
  const std::array<uint8_t, 16>& FileID() const { return fFileID; }
  /// Reproducible output: when not empty, the file identifier that NewDoc makes is the
  /// MD5 of these bytes (what the file is made from) instead of a draw from the clock.
  void SetFileIDSeed(std::string ASeed) { fFileIDSeed = std::move(ASeed); }
  /// The same for a seed too large to hold: its MD5, which the caller computed as it went.
  void SetFileIDSeedDigest(const std::array<uint8_t, 16>& ADigest) { fFileIDSeedDigest = ADigest; }
  /// The security handler, or none for an unencrypted document.
  TPdfEncryption* Encryption() const { return fEncryption.get(); }
  TPdfTrailer* Trailer() const { return FTrailer.get(); }

  /// Navigation and annotations
  /// Everything here is tied to the canvas's current page.
  /// A destination on the current page (XYZ, zoom 1), owned by the document.
  TPdfDestination* CreateDestination();
  /// A named jump target at TopPosition (rounded, halves to even) of the current page;
  /// links made before to that name get their destination now. Raises
  /// EPdfInvalidOperation "TPdfDocument.Document is null" without a page and
  /// EPdfInvalidValue "Duplicated or void bookmark name "%s"" for an empty or used name.
  void CreateBookMark(float TopPosition, const RawUtf8& aBookmarkName);
  /// A link annotation to a bookmark, made before or after the bookmark; a link whose
  /// bookmark never comes stays without destination.
  TPdfDictionary* CreateLink(const TPdfRect& ARect, const RawUtf8& aBookmarkName,
                             TPdfAnnotationBorder BorderStyle = abSolid, int32_t BorderWidth = 1);
  /// A link annotation with a URI action.
  TPdfDictionary* CreateHyperLink(const TPdfRect& ARect, const RawUtf8& url,
                                  TPdfAnnotationBorder BorderStyle = abSolid,
                                  int32_t BorderWidth = 1);
  /// An annotation in the current page's /Annots; ARect in PDF coordinates. A border
  /// other than solid and 1 point wide is written as a /BS dictionary.
  TPdfDictionary* CreateAnnotation(TPdfAnnotationSubType AType, const TPdfRect& ARect,
                                   TPdfAnnotationBorder BorderStyle = abSolid,
                                   int32_t BorderWidth = 1);
  /// An outline entry placed by its level after the previous one: under the nearest
  /// earlier entry of a lower level, else under the root. A negative TopPosition gives
  /// no destination. None (and nothing done) when the document has no outlines.
  TPdfOutlineEntry* CreateOutline(std::u16string_view Title, int32_t Level, float TopPosition);

  /// Optional content
  /// A layer listed in the catalog's /OCProperties: in /OCGs, in /Order (after its parent,
  /// in the parent's child list), and in /OFF when not visible. None when the document
  /// does not use optional content.
  TPdfOptionalContentGroup* CreateOptionalContentGroup(TPdfOptionalContentGroup* ParentContentGroup,
                                                       std::u16string_view Title, bool Visible);
  /// Makes the groups (none entries skipped) mutually exclusive: one /RBGroups array.
  void CreateOptionalContentRadioGroup(const std::vector<TPdfOptionalContentGroup*>& ContentGroups);

  /// TrueType font support: forwarded to the font registry.
  TMeasureDC* SelectFontIntoDC(TPdfFontTrueType* AFont) {
    return fFontRegistry.SelectFontIntoDC(AFont);
  }
  std::string PostScriptFontName(int32_t AFontIndex, TPdfFontStyles AStyle,
                                 TPdfFontTrueType* AFont) {
    return fFontRegistry.PostScriptFontName(AFontIndex, AStyle, AFont);
  }
  static uint16_t* ReadFontTable(TMeasureDC* DC, uint32_t ATag, std::vector<uint16_t>& ABuffer) {
    return TPdfFontRegistry::ReadFontTable(DC, ATag, ABuffer);
  }
  static bool TtcFontIndex(const RawUtf8& AFaceName, int32_t& AIndex, int32_t AFontCount) {
    return TPdfFontRegistry::TtcFontIndex(AFaceName, AIndex, AFontCount);
  }
  // End of TrueType font support ---------------------------------------------------

 protected:
  void FreeDoc();
  void CreateInfo();
  void CreatePdfA1Parts();
  void WriteXmpPacket();
  void CreateFileID();
  void WriteFileID();  // fFileID into the trailer's /ID
  /// Queues deflate jobs on the workers (for AddPage and the save session).
  void SubmitDeflate(const std::vector<std::shared_ptr<TDeflateJob>>& AJobs);
  /// The session SaveToStreamDirectBegin starts: a document kind that saves differently
  /// returns its own (see TPdfSaveSession).
  virtual std::unique_ptr<TPdfSaveSession> NewSaveSession(TStream* AStream);
  /// The navigation helper of a new graph (with the outline tree's root in the catalog),
  /// and the outline tree's completion before the final save (defined with the navigation).
  void StartNavigation();
  void SaveOutlines();
  void FinishOutlines();

  /// The page kind AddPage makes (a derived document sets its own).
  TPdfPageClass fTPdfPageClass = &TPdfPage::Make;
  /// A save is giving the graph's content away (writing objects, replaying into pages):
  /// the document cannot be saved again until NewDoc.
  void MarkSaved() { fSaved = true; }

 private:
  /// The save session and the compaction of pages work on the graph and the settings;
  /// tests look inside through their one accessor (tests/support).
  friend class TPdfSaveSession;
  friend class TPdfPageCompaction;
  /// The catalog's viewer preferences can require PDF 1.6.
  friend class TPdfCatalog;
  friend struct TPdfDocumentTestAccess;

  /// The object graph and the settings.
  /// The security handler, first so that it goes last (the base's cipher points to it).
  std::unique_ptr<TPdfEncryption> fEncryption;
  TPdfCatalog* FRoot = nullptr;
  TPdfDictionary* FCurrentPages = nullptr;
  TPdfArray* FOutputIntents = nullptr;  // owned by the catalog (PDF/A-1)
  TPdfStream* FMetaData = nullptr;      // XMP packet (PDF/A-1)
  std::unique_ptr<TPdfCanvas> FCanvas;
  std::unique_ptr<TPdfTrailer> FTrailer;
  TPdfInfo* FInfo = nullptr;
  std::vector<std::unique_ptr<TPdfPersistent>> FObjectList;
  TPdfDictionary* FStructTree = nullptr;  // owned by the catalog (PDF/A-1)
  std::unique_ptr<TPdfArray> FXObjectList;
  /// The index in FXObjectList of each name given by RegisterXObject, so that finding a
  /// name does not walk a list of thousands of images.
  std::unordered_map<std::string, int32_t> fXObjectNames;
  std::unique_ptr<TPdfImageRegistry, TPdfHelperDeleter> fImageRegistry;
  uint32_t FDefaultPageWidth = 595;
  uint32_t FDefaultPageHeight = 842;
  TPDFPaperSize FDefaultPaperSize = psA4;
  bool FUseOutlines;
  bool FUseOptionalContent = false;
  int32_t FCharSet = 0;
  int32_t FScreenLogPixels = 96;
  TPoint FPrinterPxPerInch;
  std::vector<TPdfPage*> fRawPages;
  /// The pages below this index were finished by FinishPages.
  size_t fFinishedPages = 0;
  /// A page tree that grows (SetPageTreeNodeSize): the node being filled at each height,
  /// leaves first (none where the last one filled), and how many kids it has.
  struct TOpenPagesNode {
    TPdfDictionary* Node = nullptr;
    int32_t Kids = 0;
  };
  int32_t fPageTreeNodeSize = 0;
  std::vector<TOpenPagesNode> fOpenPagesNodes;
  TPdfDictionary* NewPagesNode();
  /// Joins the node at that height to the one above it (made when there is none, or when
  /// that one is full, which then joins its own) and lets the next flush write it.
  void ClosePagesNode(size_t AHeight);
  /// Before the last objects are written: the nodes still open join the tree, whose top
  /// the catalog names.
  void FinishPageTree();
  /// The content drawn on the canvas's page so far, kept deflated (or trimmed) until it
  /// is written: what AddPage does before the next page.
  void ParkCanvasContents();
  int32_t fForceJPEGCompression = 0;
  bool fForceNoBitmapReuse = false;
  /// Outlines, bookmarks, links, annotations and optional content of the graph.
  std::unique_ptr<TPdfNavigation, TPdfHelperDeleter> fNavigation;
  TPdfFileFormat fFileFormat = pdf13;
  bool fPDFA1;
  /// The save in progress (SaveToStreamDirectBegin to End), or none.
  std::unique_ptr<TPdfSaveSession> fSaveSession;
  bool fSaved = false;           // see MarkSaved
  std::string fSaveToFileError;  // why the last SaveToFile failed
  int32_t fCompressionThreads = 1;
  bool fCompactFlushedPages = false;
  /// The pages compacted by page flushes and the bytes they kept (CompactFlushedPages).
  std::unique_ptr<TPdfPageCompaction> fCompaction;
  /// The jobs of this document on the deflate workers.
  std::shared_ptr<TDeflateGroup> fDeflateGroup;
  std::array<uint8_t, 16> fFileID{};
  std::string fFileIDSeed;
  std::optional<std::array<uint8_t, 16>> fFileIDSeedDigest;
  TPdfDictionary* fEncryptionObject = nullptr;  // held by the trailer
  /// The fonts, faces and measuring context (after the base, whose table the fonts use).
  TPdfFontRegistry fFontRegistry{this};
};

}  // namespace quillet
