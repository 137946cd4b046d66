/*
 * Assembles a binary ICC profile in memory, high byte first, and hands out one shared copy. The
 * tag functions each return the finished bytes of one tag, Build lays them out behind the header
 * and the tag table, and IccDisplayProfile keeps the result. Tag offsets and the total size follow
 * from the lengths of the tag data, so a changed text can trip the size assertion at the end of
 * Build.
 */
#include "pdf/document/pdficc_private.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/exceptions.h"

namespace quillet {

namespace {

class TBytes {
 public:
  void U32(uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
  }
  void U16(uint16_t v) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
  }
  void Sig(const char* t) { s.append(t, 4); }
  void S15Fixed16(double v) {
    // Rounds to the nearest 1/65536; the step through int32_t keeps the two's complement bits of a
    // negative value. 0.9642 becomes 63190, written as 00 00 F6 D6.
    U32(static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536))));
  }
  void Zeros(size_t n) { s.append(n, '\0'); }
  // The outer remainder keeps an aligned string as it is: 49 bytes get 3 zeros, 52 get none.
  void Pad4() { Zeros((4 - s.size() % 4) % 4); }
  std::string s;
};

std::string TextTag(const char* text) {
  TBytes b;
  b.Sig("text");
  b.Zeros(4);
  b.s += text;
  b.s.push_back('\0');
  return b.s;
}

std::string DescTag(const char* text) {
  TBytes b;
  b.Sig("desc");
  b.Zeros(4);
  const std::string ascii = text;
  // The count includes the closing zero: 16 characters are announced as 17.
  b.U32(static_cast<uint32_t>(ascii.size() + 1));
  b.s += ascii;
  b.s.push_back('\0');
  b.U32(0);             // Unicode language code
  b.U32(0);             // Unicode count
  b.U16(0);             // ScriptCode code
  b.s.push_back('\0');  // ScriptCode count
  b.Zeros(67);          // ScriptCode description
  return b.s;
}

std::string XyzTag(double x, double y, double z) {
  TBytes b;
  b.Sig("XYZ ");
  b.Zeros(4);
  b.S15Fixed16(x);
  b.S15Fixed16(y);
  b.S15Fixed16(z);
  return b.s;
}

std::string GammaTag() {
  TBytes b;
  b.Sig("curv");
  b.Zeros(4);
  // A count of 1 makes the curve a single gamma value instead of a table of samples.
  b.U32(1);
  b.U16(563);  // u8Fixed8: 2.19921875
  return b.s;
}

std::string Build() {
  struct TTag {
    const char* sig;
    std::string data;
  };
  const std::vector<TTag> tags = {
      {"cprt", TextTag("Public domain colour profile by quillet.")},
      {"desc", DescTag("Adobe RGB (1998)")},
      {"wtpt", XyzTag(0.95045, 1.0, 1.08905)},  // D65 media white
      {"bkpt", XyzTag(0, 0, 0)},
      {"rXYZ", XyzTag(0.60974, 0.31111, 0.01947)},  // primaries adapted to D50
      {"gXYZ", XyzTag(0.20528, 0.62567, 0.06087)},
      {"bXYZ", XyzTag(0.14919, 0.06322, 0.74457)},
      {"rTRC", GammaTag()},
      {"gTRC", GammaTag()},
      {"bTRC", GammaTag()},
  };
  TBytes data;
  std::vector<uint32_t> offsets;
  // Header, tag count and 12 bytes per table entry: ten tags put the first data at 252.
  const uint32_t dataStart = 128 + 4 + 12 * static_cast<uint32_t>(tags.size());
  for (const auto& t : tags) {
    // Taken before the data is appended: cprt starts at 252 and its 49 bytes are padded to 52, so
    // desc starts at 304.
    offsets.push_back(dataStart + static_cast<uint32_t>(data.s.size()));
    data.s += t.data;
    data.Pad4();
  }
  const uint32_t size = dataStart + static_cast<uint32_t>(data.s.size());

  TBytes p;
  p.U32(size);
  p.U32(0);           // preferred CMM
  p.U32(0x02100000);  // version 2.1
  p.Sig("mntr");
  p.Sig("RGB ");
  p.Sig("XYZ ");
  for (const uint16_t v : {1998, 12, 31, 0, 0, 0}) p.U16(v);
  p.Sig("acsp");
  p.U32(0);              // platform
  p.U32(0);              // flags
  p.U32(0);              // manufacturer
  p.U32(0);              // model
  p.Zeros(8);            // attributes
  p.U32(0);              // perceptual intent
  p.S15Fixed16(0.9642);  // D50 connection-space illuminant
  p.S15Fixed16(1.0);
  p.S15Fixed16(0.8249);
  p.U32(0);  // creator
  // Fills the header up to the 128 bytes that dataStart counts on.
  p.Zeros(44);
  p.U32(static_cast<uint32_t>(tags.size()));
  for (size_t i = 0; i < tags.size(); ++i) {
    p.Sig(tags[i].sig);
    p.U32(offsets[i]);
    // The length without padding, 49 for cprt.
    p.U32(static_cast<uint32_t>(tags[i].data.size()));
  }
  p.s += data.s;
  QUILLET_ASSERT(p.s.size() == 560 && size == 560);
  return p.s;
}

}  // namespace

const std::string& IccDisplayProfile() {
  // Built on the first call, once even when threads race for it; the reference stays valid until
  // the program exits.
  static const std::string profile = Build();
  return profile;
}

}  // namespace quillet
