// The cross-reference table (numbers and owns every indirect object), the trailer that
// ends a file, and the object stream of the compressed layout.
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf/objects/pdfobjects.h"

namespace quillet {

/// Marks an entry whose object lives in the object stream.
constexpr int32_t kInObjectStream = 2147483647;

/// One entry per object of a file, 16 bytes: a long document keeps one for every object it
/// has written.
class TPdfXrefEntry {
 public:
  /// With a value: an "n" entry that owns it; without: the free "f" entry (generation
  /// 65535, the head of the free list).
  explicit TPdfXrefEntry(std::unique_ptr<TPdfObject> AValue);
  /// 'n' (in use) or 'f' (free).
  char EntryType() const { return FObjectStreamIndex == kFree ? 'f' : 'n'; }
  int32_t ByteOffset() const { return FByteOffset; }
  void SetByteOffset(int32_t Value) { FByteOffset = Value; }
  /// Objects are never renumbered: 0 for every entry in use.
  int32_t GenerationNumber() const { return FObjectStreamIndex == kFree ? 65535 : 0; }
  int32_t ObjectStreamIndex() const {
    return FObjectStreamIndex == kFree ? -1 : FObjectStreamIndex;
  }
  void SetObjectStreamIndex(int32_t Value) { FObjectStreamIndex = Value; }
  TPdfObject* Value() const { return FValue.get(); }
  /// One classic 20-byte line: offset (10 digits), generation (5), type, space, LF.
  void SaveToPdfWrite(TPdfWrite& W) const;

 private:
  friend class TPdfXref;
  static constexpr int32_t kFree = INT32_MIN;
  int32_t FByteOffset = -1;
  int32_t FObjectStreamIndex = -1;  // kFree for the free entry
  std::unique_ptr<TPdfObject> FValue;
};

class TPdfXref : public TPdfObjectMgr {
 public:
  TPdfXref();
  void AddObject(std::unique_ptr<TPdfObject> AObject) override;
  TPdfObject* GetObject(int32_t ObjectID) const override;
  /// Frees the object of an entry already written, for objects that nothing reaches any
  /// more: the entry keeps its offset, and its number then resolves to none.
  void ReleaseWritten(int32_t ObjectID);
  TPdfXrefEntry* Items(int32_t ObjectID) { return &FXrefEntries[ObjectID]; }
  int32_t ItemCount() const { return static_cast<int32_t>(FXrefEntries.size()); }
  /// "xref", one subsection from object 0, every entry in number order.
  void WriteXrefTable(TPdfWrite& W) const;

 private:
  std::deque<TPdfXrefEntry> FXrefEntries;
};

class TPdfObjectStream : public TPdfXObject {
 public:
  explicit TPdfObjectStream(TPdfDocumentBase* aDoc);
  ~TPdfObjectStream() override;
  /// A new object stream registered in the document's table.
  static TPdfObjectStream* Create(TPdfDocumentBase* aDoc);
  /// Appends Value's body; returns its index in the stream.
  int32_t AddObject(TPdfObject* Value);
  int32_t ObjectCount() const { return fObjectCount; }
  void WriteBody(TPdfWrite& W) override;
  /// The header of the content is only made by WriteBody.
  bool CanDeflateAhead() const override { return false; }

 private:
  int32_t fObjectCount = 0;
  std::unique_ptr<TMemoryStream> fAddingMemory;
  std::unique_ptr<TPdfWrite> fAddingStream;
  /// (object number, offset of its body from the first body)
  std::vector<std::pair<int32_t, int32_t>> fObject;
};

class TPdfTrailer {
 public:
  explicit TPdfTrailer(TPdfObjectMgr* AObjectMgr);
  TPdfDictionary* Attributes() const { return FAttributes.get(); }
  int32_t XrefAddress() const { return FXrefAddress; }
  void SetXrefAddress(int32_t Value) { FXrefAddress = Value; }
  /// The cross-reference stream of the compressed layout; none in the classic one.
  TPdfStream* CrossReference() const { return FCrossReference; }
  /// The object stream of the compressed layout; none in the classic one or when encrypted.
  TPdfObjectStream* ObjectStream() const { return FObjectStream; }
  /// Switches to the compressed layout: a cross-reference stream carrying the trailer
  /// entries and, unless the document is encrypted, an object stream that takes every
  /// dictionary not written yet.
  void ToCrossReference(TPdfDocumentBase* Doc);
  /// The end of the file: the trailer dictionary or the cross-reference stream, then
  /// startxref and %%EOF.
  void WriteTrailer(TPdfWrite& W);

 private:
  std::unique_ptr<TPdfDictionary> FAttributes;
  int32_t FXrefAddress = 0;
  TPdfStream* FCrossReference = nullptr;
  TPdfObjectStream* FObjectStream = nullptr;
  TPdfXref* FXRef = nullptr;
};

}  // namespace quillet
