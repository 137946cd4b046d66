// A bare document for the object layer and helpers that capture what a writer produces.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pdf/objects/pdfdocumentbase.h"
#include "pdf/objects/pdfobjects.h"
#include "pdf/objects/pdfxref.h"
#include "pdf/security/pdfencryption.h"
#include "platform/io/streams.h"

namespace quillet::test {

struct TBareDoc : TPdfDocumentBase {
  TBareDoc() { FXref = std::make_unique<TPdfXref>(); }
};

// Everything `body` writes through a fresh writer of `doc`.
inline std::string Written(TPdfDocumentBase& doc, const std::function<void(TPdfWrite&)>& body) {
  TMemoryStream out;
  TPdfWrite w(&doc, &out);
  body(w);
  w.Save();
  return out.DataString();
}

inline std::string Written(const std::function<void(TPdfWrite&)>& body) {
  TBareDoc doc;
  return Written(doc, body);
}

// Body (direct) or reference (indirect) of an object as it is written where used.
inline std::string WrittenObject(TPdfDocumentBase& doc, TPdfObject& obj) {
  return Written(doc, [&](TPdfWrite& w) { obj.WriteTo(w); });
}

// A reversible stand-in for a real cipher: each byte is XORed with the low byte of the
// current object number plus its position, so that the tests see which bytes went
// through it and with which object.
class TXorEncryption : public TPdfCipher {
 public:
  void EncryptBuffer(int32_t ObjectNumber, int32_t, const uint8_t* BufIn, uint8_t* BufOut,
                     int32_t Count) override {
    ++calls;
    for (int32_t i = 0; i < Count; ++i)
      BufOut[i] = static_cast<uint8_t>(BufIn[i] ^ (ObjectNumber + i + 1));
  }
  static std::string Apply(std::string s, int objectNumber) {
    for (size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<char>(s[i] ^ static_cast<char>(objectNumber + i + 1));
    return s;
  }
  int calls = 0;
};

}  // namespace quillet::test
