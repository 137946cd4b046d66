#include "pdf/document/pdfsave_private.h"

#include <algorithm>

#include "package/zlibhelpers.h"
#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/objects/pdfwrite.h"
#include "pdf/objects/pdfxref.h"
#include "pdf/security/pdfencryption.h"
#include "platform/base/exceptions.h"

namespace quillet {

// ---- TPdfSaveSession ----

TPdfSaveSession::TPdfSaveSession(TPdfDocument& ADoc, TStream* AStream) : fDoc(ADoc) {
  constexpr size_t kSaveBuffer = 32768;
  fWriter = std::make_unique<TPdfWrite>(&ADoc, AStream, kSaveBuffer);
}

TPdfSaveSession::~TPdfSaveSession() = default;

void TPdfSaveSession::WriteHeader() {
  TPdfWrite& W = *fWriter;
  // The layout stays the one asked for; AES-256 needs a 1.7 header.
  if (fDoc.fEncryption && fDoc.fEncryption->Level() == elAES_256) {
    W.Add("%PDF-1.7\n%\xF5\xF6\xF7\xF8\n");
    return;
  }
  switch (fDoc.fFileFormat) {
    case pdf13: W.Add("%PDF-1.3\n"); break;
    case pdf14: W.Add("%PDF-1.4\n%\xE4\xE5\xE6\xF0\n"); break;
    case pdf15: W.Add("%PDF-1.5\n%\xF1\xF2\xF3\xF4\n"); break;
    case pdf16: W.Add("%PDF-1.6\n%\xF5\xF6\xF7\xF8\n"); break;
  }
}

void TPdfSaveSession::DeflateAhead(const std::vector<TPdfXrefEntry*>& AEntries) {
  std::vector<std::shared_ptr<TDeflateJob>> jobs;
  for (TPdfXrefEntry* e : AEntries) {
    auto* stream = dynamic_cast<TPdfStream*>(e->Value());
    if (!stream || stream == fDoc.FTrailer->CrossReference()) continue;
    if (auto job = stream->DeflateAhead()) jobs.push_back(std::move(job));
  }
  fDoc.SubmitDeflate(jobs);
}

void TPdfSaveSession::WriteFlushTaken(uint32_t AUpTo) {
  TPdfWrite& W = *fWriter;
  while (!fFlushTaken.empty()) {
    const auto [e, flush] = fFlushTaken.front();
    if (flush > AUpTo) {
      auto* stream = dynamic_cast<TPdfStream*>(e->Value());
      if (stream && !stream->DeflateReady()) break;
    }
    // Off the list first: an object whose writing failed is not written again.
    fFlushTaken.pop_front();
    e->SetByteOffset(W.Position());
    e->Value()->WriteValueTo(W);
  }
}

void TPdfSaveSession::PageFlush(bool FlushCurrentPageNow) {
  TPdfDocument& doc = fDoc;
  doc.MarkSaved();
  if (FlushCurrentPageNow) doc.FCanvas->CurrentPage()->ForceSaveNow();
  TPdfXref* xref = doc.Xref();
  const int32_t threads = doc.CompressionThreads();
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
      if (e->ByteOffset() > 0) continue;
      if (e->Value()->SaveAtTheEnd()) {
        fFlushHeldBack[kept++] = e;
        continue;
      }
      fFlushTaken.emplace_back(e, flush);
    }
    fFlushHeldBack.resize(kept);
  }
  for (; fFlushScanned < xref->ItemCount(); ++fFlushScanned) {
    TPdfXrefEntry* e = xref->Items(fFlushScanned);
    if (e->ByteOffset() > 0) continue;
    if (e->Value()->SaveAtTheEnd()) {
      fFlushHeldBack.push_back(e);
      continue;
    }
    fFlushTaken.emplace_back(e, flush);
  }
  if (threads > 1) {
    std::vector<TPdfXrefEntry*> taken;
    for (size_t i = before; i < fFlushTaken.size(); ++i) taken.push_back(fFlushTaken[i].first);
    DeflateAhead(taken);
  }
  // What earlier flushes took is written now, then what this one took as far as it is
  // ready; with one thread that is everything, as nothing is deflated ahead.
  WriteFlushTaken(threads <= 1 ? flush : flush - 1);
  if (doc.CompactFlushedPages()) {
    if (!doc.fCompaction) doc.fCompaction = std::make_unique<TPdfPageCompaction>();
    doc.fCompaction->CompactFinishedPages(doc);
  }
}

namespace {

// A cross-reference stream (and object streams) from 1.5 on, except in PDF/A-1, which
// forbids both: it keeps the classic table whatever version it says.
bool CompressedLayout(const TPdfDocument& doc) { return doc.FileFormat() >= pdf15 && !doc.PDFA1(); }

}  // namespace

void TPdfSaveSession::CompleteObjects() {
  TPdfDocument& doc = fDoc;
  doc.FinishPageTree();
  if (doc.FUseOutlines) doc.SaveOutlines();
  doc.Fonts().CompleteForSaving();
  if (CompressedLayout(doc)) doc.FTrailer->ToCrossReference(&doc);
}

void TPdfSaveSession::End() {
  TPdfDocument& doc = fDoc;
  doc.MarkSaved();
  TPdfWrite& W = *fWriter;
  TPdfXref* xref = doc.Xref();
  TPdfTrailer* trailer = doc.FTrailer.get();
  // What page flushes took goes first, as they would have written it.
  WriteFlushTaken(fFlushCount);
  CompleteObjects();
  if (doc.CompressionThreads() > 1) {
    std::vector<TPdfXrefEntry*> left;
    for (int32_t i = 1; i < xref->ItemCount(); ++i)
      if (xref->Items(i)->ByteOffset() <= 0) left.push_back(xref->Items(i));
    DeflateAhead(left);
  }
  for (int32_t i = 1; i < xref->ItemCount(); ++i) {
    TPdfXrefEntry* e = xref->Items(i);
    if (e->ByteOffset() > 0 || e->Value() == trailer->CrossReference()) continue;
    e->SetByteOffset(W.Position());
    e->Value()->WriteValueTo(W);
  }
  trailer->SetXrefAddress(W.Position());
  if (!CompressedLayout(doc)) xref->WriteXrefTable(W);
  trailer->Attributes()->PdfNumberByName("Size")->SetValue(xref->ItemCount());
  trailer->WriteTrailer(W);
  W.Save();
}

// ---- TPdfPageCompaction ----

std::string_view TPdfPageCompaction::Keep(std::string_view Bytes) {
  constexpr size_t kChunk = 16384;
  auto keep = [](char* at, std::string_view bytes) {
    std::copy(bytes.begin(), bytes.end(), at);
    return std::string_view(at, bytes.size());
  };
  // A large one gets a chunk of its own, and the current chunk keeps its room.
  if (Bytes.size() > kChunk / 4) {
    fChunks.push_back(std::make_unique<char[]>(Bytes.size()));
    return keep(fChunks.back().get(), Bytes);
  }
  if (Bytes.size() > fChunkFree) {
    fChunks.push_back(std::make_unique<char[]>(kChunk));
    fChunkAt = fChunks.back().get();
    fChunkFree = kChunk;
  }
  const std::string_view kept = keep(fChunkAt, Bytes);
  fChunkAt += Bytes.size();
  fChunkFree -= Bytes.size();
  return kept;
}

void TPdfPageCompaction::CompactFinishedPages(TPdfDocument& ADoc) {
  const std::vector<TPdfPage*>& pages = ADoc.RawPages();
  TPdfCanvas* canvas = ADoc.Canvas();
  TPdfXref* xref = ADoc.Xref();
  // The page added last may still be drawn on, and so may the canvas's own.
  while (fNext + 1 < pages.size()) {
    TPdfPage* page = pages[fNext];
    if (page == canvas->CurrentPage()) break;
    if (auto* contents = dynamic_cast<TPdfStream*>(page->ValueByName("Contents"));
        contents && contents->ObjectType() == otIndirectObject)
      fStreams.push_back(contents->ObjectNumber());
    page->Compact();
    ++fNext;
  }
  for (; fFreeNext < fNext && fFreeNext < ADoc.fFinishedPages; ++fFreeNext) {
    TPdfPage* page = pages[fFreeNext];
    if (!page) continue;
    const int32_t number = page->ObjectNumber();
    if (page == canvas->CurrentPage() || xref->Items(number)->ByteOffset() <= 0) break;
    ADoc.fRawPages[fFreeNext] = nullptr;
    xref->ReleaseWritten(number);
  }
  // With workers a stream may be written one flush later: it is freed then.
  const TPdfStream* drawing = canvas->Contents();
  const bool all = fStreams.size() >= 2 * fLookedOver;
  size_t kept = all ? 0 : fLookedOver;
  for (size_t i = kept; i < fStreams.size(); ++i) {
    const int32_t number = fStreams[i];
    if (drawing && drawing->ObjectNumber() == number) continue;  // shared with the canvas's page
    if (xref->Items(number)->ByteOffset() > 0)
      xref->ReleaseWritten(number);
    else
      fStreams[kept++] = number;
  }
  fStreams.resize(kept);
  if (all) fLookedOver = std::max<size_t>(kept, 1);
}

}  // namespace quillet
