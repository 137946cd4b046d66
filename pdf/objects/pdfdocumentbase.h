// What the object layer needs of the document that its output belongs to: the code page
// of byte strings, the compression of new streams, the cross-reference table that numbers
// indirect objects and the cipher that encrypts strings and streams (the writer tells it
// which object it writes). TPdfDocument derives from it.
#pragma once

#include <cstdint>
#include <memory>

namespace quillet {

class TDeflater;
class TPdfCipher;
class TPdfXref;

enum TPdfCompressionMethod { cmNone, cmFlateDecode };

class TPdfDocumentBase {
 public:
  TPdfDocumentBase();
  virtual ~TPdfDocumentBase();
  TPdfDocumentBase(const TPdfDocumentBase&) = delete;
  TPdfDocumentBase& operator=(const TPdfDocumentBase&) = delete;

  uint32_t CodePage() const { return FCodePage; }
  TPdfCompressionMethod CompressionMethod() const { return FCompressionMethod; }
  void SetCompressionMethod(TPdfCompressionMethod Value) { FCompressionMethod = Value; }
  /// The deflate level of FlateDecode streams (content, fonts, images, object streams), from
  /// 1 (the default, fastest) to 12 (smallest, slowest); another value raises
  /// EPdfInvalidValue. A stream is deflated at the level in force when it is deflated: with
  /// one compression thread a finished page is deflated at the next AddPage, with more as
  /// soon as it is handed to the workers, so set the level before the first page. Each
  /// thread that deflates keeps a compressor for each level it was asked for: about 200 KB
  /// at level 1, 650 KB at levels 2 to 9 and 9 MB at levels 10 to 12.
  int32_t CompressionLevel() const { return fCompressionLevel; }
  void SetCompressionLevel(int32_t Value);
  /// The table of the current object graph (none before the first NewDoc).
  TPdfXref* Xref() const { return FXref.get(); }
  /// What encrypts the output, or none for an unencrypted document (not owned: the
  /// document that owns its security handler sets it).
  TPdfCipher* Cipher() const { return fCipher; }
  void SetCipher(TPdfCipher* Value) { fCipher = Value; }
  /// The deflate state every compressed stream of the document is written with: the
  /// calling thread's for the document's level (ThreadDeflater), so that neither each
  /// stream nor each document sets a compressor up again.
  TDeflater& Deflater();

 protected:
  /// The cross-reference table owns every indirect object of the document.
  std::unique_ptr<TPdfXref> FXref;
  TPdfCompressionMethod FCompressionMethod = cmFlateDecode;
  uint32_t FCodePage = 1252;
  int32_t fCompressionLevel;
  TPdfCipher* fCipher = nullptr;
};

}  // namespace quillet
