// A text handed to a reader in pieces of a fixed size, as a pipe may give it: for fuzz
// targets that check a streamed reading against a whole one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/io/streams.h"

namespace quillet::fuzz {

class TPieces : public TStream {
 public:
  TPieces(std::string_view text, size_t piece) : text_(text), piece_(piece) {}
  size_t Read(void* buffer, size_t count) override {
    const size_t n = std::min({count, piece_, text_.size() - pos_});
    if (n) std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t Write(const void*, size_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }

 private:
  std::string_view text_;
  size_t piece_;
  size_t pos_ = 0;
};

}  // namespace quillet::fuzz
