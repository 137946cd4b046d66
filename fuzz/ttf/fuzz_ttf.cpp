// Feeds arbitrary bytes to the font table readers. Input layout: one flag byte (bit 0:
// fixed-pitch face), four big-endian 16-bit lengths for the cmap, head, hhea and hmtx
// tables, those tables one after the other (cut short when the input ends), and the
// rest as the name table. Checks that the map comes out ascending, without duplicates,
// one entry per code unit, and that lookups agree with it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/fonts/pdffonttruetype.h"
#include "pdf/fonts/pdfttf_private.h"

namespace {

using quillet::SwapWords;
using quillet::TPdfTTF;

std::vector<uint16_t> Take(std::string_view& rest, size_t length, bool& present) {
  const std::string_view table = rest.substr(0, length);
  rest.remove_prefix(table.size());
  present = !table.empty();
  return present ? SwapWords(table) : std::vector<uint16_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const bool fixed = (data[0] & 1) != 0;
  size_t lengths[4];
  for (int i = 0; i < 4; ++i)
    lengths[i] = static_cast<size_t>(data[1 + 2 * i] << 8 | data[2 + 2 * i]);
  rest.remove_prefix(9);
  bool present[4];
  std::vector<uint16_t> tables[4];
  for (int i = 0; i < 4; ++i) tables[i] = Take(rest, lengths[i], present[i]);

  const TPdfTTF ttf(tables[0], tables[1], tables[2], tables[3], fixed);
  const std::vector<uint16_t>& chars = ttf.Chars().Values;
  if (chars.size() != ttf.Entries().size()) __builtin_trap();
  for (size_t i = 1; i < chars.size(); ++i)
    if (chars[i - 1] >= chars[i]) __builtin_trap();
  for (size_t i = 0; i < chars.size(); i += 1 + chars.size() / 64)
    if (ttf.Chars().IndexOf(chars[i]) != static_cast<int32_t>(i)) __builtin_trap();
  if (!ttf.Entries().empty() && !(present[1] && present[2] && present[3])) __builtin_trap();

  std::u16string name;
  const std::vector<uint16_t> nameWords = SwapWords(rest);
  if (quillet::TtfPostScriptName(nameWords, rest.size(), name) && name.size() * 2 > rest.size())
    __builtin_trap();
  return 0;
}
