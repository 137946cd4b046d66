// The security handler as the serializer and the document see it: something that
// encrypts a buffer with the key of the object being written, attached to one document.
#pragma once

#include <cstdint>

namespace quillet {

class TPdfDocument;

class TPdfEncryption {
 public:
  virtual ~TPdfEncryption() = default;
  // Encrypts Count bytes from BufIn into BufOut (which may be BufIn) with the key of the
  // attached document's current object (fCurrentObjectNumber, fCurrentGenerationNumber).
  virtual void EncryptBuffer(const uint8_t* BufIn, uint8_t* BufOut, int32_t Count) = 0;
  // Called by every NewDoc once the file identifier exists; the base stores the document.
  virtual void AttachDocument(TPdfDocument* aDoc) { fDoc = aDoc; }

 protected:
  TPdfDocument* fDoc = nullptr;
};

}  // namespace quillet
