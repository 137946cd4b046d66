// Embedded font programs, kept for the process: the letters of a merge embed the same few
// subsets of the same faces again and again, and subsetting and deflating them is most of
// what embedding a font costs. A program is made once for a face and a set of characters
// and glyphs, deflated once for each level, and shared by every document (on any thread)
// that embeds it; what each document writes stays byte for byte what it wrote alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pdf/objects/pdfobjects.h"

namespace quillet {

class TFontHandle;
class TPdfDocumentBase;

/// A font program as embedded: a subset (with the glyph ids it keeps) or a whole face.
class TPdfFontProgram {
 public:
  TPdfFontProgram(std::string ABytes, std::vector<uint16_t> AKept);
  TPdfFontProgram(const TPdfFontProgram&) = delete;
  TPdfFontProgram& operator=(const TPdfFontProgram&) = delete;

  const std::string& Bytes() const { return fBytes; }
  /// The glyph ids a subset holds, ascending; empty for a whole face.
  const std::vector<uint16_t>& Kept() const { return fKept; }
  /// The bytes as a FlateDecode stream of ADoc holds them (zlib framing, the document's
  /// level): deflated on the first call for a level, then kept. Thread-safe.
  const std::string& Deflated(TPdfDocumentBase* ADoc) const;

 private:
  std::string fBytes;
  std::vector<uint16_t> fKept;
  mutable std::mutex fMutex;
  mutable std::map<int32_t, std::string> fDeflated;  // by level; nodes do not move
};

/// What a program is made from: the face's opened file (TFontHandle::FileId) and, for a
/// subset, the characters and glyph ids kept.
struct TPdfFontProgramKey {
  uint64_t FileId = 0;
  bool Whole = false;
  std::vector<uint16_t> Unicodes;
  std::vector<uint16_t> Glyphs;
  bool operator==(const TPdfFontProgramKey&) const = default;
};

/// The program of AKey, from the process's cache, or made by AMake now (and kept while
/// the cache has room). AMake returns null when the program cannot be made (a face that
/// cannot be subset, a file that cannot be read); that answer is kept too. An exception
/// from AMake goes to the caller, and nothing is kept.
std::shared_ptr<const TPdfFontProgram> CachedFontProgram(
    const TPdfFontProgramKey& AKey, const std::function<std::shared_ptr<TPdfFontProgram>()>& AMake);

/// Forgets every kept program (documents that hold one keep theirs).
void ClearFontPrograms();

/// A FontFile2 stream whose content is a shared program, written from the program's
/// deflated bytes (or its bytes, uncompressed) without copying or deflating them again.
/// Nothing else is written into it.
class TPdfFontFileStream : public TPdfStream {
 public:
  TPdfFontFileStream(TPdfDocumentBase* ADoc, std::shared_ptr<const TPdfFontProgram> AProgram);
  /// A new stream registered in the document's table, which owns it.
  static TPdfFontFileStream* Create(TPdfDocumentBase* ADoc,
                                    std::shared_ptr<const TPdfFontProgram> AProgram);
  void WriteBody(TPdfWrite& W) override;
  /// Its deflated bytes are at hand: no worker needs to deflate them.
  bool CanDeflateAhead() const override { return false; }

 private:
  std::shared_ptr<const TPdfFontProgram> fProgram;
};

}  // namespace quillet
