#include "pdf/gdi/pdfdocumentgdi.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "package/zlibhelpers.h"
#include "pdf/document/pdfsave_private.h"
#include "pdf/gdi/pdfenum_private.h"
#include "pdf/security/pdfencryption.h"
#include "platform/base/exceptions.h"
#include "platform/base/memory.h"

namespace quillet {

namespace {

// a * b / c rounded to the nearest, with a wide intermediate product.
int32_t MulDiv(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return -1;
  return static_cast<int32_t>(std::llround(static_cast<double>(a * b) / static_cast<double>(c)));
}

// How often memory freed page after page is given back to the system.
constexpr size_t kPagesBetweenReturns = 16;

// Whether replaying a metafile makes no document object (fonts, images, outlines, links)
// and raises nothing, so that when it is replayed does not change the file.
class TDrawingOnlyCheck : public TEmfRecordSink {
 public:
  void Record(const TEmfRecord& R) override {
    switch (R.Type) {
      case EMR_GDICOMMENT:
      case EMR_BITBLT:
      case EMR_STRETCHBLT:
      case EMR_STRETCHDIBITS:
      case EMR_TRANSPARENTBLT:
      case EMR_EXTCREATEFONTINDIRECTW:
      case EMR_EXTTEXTOUTA:
      case EMR_EXTTEXTOUTW:
      case EMR_SMALLTEXTOUT: fOnly = false; break;
      // The state stack's faults raise during the replay.
      case EMR_SAVEDC:
        if (++fDepth >= TPdfEnum::kMaxStates) fOnly = false;
        break;
      case EMR_RESTOREDC:
        if (--fDepth < 0) fOnly = false;
        break;
      default: break;
    }
  }
  bool DrawingOnly() const { return fOnly; }

 private:
  bool fOnly = true;
  int32_t fDepth = 0;
};

}  // namespace

// The save of a GDI document: before the objects held back to the end are written, every
// page whose recording was not replayed yet is (a page-by-page save would lose them).
class TPdfGDISaveSession : public TPdfSaveSession {
 public:
  TPdfGDISaveSession(TPdfDocumentGDI& ADoc, TStream* AStream)
      : TPdfSaveSession(ADoc, AStream), fGDIDoc(&ADoc) {}
  ~TPdfGDISaveSession() override {
    if (fGDIDoc && fGDIDoc->fGDISession == this) fGDIDoc->fGDISession = nullptr;
  }
  // The document is going (a save left in progress goes with its base part, later).
  void Detach() { fGDIDoc = nullptr; }
  void End() override {
    if (fAbandoned || !fGDIDoc) return;
    fGDIDoc->RenderPendingPages(nullptr);
    TPdfSaveSession::End();
  }
  // A save that failed half-way: its end writes nothing.
  void Abandon() { fAbandoned = true; }

 private:
  TPdfDocumentGDI* fGDIDoc;
  bool fAbandoned = false;
};

// ---- pages ----

std::unique_ptr<TPdfPage> TPdfPageGDI::Make(TPdfPageOwner* AOwner) {
  return std::make_unique<TPdfPageGDI>(AOwner);
}

TPdfPageGDI::~TPdfPageGDI() {
  fVCLCurrentCanvas.reset();
  fVCLCurrentMetaFile.reset();
}

void TPdfPageGDI::PrepareMetaFile() {
  QUILLET_ASSERT(!fVCLCurrentMetaFile);
  fVCLCurrentMetaFile = std::make_unique<TEnhMetaFile>();
  const int32_t dpi = fGDIOwner->ScreenLogPixels();
  fVCLCanvasSize = {MulDiv(PageWidth(), dpi, 72), MulDiv(PageHeight(), dpi, 72)};
  if (!fVCLMetaFileCompressed.empty())
    fVCLCurrentMetaFile->LoadFromCompressed(fVCLMetaFileCompressed);
  fVCLCurrentMetaFile->SetWidth(fVCLCanvasSize.cx);
  fVCLCurrentMetaFile->SetHeight(fVCLCanvasSize.cy);
}

void TPdfPageGDI::CreateMetaFileCanvas() {
  PrepareMetaFile();
  // A recording that was not replayed yet goes on where it ended; after a replay the page
  // starts a new one, replayed after the first.
  if (fVCLRendered) fVCLCurrentMetaFile->Clear();
  fVCLCurrentMetaFile->SetWidth(fVCLCanvasSize.cx);
  fVCLCurrentMetaFile->SetHeight(fVCLCanvasSize.cy);
  fVCLCurrentCanvas =
      std::make_unique<TMetafileCanvas>(*fVCLCurrentMetaFile, fGDIOwner->ScreenLogPixels());
  fVCLRendered = false;
}

void TPdfPageGDI::FlushMetaFileCanvas(TPdfPageGDI* APage) {
  if (!APage || !APage->fVCLCurrentCanvas) return;
  APage->fVCLCurrentCanvas.reset();  // ends the recording
  QUILLET_ASSERT(APage->fVCLCurrentMetaFile);
  APage->fVCLMetaFileCompressed = APage->fVCLCurrentMetaFile->Compressed();
  APage->fVCLCurrentMetaFile.reset();
}

// ---- the document ----

TPdfDocumentGDI::TPdfDocumentGDI(bool AUseOutlines, int32_t ACodePage, bool APDFA1,
                                 std::unique_ptr<TPdfEncryption> AEncryption, TPdfGraphStart AStart)
    : TPdfDocument(AUseOutlines, ACodePage, APDFA1, std::move(AEncryption), AStart) {
  fTPdfPageClass = &TPdfPageGDI::Make;
}

TPdfDocumentGDI::~TPdfDocumentGDI() {
  if (fGDISession) fGDISession->Detach();
}

std::unique_ptr<TPdfSaveSession> TPdfDocumentGDI::NewSaveSession(TStream* AStream) {
  // Any save but SaveToStream's may write a page replayed ahead at any flush or at its
  // end: each gets its content back now.
  if (!fOneCallSave)
    for (TPdfPage* p : RawPages())
      if (auto* page = dynamic_cast<TPdfPageGDI*>(p)) GiveBackAhead(page);
  auto session = std::make_unique<TPdfGDISaveSession>(*this, AStream);
  fGDISession = session.get();
  return session;
}

TPdfPage* TPdfDocumentGDI::AddPage() {
  if (TPdfPage* current = Canvas()->CurrentPage()) {
    auto* page = dynamic_cast<TPdfPageGDI*>(current);
    if (!RenderAhead(page)) TPdfPageGDI::FlushMetaFileCanvas(page);
  }
  TPdfPage* page = TPdfDocument::AddPage();
  // Written at the end of a page-by-page save, so that no flush writes it before the
  // page's recording was replayed into it.
  Canvas()->Contents()->HoldBackUntilTheEnd();
  return page;
}

TMetafileCanvas* TPdfDocumentGDI::VCLCanvas() {
  auto* page = dynamic_cast<TPdfPageGDI*>(Canvas()->Page());
  if (!page) throw EPdfInvalidOperation("VCLCanvas");
  if (!page->fVCLCurrentCanvas) page->CreateMetaFileCanvas();
  return page->fVCLCurrentCanvas.get();
}

TSize TPdfDocumentGDI::VCLCanvasSize() {
  if (!Canvas() || !Canvas()->CurrentPage()) return {};
  VCLCanvas();
  return static_cast<TPdfPageGDI*>(Canvas()->CurrentPage())->fVCLCanvasSize;
}

void TPdfDocumentGDI::RenderPage(TPdfPageGDI* APage) {
  // The metafile goes whatever happens; the compressed copy stays.
  struct TFree {
    TPdfPageGDI* page;
    ~TFree() { page->fVCLCurrentMetaFile.reset(); }
  } release{APage};
  if (!APage->fVCLCurrentMetaFile) APage->PrepareMetaFile();
  Canvas()->SetPage(APage);
  // Replayed by a save, the recording is spent even when the replay fails half-way.
  if (fGDISession) MarkSaved();
  APage->fVCLRendered = true;
  Canvas()->RenderMetaFile(*APage->fVCLCurrentMetaFile, 1, 1, 0, 0, fUseMetaFileTextPositioning,
                           fKerningHScaleBottom, fKerningHScaleTop, fUseMetaFileTextClipping);
}

bool TPdfDocumentGDI::RenderAhead(TPdfPageGDI* APage) {
  // A page-by-page save replays at its flushes; a page still holding a stored recording
  // (continued since) is left to the save as it is.
  // Content kept uncompressed would take more room than the compressed recording.
  if (!fRenderPagesAhead || fGDISession || !APage || !APage->fVCLCurrentCanvas ||
      !APage->fVCLMetaFileCompressed.empty() || APage->fVCLRendered || RawPages().empty() ||
      RawPages().back() != APage || !Canvas()->Contents() ||
      Canvas()->Contents()->Filter() != "FlateDecode")
    return false;
  APage->fVCLCurrentCanvas.reset();  // ends the recording
  QUILLET_ASSERT(APage->fVCLCurrentMetaFile);
  TDrawingOnlyCheck check;
  APage->fVCLCurrentMetaFile->Enumerate(check);
  if (!check.DrawingOnly()) {
    APage->fVCLMetaFileCompressed = APage->fVCLCurrentMetaFile->Compressed();
    APage->fVCLCurrentMetaFile.reset();
    return true;
  }
  RenderPage(APage);
  APage->fVCLRenderedAhead = true;
  // Deflated now, as the save would deflate it: only those bytes are kept.
  APage->fVCLAheadContents = Canvas()->Contents();
  std::shared_ptr<TDeflateJob> job = APage->fVCLAheadContents->ParkDeflated();
  if (job) APage->fVCLAheadBytes = static_cast<uint32_t>(job->Result(&Deflater()).size());
  // Finished: with CompactFlushedPages its dictionary need not wait for the save as objects,
  // and as nothing can draw there any more, its content can be kept apart.
  if (CompactFlushedPages()) {
    APage->Compact();
    if (job) KeepAhead(APage, std::move(job));
  }
  // The recording and the content just freed leave holes between the pages kept.
  if (RawPages().size() % kPagesBetweenReturns == 0) ReturnFreeMemory();
  return true;
}

void TPdfDocumentGDI::KeepAhead(TPdfPageGDI* APage, std::shared_ptr<TDeflateJob> AJob) {
  // Big enough that freeing one gives whole pages back, small enough that one written
  // and not freed yet costs little beside the output.
  constexpr size_t kBlock = 262144;
  std::string& deflated = AJob->Result();
  const size_t size = deflated.size();
  if (size > kBlock / 4) return;  // a block of its own would save nothing
  if (!fAheadBlock || fAheadBlockSize - fAheadBlockUsed < size) {
    fAheadBlock = std::shared_ptr<char[]>(new char[kBlock]);
    fAheadBlockUsed = 0;
    fAheadBlockSize = kBlock;
  }
  char* at = fAheadBlock.get() + fAheadBlockUsed;
  std::copy(deflated.begin(), deflated.end(), at);
  fAheadBlockUsed += size;
  APage->fVCLAheadKept = std::string_view(at, size);
  APage->fVCLAheadBlock = fAheadBlock;
  APage->fVCLAheadJob = std::move(AJob);
  std::string().swap(deflated);
}

void TPdfDocumentGDI::GiveBackAhead(TPdfPageGDI* APage) {
  if (!APage->fVCLAheadJob) return;
  APage->fVCLAheadJob->Result().assign(APage->fVCLAheadKept);
  // The stream holds the job too; the block goes with its last page.
  APage->fVCLAheadJob.reset();
  APage->fVCLAheadBlock.reset();
  APage->fVCLAheadKept = {};
}

void TPdfDocumentGDI::RenderPendingPages(const TPdfPage* AUpTo) {
  TPdfPage* bound = Canvas()->CurrentPage();
  const std::vector<TPdfPage*>& pages = RawPages();
  for (size_t i = std::min(fPagesPassed, pages.size()); i < pages.size(); ++i) {
    TPdfPage* p = pages[i];
    if (p == AUpTo) break;
    auto* page = dynamic_cast<TPdfPageGDI*>(p);
    if (!page) continue;
    TPdfPageGDI::FlushMetaFileCanvas(page);
    if (page->fVCLMetaFileCompressed.empty() || page->fVCLRendered) continue;
    RenderPage(page);
  }
  if (Canvas()->CurrentPage() != bound) Canvas()->SetPage(bound);
}

void TPdfDocumentGDI::ReserveOutput(TStream* AStream) const {
  auto* memory = dynamic_cast<TMemoryStream*>(AStream);
  if (!memory) return;
  // Beside each page's content: its dictionary, the content's dictionary, both objects'
  // framing and cross-reference lines; then the objects of the end.
  constexpr size_t kPerPage = 512, kEnd = 65536;
  size_t expected = static_cast<size_t>(memory->Position()) + kEnd;
  for (const TPdfPage* p : RawPages()) {
    expected += kPerPage;
    if (const auto* page = dynamic_cast<const TPdfPageGDI*>(p); page && page->fVCLRenderedAhead)
      expected += page->fVCLAheadBytes;
  }
  // Room asked for and never written costs address space only; without it the stream
  // still grows as it would.
  try {
    memory->Reserve(expected);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

void TPdfDocumentGDI::SaveToStream(TStream* AStream, TDateTime ForceModDate) {
  fOneCallSave = true;
  try {
    SaveToStreamDirectBegin(AStream, ForceModDate);
  } catch (...) {
    fOneCallSave = false;
    throw;
  }
  fOneCallSave = false;
  try {
    ReserveOutput(AStream);
    // The pages replayed ahead hold their content until written here; what they free
    // goes back to the system now and then rather than staying beside the growing output.
    size_t written = 0;
    TPdfPage* const bound = Canvas()->CurrentPage();
    const std::vector<TPdfPage*>& pages = RawPages();
    size_t open = 0;  // no page before it is compacted and left open
    for (size_t i = 0; i < pages.size(); ++i) {
      auto* page = dynamic_cast<TPdfPageGDI*>(pages[i]);
      if (!page) continue;
      TPdfPageGDI::FlushMetaFileCanvas(page);
      // Only recordings; one replayed ahead is written here, as if replayed now.
      const bool pending = !page->fVCLMetaFileCompressed.empty() && !page->fVCLRendered;
      if (!pending && !page->fVCLRenderedAhead) continue;
      const bool ahead = page->fVCLRenderedAhead;
      page->fVCLRenderedAhead = false;
      if (pending) RenderPage(page);
      // The page's content is complete now: written by this flush rather than held to
      // the end, so that a long document does not keep every page's content in memory.
      auto* contents = ahead ? page->fVCLAheadContents
                             : dynamic_cast<TPdfStream*>(page->ValueByName("Contents"));
      GiveBackAhead(page);
      if (contents) contents->ForceSaveNow();
      // With CompactFlushedPages the flush compacts the pages before the canvas's: only
      // those done here (or compacted already), not the ones still to replay or write.
      open = std::max(open, i);
      while (open < pages.size() && pages[open]->Compacted()) ++open;
      if (open < pages.size() && Canvas()->CurrentPage() != pages[open])
        Canvas()->SetPage(pages[open]);
      TPdfDocument::SaveToStreamDirectPageFlush(false);
      if (ahead && ++written % kPagesBetweenReturns == 0) ReturnFreeMemory();
    }
    if (bound && !bound->Compacted() && Canvas()->CurrentPage() != bound) Canvas()->SetPage(bound);
  } catch (...) {
    // The save is over, its file unfinished: a new one may begin.
    if (fGDISession) fGDISession->Abandon();
    SaveToStreamDirectEnd();
    throw;
  }
  SaveToStreamDirectEnd();
}

void TPdfDocumentGDI::SaveToStreamDirectPageFlush(bool) {
  if (!fGDISession || !Canvas()->CurrentPage())
    throw EPdfInvalidOperation("SaveToStreamDirectPageFlush");
  RenderForFlush();
  TPdfDocument::SaveToStreamDirectPageFlush(false);
}

void TPdfDocumentGDI::FinishPages() {
  if (Canvas()->CurrentPage()) RenderForFlush();
  // Pages after the canvas's, and the canvas's own when its recording was stored.
  RenderPendingPages(nullptr);
  TPdfDocument::FinishPages();
}

void TPdfDocumentGDI::RenderForFlush() {
  // Earlier pages whose recording was stored and never replayed: before anything of them
  // may be compacted.
  RenderPendingPages(Canvas()->CurrentPage());
  {
    const std::vector<TPdfPage*>& pages = RawPages();
    const auto at =
        std::find(pages.begin() + static_cast<std::ptrdiff_t>(std::min(fPagesPassed, pages.size())),
                  pages.end(), Canvas()->CurrentPage());
    fPagesPassed = static_cast<size_t>(at - pages.begin());
  }
  auto* page = dynamic_cast<TPdfPageGDI*>(Canvas()->CurrentPage());
  if (page && !RawPages().empty() && RawPages().back() == page &&
      page->fVCLMetaFileCompressed.empty() && page->fVCLCurrentMetaFile &&
      page->fVCLCurrentCanvas) {
    page->fVCLCurrentCanvas.reset();  // ends the recording
    Canvas()->Contents()->ForceSaveNow();
    RenderPage(page);
  }
}

}  // namespace quillet
