// TPdfDocumentGDI: a document whose pages can also be drawn with ordinary drawing calls
// on a recording canvas (VCLCanvas). Each page's drawing is recorded as an enhanced
// metafile; earlier pages keep theirs LZ4-compressed in memory; the save replays every
// recording into the page's content, after what was drawn there on the PDF canvas.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/gdi/pdfgdicomment.h"
#include "platform/emf/metafile.h"

namespace quillet {

class TPdfGDISaveSession;

class TPdfPageGDI : public TPdfPage {
 public:
  explicit TPdfPageGDI(TPdfPageOwner* AOwner) : TPdfPage(AOwner), fGDIOwner(AOwner) {}
  ~TPdfPageGDI() override;
  static std::unique_ptr<TPdfPage> Make(TPdfPageOwner* AOwner);

  /// Makes the page's metafile object (sized like the page in screen pixels) and restores
  /// a stored recording into it.
  void PrepareMetaFile();
  /// PrepareMetaFile, then the recording canvas on it.
  void CreateMetaFileCanvas();
  /// Ends a live recording and stores it compressed (nothing without one; APage may be none).
  static void FlushMetaFileCanvas(TPdfPageGDI* APage);

  const std::string& VCLMetaFileCompressed() const { return fVCLMetaFileCompressed; }
  TSize VCLCanvasSizeValue() const { return fVCLCanvasSize; }
  TMetafileCanvas* VCLCurrentCanvas() const { return fVCLCurrentCanvas.get(); }
  TEnhMetaFile* VCLCurrentMetaFile() const { return fVCLCurrentMetaFile.get(); }
  /// The stored recording has been replayed into the page's content.
  bool VCLRendered() const { return fVCLRendered; }

 private:
  friend class TPdfDocumentGDI;
  /// The document, for its screen resolution.
  TPdfPageOwner* fGDIOwner;
  /// The finished recording, compressed; empty while nothing was recorded.
  std::string fVCLMetaFileCompressed;
  TSize fVCLCanvasSize;
  /// The canvas goes before the metafile it records into.
  std::unique_ptr<TEnhMetaFile> fVCLCurrentMetaFile;
  std::unique_ptr<TMetafileCanvas> fVCLCurrentCanvas;
  bool fVCLRendered = false;
  /// Replayed when the next page came, its content kept deflated: the save writes it where
  /// it would have replayed it.
  bool fVCLRenderedAhead = false;
  /// The size of that deflated content.
  uint32_t fVCLAheadBytes = 0;
  /// The content stream of a page replayed ahead, for the save (a compacted page no longer
  /// has its items).
  TPdfStream* fVCLAheadContents = nullptr;
  /// A compacted page replayed ahead keeps its deflated content packed with the other
  /// pages' (its stream's job holds none meanwhile) until a save gives it back: freed
  /// page after page as the save writes them, the bytes do not leave a hole between
  /// objects that stay.
  std::shared_ptr<TDeflateJob> fVCLAheadJob;
  std::shared_ptr<char[]> fVCLAheadBlock;
  std::string_view fVCLAheadKept;
};

class TPdfDocumentGDI : public TPdfDocument {
 public:
  explicit TPdfDocumentGDI(bool AUseOutlines = false, int32_t ACodePage = 0, bool APDFA1 = false,
                           std::unique_ptr<TPdfEncryption> AEncryption = nullptr,
                           TPdfGraphStart AStart = TPdfGraphStart::now);
  ~TPdfDocumentGDI() override;

  /// Closes the previous page's recording (stored compressed), then adds the page; its
  /// content is held back to the end of a page-by-page save, to receive the replay.
  TPdfPage* AddPage() override;
  /// Replays every recorded page, one at a time, writing what each replay made right after
  /// it. A document without pages is saved with an empty page tree.
  void SaveToStream(TStream* AStream, TDateTime ForceModDate = 0) override;
  /// Replays the current page's live recording (and any earlier page's stored one not
  /// replayed yet) before the inherited flush. The page dictionary always stays to the end.
  void SaveToStreamDirectPageFlush(bool FlushCurrentPageNow = false) override;
  /// Replays every recording not replayed yet, in page order, then finishes the pages.
  void FinishPages() override;

  /// The recording canvas of the canvas's current page, made on first use; raises
  /// EPdfInvalidOperation "GetPage" before a page was added.
  TMetafileCanvas* VCLCanvas();
  /// The recording's size in pixels ((0, 0) without a page); asking starts a recording.
  TSize VCLCanvasSize();

  TPdfCanvasRenderMetaFileTextPositioning UseMetaFileTextPositioning() const {
    return fUseMetaFileTextPositioning;
  }
  void SetUseMetaFileTextPositioning(TPdfCanvasRenderMetaFileTextPositioning Value) {
    fUseMetaFileTextPositioning = Value;
  }
  TPdfCanvasRenderMetaFileTextClipping UseMetaFileTextClipping() const {
    return fUseMetaFileTextClipping;
  }
  void SetUseMetaFileTextClipping(TPdfCanvasRenderMetaFileTextClipping Value) {
    fUseMetaFileTextClipping = Value;
  }
  float KerningHScaleTop() const { return fKerningHScaleTop; }
  void SetKerningHScaleTop(float Value) { fKerningHScaleTop = Value; }
  float KerningHScaleBottom() const { return fKerningHScaleBottom; }
  void SetKerningHScaleBottom(float Value) { fKerningHScaleBottom = Value; }

  /// On (the default), a page whose recording only draws (no text, bitmaps or comments,
  /// which make document objects) is replayed as soon as the next page is added outside a
  /// page-by-page save, in a document that deflates its streams, and its content kept
  /// deflated instead of the recording: the file
  /// is the same, the memory held until the save a fraction. Drawing again on such a page
  /// with the PDF canvas then lands over its replay rather than under it; turn this off
  /// for documents that go back to earlier pages. With CompactFlushedPages on, such a page
  /// is also compacted when the next page is added (see TPdfDocument::CompactFlushedPages:
  /// it takes nothing new and the canvas does not go back to it), which leaves it a few
  /// hundred bytes beside its content until the save.
  bool RenderPagesAhead() const { return fRenderPagesAhead; }
  void SetRenderPagesAhead(bool Value) { fRenderPagesAhead = Value; }

 protected:
  /// A save of this document renders, in page order, every recording not rendered yet
  /// before it writes what was held back to the end.
  std::unique_ptr<TPdfSaveSession> NewSaveSession(TStream* AStream) override;

 private:
  friend class TPdfGDISaveSession;
  /// Replays a live or stored recording of APage into its content (bound to the canvas).
  void RenderPage(TPdfPageGDI* APage);
  /// Renders the stored recordings not rendered yet of the pages before AUpTo (all of them
  /// for none), then binds the canvas back to the page it was on. Pages a page flush has
  /// passed are not looked at again.
  void RenderPendingPages(const TPdfPage* AUpTo);
  /// What a page flush replays: the stored recordings before the canvas's page, then that
  /// page's live one.
  void RenderForFlush();
  /// Ends the live recording of the last page outside a page-by-page save: replayed now
  /// when that gives the file replaying it at the save would, else stored compressed.
  /// False, with nothing done, when it is not for this (FlushMetaFileCanvas then).
  bool RenderAhead(TPdfPageGDI* APage);
  /// Room for the whole file in a memory stream it goes to, from what the pages hold, so
  /// that the stream does not copy itself as it grows beside what is still to be written.
  void ReserveOutput(TStream* AStream) const;
  /// Moves the deflated content of a page replayed ahead and compacted into the blocks
  /// kept for them; GiveBackAhead puts it back into the stream's job, for writing.
  void KeepAhead(TPdfPageGDI* APage, std::shared_ptr<TDeflateJob> AJob);
  static void GiveBackAhead(TPdfPageGDI* APage);

  TPdfCanvasRenderMetaFileTextPositioning fUseMetaFileTextPositioning = tpSetTextJustification;
  TPdfCanvasRenderMetaFileTextClipping fUseMetaFileTextClipping = tcClipReference;
  float fKerningHScaleTop = 101.0f;
  float fKerningHScaleBottom = 99.0f;
  bool fRenderPagesAhead = true;
  /// The session of the save in progress (owned by the document), or none.
  TPdfGDISaveSession* fGDISession = nullptr;
  /// SaveToStream is starting its save, which gives each page's kept content back itself.
  bool fOneCallSave = false;
  /// The pages before this one were rendered before a page flush, which writes them: a
  /// long document flushed page by page does not go over them at every flush.
  size_t fPagesPassed = 0;
  /// The block KeepAhead fills.
  std::shared_ptr<char[]> fAheadBlock;
  size_t fAheadBlockUsed = 0, fAheadBlockSize = 0;
};

}  // namespace quillet
