// A ZIP archive written in memory, its entries stored as they are: the letters are PDFs
// whose streams are compressed already.
#pragma once

#include <cstdint>
#include <string>

namespace quillet {

class TZipWriter {
 public:
  /// Adds an entry; raises Exception when the archive would pass the 4 GiB of a ZIP
  /// without its 64-bit extension, or 65535 entries.
  void Add(const std::string& name, const std::string& bytes);
  /// The archive with its central directory; the writer is empty afterwards.
  std::string Finish();

 private:
  std::string data_;
  std::string directory_;
  uint32_t count_ = 0;
};

}  // namespace quillet
