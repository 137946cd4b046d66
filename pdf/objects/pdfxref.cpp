/*
 * Numbers the objects of a PDF, records where each one ends up and writes the closing part of the
 * file. An object enters the table through AddObject and has no offset until it is written or
 * packed into an object stream. The compressed layout needs an order of calls: ToCrossReference
 * packs the unwritten dictionaries, SetXrefAddress gives the final position, and WriteTrailer then
 * turns the table into binary rows. Without ToCrossReference, WriteTrailer writes the plain
 * trailer dictionary, and the table has to come from WriteXrefTable.
 */
#include "pdf/objects/pdfxref.h"

#include "pdf/objects/pdfdocumentbase.h"
#include "platform/base/exceptions.h"

namespace quillet {

// ---- TPdfXrefEntry ----

static_assert(sizeof(TPdfXrefEntry) <= 16, "an entry per object of a long document");

// The free marker shares the index field, so an entry needs no extra flag and stays within 16
// bytes.
TPdfXrefEntry::TPdfXrefEntry(std::unique_ptr<TPdfObject> AValue)
    : FObjectStreamIndex(AValue ? -1 : kFree), FValue(std::move(AValue)) {}

void TPdfXrefEntry::SaveToPdfWrite(TPdfWrite& W) const {
  W.Add(FByteOffset, 10).Add(GenerationNumber(), 5).Add(EntryType()).Add(" \n");
}

// ---- TPdfXref ----

TPdfXref::TPdfXref() { FXrefEntries.emplace_back(nullptr); }

void TPdfXref::AddObject(std::unique_ptr<TPdfObject> AObject) {
  if (!AObject || AObject->ObjectType() != otDirectObject) {
    // An indirect object is already owned by a table: never take it over twice.
    if (AObject && AObject->ObjectType() == otIndirectObject) AObject.release();
    throw EPdfInvalidOperation("AddObject");
  }
  TPdfObject* obj = AObject.get();
  FXrefEntries.emplace_back(std::move(AObject));
  // Slot 0 holds the free entry made by the constructor, so the first object added gets number 1.
  obj->SetObjectNumber(ItemCount() - 1);
}

TPdfObject* TPdfXref::GetObject(int32_t ObjectID) const {
  if (ObjectID < 0 || ObjectID >= ItemCount()) return nullptr;
  return FXrefEntries[static_cast<size_t>(ObjectID)].FValue.get();
}

void TPdfXref::ReleaseWritten(int32_t ObjectID) {
  if (ObjectID <= 0 || ObjectID >= ItemCount()) return;
  TPdfXrefEntry& e = FXrefEntries[static_cast<size_t>(ObjectID)];
  // An offset of -1 means not written yet, and such an object is kept. A packed one counts as
  // written, because kInObjectStream is positive.
  if (e.FByteOffset > 0) e.FValue.reset();
}

void TPdfXref::WriteXrefTable(TPdfWrite& W) const {
  W.Add("xref\n0 ").Add(ItemCount()).Add('\n');
  for (const auto& e : FXrefEntries) e.SaveToPdfWrite(W);
}

// ---- TPdfObjectStream ----

TPdfObjectStream::TPdfObjectStream(TPdfDocumentBase* aDoc)
    : TPdfXObject(aDoc, false), fAddingMemory(std::make_unique<TMemoryStream>()) {
  FAttributes->AddItem("Type", "ObjStm");
  fAddingStream = std::make_unique<TPdfWrite>(aDoc, fAddingMemory.get());
}

TPdfObjectStream::~TPdfObjectStream() = default;

TPdfObjectStream* TPdfObjectStream::Create(TPdfDocumentBase* aDoc) {
  return aDoc->Xref()->Register(std::make_unique<TPdfObjectStream>(aDoc));
}

int32_t TPdfObjectStream::AddObject(TPdfObject* Value) {
  const int32_t index = fObjectCount++;
  if (fObject.size() == fObject.capacity()) fObject.reserve(fObject.size() + 16);
  // The position is taken before the body is written, so offsets count from the first body. The
  // body is serialised at once: later changes to Value do not reach the stream.
  fObject.emplace_back(Value->ObjectNumber(), fAddingStream->Position());
  Value->WriteBody(*fAddingStream);
  return index;
}

void TPdfObjectStream::WriteBody(TPdfWrite& W) {
  FAttributes->AddItem("N", fObjectCount);
  TPdfWrite& w = Writer();
  // Objects 7 and 9 with bodies at 0 and 40 give the pairs 7 0 and 9 40. First is the length of
  // this header, so it must be read before the bodies are appended.
  for (const auto& [number, offset] : fObject) w.AddWithSpace(number).AddWithSpace(offset);
  FAttributes->AddItem("First", w.Position());
  w.Add(fAddingStream->ToPDFString());
  TPdfStream::WriteBody(W);
}

// ---- TPdfTrailer ----

TPdfTrailer::TPdfTrailer(TPdfObjectMgr* AObjectMgr)
    : FAttributes(std::make_unique<TPdfDictionary>(AObjectMgr)) {
  FAttributes->AddItem("Size", 0);
}

void TPdfTrailer::ToCrossReference(TPdfDocumentBase* Doc) {
  FXRef = Doc->Xref();
  FCrossReference = TPdfStream::Create(Doc);
  FCrossReference->SetSecondaryAttributes(FAttributes.get());
  FAttributes->AddItem("Type", "XRef");
  FCrossReference->SetDoNotEncrypt(true);
  if (Doc->Cipher()) return;
  FObjectStream = TPdfObjectStream::Create(Doc);
  FObjectStream->SetDoNotEncrypt(true);
  for (int32_t i = 1; i < FXRef->ItemCount(); ++i) {
    TPdfXrefEntry* e = FXRef->Items(i);
    // Objects with a real offset are already in the file and stay there. A released entry has no
    // value, so the cast gives null and skips it.
    if (e->ByteOffset() <= 0 && dynamic_cast<TPdfDictionary*>(e->Value())) {
      e->SetByteOffset(kInObjectStream);
      e->SetObjectStreamIndex(FObjectStream->AddObject(e->Value()));
    }
  }
}

void TPdfTrailer::WriteTrailer(TPdfWrite& W) {
  if (!FCrossReference) {
    W.Add("trailer\n");
    FAttributes->WriteTo(W);
  } else {
    // The limits leave room below what a field can hold: 2 bytes reach 65535 and 3 reach 16777215.
    // An address of 70000 takes 3 bytes.
    const int w2 = FXrefAddress < 60000 ? 2 : FXrefAddress < 13421772 ? 3 : 4;
    const int32_t packed = FObjectStream ? FObjectStream->ObjectCount() : 0;
    // The last field must hold the highest index, one less than the count: 300 packed objects need
    // index 299 and so 2 bytes.
    const int w3 = packed < 255 ? 1 : packed < 65535 ? 2 : 3;
    FAttributes->AddItem("W",
                         std::make_unique<TPdfArray>(nullptr, std::vector<int32_t>{1, w2, w3}));
    // The cross-reference stream has a row for itself, so its own entry needs the offset before
    // the rows are made.
    FXRef->Items(FCrossReference->ObjectNumber())->SetByteOffset(FXrefAddress);
    TPdfWrite& bin = FCrossReference->Writer();
    bin.AddIntegerBin(0, 1).AddIntegerBin(0, w2).AddIntegerBin(-1, w3);
    for (int32_t i = 1; i < FXRef->ItemCount(); ++i) {
      const TPdfXrefEntry* e = FXRef->Items(i);
      if (e->ObjectStreamIndex() < 0) {
        bin.AddIntegerBin(1, 1)
            .AddIntegerBin(e->ByteOffset(), w2)
            .AddIntegerBin(e->GenerationNumber(), w3);
      } else {
        QUILLET_ASSERT(FObjectStream);
        bin.AddIntegerBin(2, 1)
            .AddIntegerBin(FObjectStream->ObjectNumber(), w2)
            .AddIntegerBin(e->ObjectStreamIndex(), w3);
      }
    }
    FCrossReference->WriteValueTo(W);
  }
  W.Add("\nstartxref\n").Add(FXrefAddress).Add("\n%%EOF\n");
}

}  // namespace quillet
