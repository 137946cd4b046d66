// The PDF object model: every piece of a file is built in memory as a tree of these
// objects, each of which writes its own syntax to a TPdfWrite.
//
// Ownership: the cross-reference table (TPdfXref) owns every indirect object. Arrays and
// dictionaries own their direct items and the reference placeholders (TPdfVirtualObject)
// that stand for indirect objects; they never own an indirect object itself. Direct
// objects are handed over as std::unique_ptr; indirect ones are passed as plain pointers
// and stored as placeholders.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/objects/pdfwrite.h"
#include "platform/base/codepage.h"
#include "platform/base/smallblocks.h"

namespace quillet {

class TDeflateGroup;
class TDeflateJob;
class TPdfDocumentBase;
class TPdfObjectMgr;
class TPdfXref;

class TPdfDictionaryElement;
class TPdfObject;
/// The items of an array and of a dictionary.
using TPdfObjectList =
    std::vector<std::unique_ptr<TPdfObject>, TSmallBlockAllocator<std::unique_ptr<TPdfObject>>>;
using TPdfElementList = std::vector<std::unique_ptr<TPdfDictionaryElement>,
                                    TSmallBlockAllocator<std::unique_ptr<TPdfDictionaryElement>>>;

/// One byte, so that the small value objects fit in 24 bytes.
enum TPdfObjectType : uint8_t { otDirectObject, otIndirectObject, otVirtualObject };

class TPdfObject {
 public:
  TPdfObject() = default;
  virtual ~TPdfObject() = default;
  TPdfObject(const TPdfObject&) = delete;
  TPdfObject& operator=(const TPdfObject&) = delete;
  // A document is thousands of these, made and freed together.
  QUILLET_SMALL_BLOCK_OPERATORS

  int32_t ObjectNumber() const { return FObjectNumber; }
  /// Makes the object indirect for a number > 0, direct otherwise. Only the table calls it.
  void SetObjectNumber(int32_t Value);
  int32_t GenerationNumber() const { return FGenerationNumber; }
  TPdfObjectType ObjectType() const { return FObjectType; }

  /// Writes the object where it is used: "N G R" for indirect objects and placeholders,
  /// the body for direct ones.
  void WriteTo(TPdfWrite& W);
  /// Writes the definition "N G obj\n" body "\nendobj\n"; raises "WriteValueTo" unless
  /// the object is indirect.
  void WriteValueTo(TPdfWrite& W);
  /// The object is no longer held back until the final save: the next page flush writes
  /// it. Clear the flag only this way, as flushes look at held-back objects again only
  /// after a call.
  void ForceSaveNow() {
    FSaveAtTheEnd = false;
    fgSaveNowCalls.fetch_add(1, std::memory_order_relaxed);
  }
  /// ForceSaveNow calls so far, in any document.
  static uint32_t SaveNowCalls() { return fgSaveNowCalls.load(std::memory_order_relaxed); }
  /// Held back by page flushes until the final save (wrappers, pages and other objects
  /// that still change until then hold themselves back).
  bool SaveAtTheEnd() const { return FSaveAtTheEnd; }
  void HoldBackUntilTheEnd() { FSaveAtTheEnd = true; }

  /// The object's own syntax. The base tells the writer that it writes this object (whose
  /// key the cipher encrypts with) when the object is indirect; every override calls it
  /// first.
  virtual void WriteBody(TPdfWrite& W);
  /// True when the syntax starts with a delimiter, so no space is needed before it.
  virtual bool IsSelfDelimited() const { return false; }

 protected:
  /// The two numbers first and the two bytes after them: a document holds many of these
  /// objects, and a subclass's 32-bit value then fits in the same 24 bytes.
  int32_t FObjectNumber = -1;
  int32_t FGenerationNumber = 0;
  TPdfObjectType FObjectType = otDirectObject;
  /// Held back by page flushes and written only by the final save.
  bool FSaveAtTheEnd = false;
  /// Its items were given up once its syntax was kept as bytes (a page compacted by a page
  /// flush): a dictionary so marked takes no new item.
  bool FCompacted = false;
  /// Counted by ForceSaveNow, in every document.
  static inline std::atomic<uint32_t> fgSaveNowCalls{0};

 private:
  friend class TPdfXref;
};

/// A reference placeholder: stands in a container for the indirect object of its number.
class TPdfVirtualObject : public TPdfObject {
 public:
  explicit TPdfVirtualObject(int32_t AObjectId);
};

class TPdfNull : public TPdfObject {
 public:
  void WriteBody(TPdfWrite& W) override;
};

class TPdfBoolean : public TPdfObject {
 public:
  explicit TPdfBoolean(bool AValue) : FValue(AValue) {}
  bool Value() const { return FValue; }
  void SetValue(bool AValue) { FValue = AValue; }
  void WriteBody(TPdfWrite& W) override;

 private:
  bool FValue;
};

class TPdfNumber : public TPdfObject {
 public:
  explicit TPdfNumber(int32_t AValue) : FValue(AValue) {}
  int32_t Value() const { return FValue; }
  void SetValue(int32_t AValue) { FValue = AValue; }
  void WriteBody(TPdfWrite& W) override;

 private:
  int32_t FValue;
};

class TPdfReal : public TPdfObject {
 public:
  explicit TPdfReal(double AValue) : FValue(AValue) {}
  double Value() const { return FValue; }
  void SetValue(double AValue) { FValue = AValue; }
  void WriteBody(TPdfWrite& W) override;

 private:
  double FValue;
};

/// A text in the document's code page: a literal string, or UTF-16 hex when it holds
/// lead bytes of the system's double-byte code page.
class TPdfText : public TPdfObject {
 public:
  explicit TPdfText(std::string AValue) : FValue(std::move(AValue)) {}
  const std::string& Value() const { return FValue; }
  void SetValue(std::string AValue) { FValue = std::move(AValue); }
  void WriteBody(TPdfWrite& W) override;
  bool IsSelfDelimited() const override { return true; }

 private:
  std::string FValue;
};

/// A UTF-8 text: a WinAnsi literal string when every character keeps its code in
/// Windows-1252, else a <FEFF...> UTF-16 hex string.
class TPdfTextUTF8 : public TPdfObject {
 public:
  explicit TPdfTextUTF8(RawUtf8 AValue) : FValue(std::move(AValue)) {}
  const RawUtf8& Value() const { return FValue; }
  void SetValue(RawUtf8 AValue) { FValue = std::move(AValue); }
  void WriteBody(TPdfWrite& W) override;
  bool IsSelfDelimited() const override { return true; }

 private:
  RawUtf8 FValue;
};

/// As TPdfTextUTF8, with the value read and written as UTF-16.
class TPdfTextString : public TPdfTextUTF8 {
 public:
  explicit TPdfTextString(std::u16string_view AValue) : TPdfTextUTF8(Utf16ToUtf8(AValue)) {}
  std::u16string Value() const { return Utf8ToUtf16(TPdfTextUTF8::Value()); }
  void SetValue(std::u16string_view AValue) { TPdfTextUTF8::SetValue(Utf16ToUtf8(AValue)); }
};

/// Ready-made PDF syntax, written verbatim and never encrypted.
class TPdfRawText : public TPdfText {
 public:
  using TPdfText::TPdfText;
  void WriteBody(TPdfWrite& W) override;
  bool IsSelfDelimited() const override { return false; }
};

/// Arbitrary bytes as an escaped literal string that is never encrypted.
class TPdfClearText : public TPdfText {
 public:
  TPdfClearText(const void* Buffer, size_t Len)
      : TPdfText(std::string(static_cast<const char*>(Buffer), Len)) {}
  void WriteBody(TPdfWrite& W) override;
};

/// A name, held without its slash.
class TPdfName : public TPdfText {
 public:
  using TPdfText::TPdfText;
  void WriteBody(TPdfWrite& W) override;
};

class TPdfArray : public TPdfObject {
 public:
  explicit TPdfArray(TPdfObjectMgr* AObjectMgr) : FObjectMgr(AObjectMgr) {}
  /// One number per element.
  TPdfArray(TPdfObjectMgr* AObjectMgr, const std::vector<int32_t>& AArray);
  /// One number per 16-bit word, taken unsigned.
  TPdfArray(TPdfObjectMgr* AObjectMgr, const uint16_t* AArray, int32_t AArrayCount);
  static std::unique_ptr<TPdfArray> CreateNames(TPdfObjectMgr* AObjectMgr,
                                                const std::vector<std::string>& AArray);
  static std::unique_ptr<TPdfArray> CreateReals(TPdfObjectMgr* AObjectMgr,
                                                const std::vector<double>& AArray);

  /// Takes a direct object (or a placeholder); returns its index.
  int32_t AddItem(std::unique_ptr<TPdfObject> AItem);
  /// An object already in the list gives its index and is not added again; an indirect
  /// object (or a placeholder) is stored as a new placeholder of its number. A direct
  /// object must be handed over as std::unique_ptr.
  int32_t AddItem(TPdfObject* AItem);
  void InsertItem(int32_t Index, std::unique_ptr<TPdfObject> AItem);
  void InsertItem(int32_t Index, TPdfObject* AItem);
  /// The item at Index, a placeholder resolved through the manager (none without one).
  TPdfObject* Items(int32_t Index) const;
  int32_t ItemCount() const { return static_cast<int32_t>(FArray.size()); }
  /// The first name item whose value equals AName byte for byte.
  TPdfName* FindName(std::string_view AName) const;
  bool RemoveName(std::string_view AName);

  const TPdfObjectList& List() const { return FArray; }
  TPdfObjectMgr* ObjectMgr() const { return FObjectMgr; }
  void WriteBody(TPdfWrite& W) override;
  bool IsSelfDelimited() const override { return true; }

 private:
  TPdfObjectList FArray;
  TPdfObjectMgr* FObjectMgr;

  std::unique_ptr<TPdfObject> Adopt(TPdfObject* AItem) const;
  int32_t IndexOf(const TPdfObject* AItem) const;
};

class TPdfDictionaryElement {
 public:
  /// Raises EPdfInvalidValue "TPdfDictionaryElement" when AValue is none.
  TPdfDictionaryElement(std::string_view AKey, std::unique_ptr<TPdfObject> AValue,
                        bool AInternal = false);
  QUILLET_SMALL_BLOCK_OPERATORS
  const std::string& Key() const { return FKey; }
  TPdfObject* Value() const { return FValue.get(); }
  bool IsInternal() const { return FIsInternal; }

 private:
  /// The key's name without its slash, held in the element itself (a document has many).
  std::string FKey;
  std::unique_ptr<TPdfObject> FValue;
  bool FIsInternal;
};

class TPdfBoolean;
class TPdfDictionary : public TPdfObject {
 public:
  explicit TPdfDictionary(TPdfObjectMgr* AObjectMgr) : FObjectMgr(AObjectMgr) {}

  /// Replaces any element of the same key and appends the new one at the end. An indirect
  /// value is stored as a placeholder. No value raises "TPdfDictionaryElement". An internal
  /// element can be looked up but is never written. A compacted dictionary raises
  /// EPdfInvalidOperation "AddItem".
  void AddItem(std::string_view AKey, std::unique_ptr<TPdfObject> AValue, bool AInternal = false);
  void AddItem(std::string_view AKey, TPdfObject* AValue, bool AInternal = false);
  /// The value as a name, as a number.
  void AddItem(std::string_view AKey, std::string_view AValue);
  void AddItem(std::string_view AKey, const char* AValue) {
    AddItem(AKey, std::string_view(AValue));
  }
  void AddItem(std::string_view AKey, int32_t AValue);
  void AddItemText(std::string_view AKey, std::string_view AValue);
  void AddItemTextUTF8(std::string_view AKey, std::string_view AValue);
  void AddItemTextString(std::string_view AKey, std::u16string_view AValue);
  void RemoveItem(std::string_view AKey);

  /// The value of the first element with the key (case-sensitive), a placeholder resolved
  /// through the manager; none when absent.
  TPdfObject* ValueByName(std::string_view AKey) const;
  /// Typed lookups: none when absent or when the value has another type.
  TPdfNumber* PdfNumberByName(std::string_view AKey) const;
  TPdfText* PdfTextByName(std::string_view AKey) const;
  TPdfReal* PdfRealByName(std::string_view AKey) const;
  TPdfName* PdfNameByName(std::string_view AKey) const;
  TPdfDictionary* PdfDictionaryByName(std::string_view AKey) const;
  TPdfArray* PdfArrayByName(std::string_view AKey) const;
  TPdfBoolean* PdfBooleanByName(std::string_view AKey) const;
  /// Value texts; empty when the key is absent.
  std::string PdfTextValueByName(std::string_view AKey) const;
  RawUtf8 PdfTextUTF8ValueByName(std::string_view AKey) const;
  std::u16string PdfTextStringValueByName(std::string_view AKey) const;
  /// The text of the /Type name, or empty.
  std::string TypeOf() const;

  TPdfDictionaryElement* Items(int32_t Index) const { return FArray[Index].get(); }
  int32_t ItemCount() const { return static_cast<int32_t>(FArray.size()); }
  const TPdfElementList& List() const { return FArray; }
  TPdfObjectMgr* ObjectMgr() const { return FObjectMgr; }

  /// This dictionary's entries, then those of Second, inside one << >>.
  void WriteMerged(TPdfWrite& W, TPdfDictionary* Second);
  void WriteBody(TPdfWrite& W) override { WriteMerged(W, nullptr); }
  bool IsSelfDelimited() const override { return true; }

  /// For a pages-tree node: Kid joins /Kids (as a reference) and /Count follows.
  void AddPageKid(TPdfObject* Kid);

 protected:
  /// Frees every element and the list's room (a page that keeps its syntax as bytes).
  void ClearItems() {
    FArray.clear();
    FArray.shrink_to_fit();
  }

 private:
  TPdfElementList FArray;
  TPdfObjectMgr* FObjectMgr;

  TPdfDictionaryElement* Find(std::string_view AKey) const;
};

/// A stream: attribute dictionary, content collected through Writer(), written with
/// deflate (the document's CompressionLevel, zlib framing) when the filter is FlateDecode
/// and the content has 100 bytes or more. Writing consumes the content.
class TPdfStream : public TPdfObject {
 public:
  /// Not registered: with DontAddToFXref false the attributes get the document's table as
  /// manager, and the caller registers the stream (Create does both).
  TPdfStream(TPdfDocumentBase* ADoc, bool DontAddToFXref);
  ~TPdfStream() override;
  /// A new stream registered in the document's table, which owns it.
  static TPdfStream* Create(TPdfDocumentBase* ADoc);

  TPdfDictionary* Attributes() const { return FAttributes.get(); }
  /// The writer of the content. A written stream has given its writer and content memory
  /// back; the next call makes a new, empty one. A parked stream (ParkContent,
  /// ParkDeflated) gets a new writer that goes on after its content. So do not keep the
  /// reference across a save, a page flush or AddPage.
  TPdfWrite& Writer() const {
    if (!FWriter) Reopen();
    return *FWriter;
  }
  /// Gives back the writer of content complete for now, keeping the content (trimmed to
  /// its size): a document holding many pages' content until it is saved needs no writer
  /// and no spare room for each.
  void ParkContent();
  /// The same, with the content deflated ahead by a job that the caller queues on the
  /// deflate workers (or none when writing would not deflate it): the stream then keeps
  /// only the deflated bytes. The content is still the stream's: Writer() takes it back
  /// (waiting for the job and inflating its result when needed) and goes on after it, and
  /// writing uses the job's result unless the content or the filter changed meanwhile.
  std::shared_ptr<TDeflateJob> ParkDeflated();
  const std::string& Filter() const { return FFilter; }
  void SetFilter(std::string AFilter) { FFilter = std::move(AFilter); }
  void WriteBody(TPdfWrite& W) override;

  /// Deflation ahead of writing, on a worker thread (TDeflatePool), for a save that writes
  /// many streams. When writing would deflate the content (FlateDecode, 100 bytes or
  /// more), the content goes to a new job, which is returned for the caller to queue on the
  /// workers: the stream then holds no content, as after writing (Writer() starts afresh),
  /// and WriteBody writes the job's result, byte for byte what it would have deflated
  /// itself, waiting for it when needed (or deflating it there when no worker has started
  /// it) and raising what the worker raised. None when writing will not deflate. Only the
  /// content bytes go to the job; the stream itself is not touched off the calling thread.
  std::shared_ptr<TDeflateJob> DeflateAhead();
  /// No job handed out, or it has finished: writing will not wait.
  bool DeflateReady() const;
  /// False for streams whose content is only complete once WriteBody runs.
  virtual bool CanDeflateAhead() const { return true; }
  /// Content written as it is, never encrypted (cross-reference and object streams).
  bool DoNotEncrypt() const { return FDoNotEncrypt; }
  void SetDoNotEncrypt(bool Value) { FDoNotEncrypt = Value; }
  /// Entries written after the own ones (not owned): the cross-reference stream uses it.
  void SetSecondaryAttributes(TPdfDictionary* Value) { FSecondaryAttributes = Value; }
  /// The stream holds content memory now, and a writer for it (none once written or
  /// parked, until Writer() is called again).
  bool HoldsContentMemory() const { return FMemory != nullptr; }
  bool HasWriter() const { return FWriter != nullptr; }

 protected:
  TPdfDocumentBase* FDoc;
  std::unique_ptr<TPdfDictionary> FAttributes;
  /// The rest of writing once the content is final (deflated already when the filter is
  /// FlateDecode): /Length, /Filter, the dictionary, encryption (in place), the bytes;
  /// then the content memory goes.
  void WriteDeflated(TPdfWrite& W, char* content, int32_t len);

 private:
  /// Entries written after the own ones (not owned): the cross-reference stream uses it.
  TPdfDictionary* FSecondaryAttributes = nullptr;
  bool FDoNotEncrypt = false;
  std::string FFilter;
  /// None once the stream is written, until Writer() is called again.
  mutable std::unique_ptr<TMemoryStream> FMemory;
  mutable std::unique_ptr<TPdfWrite> FWriter;
  /// The content handed to a worker by DeflateAhead or ParkDeflated, until written; with
  /// fDeflateKeepsContent (ParkDeflated) the content can still be taken back.
  mutable std::shared_ptr<TDeflateJob> fDeflateJob;
  mutable bool fDeflateKeepsContent = false;

  void Reopen() const;
  /// The content of a parked job back into FMemory; the job goes.
  void TakeContentBack() const;
};

/// Base of images, forms and object streams.
class TPdfXObject : public TPdfStream {
 public:
  using TPdfStream::TPdfStream;
  static TPdfXObject* Create(TPdfDocumentBase* ADoc);
};

class TPdfOptionalContentGroup : public TPdfDictionary {
 public:
  using TPdfDictionary::TPdfDictionary;
};

/// What arrays, dictionaries and streams resolve placeholders with; the cross-reference
/// table is the only implementation.
class TPdfObjectMgr {
 public:
  virtual ~TPdfObjectMgr() = default;
  /// Numbers a direct object and takes it over; raises "AddObject" otherwise.
  virtual void AddObject(std::unique_ptr<TPdfObject> AObject) = 0;
  virtual TPdfObject* GetObject(int32_t ObjectID) const = 0;
  /// AddObject, giving the object back typed.
  template <class T>
  T* Register(std::unique_ptr<T> AObject) {
    T* p = AObject.get();
    AddObject(std::move(AObject));
    return p;
  }
};

}  // namespace quillet
