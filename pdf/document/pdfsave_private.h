// Saving a document: TPdfSaveSession is one save, from SaveToStreamDirectBegin to
// SaveToStreamDirectEnd (SaveToStream is both in one call). It owns the writer of the
// file and what page flushes keep between each other: where the scan of the table got
// to, the objects held back until the end, the objects taken and not written yet, and
// the deflation ahead on worker threads. TPdfPageCompaction is what outlives a save of
// CompactFlushedPages: which pages are compacted and the bytes they kept.
//
// Extension points: a document kind that writes more than the object graph (pages
// recorded as metafiles, images made at the end) derives a session, overrides its steps
// (WriteHeader, PageFlush, CompleteObjects, End) and returns it from
// TPdfDocument::NewSaveSession; every step runs on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

class TPdfDocument;
class TPdfWrite;
class TPdfXrefEntry;
class TStream;

class TPdfSaveSession {
 public:
  // A writer over AStream with a large buffer: the file goes to it in few writes.
  TPdfSaveSession(TPdfDocument& ADoc, TStream* AStream);
  virtual ~TPdfSaveSession();
  TPdfSaveSession(const TPdfSaveSession&) = delete;
  TPdfSaveSession& operator=(const TPdfSaveSession&) = delete;

  TPdfWrite& Writer() { return *fWriter; }
  TPdfDocument& Doc() { return fDoc; }

  // "%PDF-1.x" and, from 1.4 on, the binary marker line.
  virtual void WriteHeader();
  // What SaveToStreamDirectPageFlush does (see there): takes every object not written and
  // not held back, writes them (with workers: up to one flush later, in order), then
  // compacts the finished pages when the document asks for it.
  virtual void PageFlush(bool FlushCurrentPageNow);
  // What SaveToStreamDirectEnd does: the objects page flushes took, CompleteObjects, every
  // object left, the cross-reference table or stream and the trailer.
  virtual void End();

 protected:
  // Before the last objects are written: outlines, fonts, the compressed layout.
  virtual void CompleteObjects();
  // Hands the streams to deflate among the entries to the workers, in their order.
  void DeflateAhead(const std::vector<TPdfXrefEntry*>& AEntries);
  // Writes the objects taken by page flushes: every one taken by flush AUpTo or earlier
  // (waiting for its stream when needed), then those after them that are ready.
  void WriteFlushTaken(uint32_t AUpTo);

  TPdfDocument& fDoc;
  std::unique_ptr<TPdfWrite> fWriter;
  // Every entry below fFlushScanned has been looked at, and those that were held back
  // then wait in fFlushHeldBack, in number order, so that each flush does not walk the
  // whole table again.
  int32_t fFlushScanned = 1;
  std::vector<TPdfXrefEntry*> fFlushHeldBack;
  // TPdfObject::SaveNowCalls() when fFlushHeldBack was last looked at.
  uint32_t fFlushSaveNowSeen = 0;
  // Taken by page flushes and not written yet, in the order they are written, each with
  // the number of the flush that took it (flushes of the save counted from 1).
  std::deque<std::pair<TPdfXrefEntry*, uint32_t>> fFlushTaken;
  uint32_t fFlushCount = 0;
};

class TPdfPageCompaction {
 public:
  TPdfPageCompaction() = default;
  TPdfPageCompaction(const TPdfPageCompaction&) = delete;
  TPdfPageCompaction& operator=(const TPdfPageCompaction&) = delete;

  // A copy of a compacted page's syntax that stays where it is until this goes.
  std::string_view Keep(std::string_view Bytes);
  // Compacts every finished page of ADoc (see TPdfDocument::SetCompactFlushedPages) and
  // frees the content streams of compacted pages that are written.
  void CompactFinishedPages(TPdfDocument& ADoc);
  // An object to free once it is written, looked at with the content streams.
  void FreeOnceWritten(int32_t ObjectNumber) { fStreams.push_back(ObjectNumber); }

 private:
  // Pages below this index in the document's pages are compacted; content streams of
  // compacted pages (and other objects nothing reaches) that are still to be written, to
  // be freed once they are.
  size_t fNext = 0;
  // Pages below this index that a page flush wrote after FinishPages had finished them
  // are freed: nothing reaches them any more but their numbers.
  size_t fFreeNext = 0;
  std::vector<int32_t> fStreams;
  // Streams that a page-by-page save holds to its end may wait in fStreams for long: the
  // whole list is gone over again only once it has doubled since, the new ones each
  // time, so that a long document costs time in proportion to its pages.
  size_t fLookedOver = 0;
  // The syntax of compacted pages, packed into chunks (one allocation per page would
  // cost a good part of what compacting saves).
  std::vector<std::unique_ptr<char[]>> fChunks;
  char* fChunkAt = nullptr;
  size_t fChunkFree = 0;
};

}  // namespace quillet
