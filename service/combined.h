// Letters one after the other in one document, an outline entry each, written page by
// page to a stream as they are made (finished pages compacted), so that memory stays
// flat however many letters there are.
#pragma once

#include <nettle/md5.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/letter.h"

namespace quillet {

/// The file identifier of a combined document covers every record's values: hashed as
/// they come, since together they may be far larger than memory should hold.
class TCombinedSeed {
 public:
  explicit TCombinedSeed(const std::string& seed);
  void Add(const TRecord& record);
  std::array<uint8_t, 16> Digest();

 private:
  md5_ctx md5_;
};

class TCombinedLetters {
 public:
  /// `out` receives the document; it must outlive the writer.
  TCombinedLetters(const TLetterSettings& s, TStream* out);
  ~TCombinedLetters();
  /// Before the first letter, for reproducible output.
  void SetSeedDigest(const std::array<uint8_t, 16>& digest);
  /// Threads that deflate the pages' content beside the making of the next letters (1,
  /// the default: none); the file is the same for any number.
  void SetDeflateThreads(int32_t threads);
  /// The letter of the record (number from 1), its outline entry titled `title` (empty:
  /// "Letter N"). Raises what the layout raises.
  void Add(const TRecord& record, int64_t number, const std::string& title = "");
  /// What the last letter lacked, and the pictures it could not draw.
  const std::vector<std::string>& Misses() const;
  const std::vector<std::string>& Pictures() const;
  /// Ends the document.
  void Finish();

 private:
  const TLetterSettings& s_;
  TStream* out_;
  std::unique_ptr<TKXPDFDocument> doc_;
  bool started_ = false;
  /// What the styled layout reports of the last letter.
  std::vector<std::string> styledMisses_;
  std::vector<std::string> styledPictures_;
};

}  // namespace quillet
