// Helpers for the document tests: an encryption that does nothing (saving and reading
// back: tests/support/pdftestutil.h).
#pragma once

#include <string>

#include "pdf/document/pdfdocument.h"
#include "pdf/security/pdfencryption.h"
#include "platform/io/streams.h"
#include "tests/support/pdftestutil.h"

namespace quillet::test {

// An encryption object that does nothing, to switch the encrypted paths on.
class TNullEncryption : public TPdfEncryption {
 public:
  void EncryptBuffer(int32_t, int32_t, const uint8_t* BufIn, uint8_t* BufOut,
                     int32_t Count) override {
    for (int32_t i = 0; i < Count; ++i) BufOut[i] = BufIn[i];
  }
  TPdfDictionary* AttachDocument(const TPdfEncryptionTarget& ATarget) override {
    ++attached;
    return TPdfEncryption::AttachDocument(ATarget);
  }
  int attached = 0;
};

}  // namespace quillet::test
