#include "platform/fonts/ttfsubset_private.h"

#include <algorithm>
#include <cstring>

#include "platform/base/exceptions.h"
#include "platform/fonts/sfnt_private.h"

namespace quillet::ttfsubset {

namespace {

using sfnt::Be16;
using sfnt::Be32;
using sfnt::Put16;
using sfnt::Put32;

constexpr uint32_t Tag(const char (&t)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 | static_cast<uint8_t>(t[3]);
}

// Composite glyphs nest a few levels at most; deeper chains are taken for damage.
constexpr int kMaxComponentDepth = 16;

[[noreturn]] void Damaged(const std::string& what) {
  throw EFontSubsetError("CreateFontPackage: the font cannot be subset (" + what + ")");
}

// A table of the face: a view into the data, checked to lie inside it.
struct TTable {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  bool present = false;
};

class TFace {
 public:
  TFace(const uint8_t* data, size_t size, unsigned faceIndex) : data_(data), size_(size) {
    if (!data || size < 12) Damaged("no font data");
    size_t dir = 0;
    if (std::memcmp(data, "ttcf", 4) == 0) {
      const uint64_t count = Be32(data + 8);
      if (faceIndex >= count || 12 + 4 * static_cast<uint64_t>(faceIndex) + 4 > size)
        Damaged("no face " + std::to_string(faceIndex) + " in the collection");
      dir = Be32(data + 12 + 4 * faceIndex);
    } else if (faceIndex != 0) {
      Damaged("no face " + std::to_string(faceIndex) + " in a single font");
    }
    if (static_cast<uint64_t>(dir) + 12 > size) Damaged("table directory outside the file");
    version_ = Be32(data + dir);
    if (version_ != 0x00010000 && version_ != Tag("true")) return;  // no TrueType face
    numTables_ = Be16(data + dir + 4);
    if (static_cast<uint64_t>(dir) + 12 + 16 * static_cast<uint64_t>(numTables_) > size)
      Damaged("table directory outside the file");
    records_ = data + dir + 12;
  }

  uint32_t Version() const { return version_; }

  TTable Find(uint32_t tag) const {
    for (uint32_t i = 0; i < numTables_; ++i) {
      const uint8_t* rec = records_ + 16 * i;
      if (Be32(rec) != tag) continue;
      const uint64_t offset = Be32(rec + 8), length = Be32(rec + 12);
      if (offset + length > size_) Damaged("table " + TagText(tag) + " outside the file");
      return {data_ + offset, static_cast<uint32_t>(length), true};
    }
    return {};
  }

  bool Has(uint32_t tag) const {
    for (uint32_t i = 0; i < numTables_; ++i)
      if (Be32(records_ + 16 * i) == tag) return true;
    return false;
  }

  static std::string TagText(uint32_t tag) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(tag >> (24 - 8 * i));
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  uint32_t version_ = 0, numTables_ = 0;
  const uint8_t* records_ = nullptr;
};

// Looks characters up in one cmap subtable (formats 0, 4, 6 and 12).
class TCmap {
 public:
  // Picks the Unicode subtable (full repertoire first), else the Windows symbol one.
  // False when the face has none of a format read here.
  bool Choose(const TTable& cmap) {
    if (!cmap.present || cmap.length < 4) return false;
    const uint32_t count = Be16(cmap.data + 2);
    if (4 + 8 * static_cast<uint64_t>(count) > cmap.length) Damaged("cmap directory");
    int best = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* r = cmap.data + 4 + 8 * i;
      const uint32_t platform = Be16(r), encoding = Be16(r + 2), offset = Be32(r + 4);
      if (static_cast<uint64_t>(offset) + 4 > cmap.length) Damaged("cmap subtable offset");
      const uint32_t format = Be16(cmap.data + offset);
      if (format != 0 && format != 4 && format != 6 && format != 12) continue;
      int rank = 0;
      if ((platform == 3 && encoding == 10) || (platform == 0 && (encoding == 4 || encoding == 6)))
        rank = 4;
      else if ((platform == 3 && encoding == 1) || platform == 0)
        rank = 3;
      else if (platform == 3 && encoding == 0)
        rank = 2;
      if (rank > best) {
        best = rank;
        symbol_ = rank == 2;
        table_ = cmap.data + offset;
        avail_ = cmap.length - offset;
      }
    }
    if (!table_) return false;
    format_ = Be16(table_);
    const uint64_t length = format_ == 12 ? (avail_ >= 8 ? Be32(table_ + 4) : 0) : Be16(table_ + 2);
    if (length < (format_ == 12 ? 16u : 6u) || length > avail_) Damaged("cmap subtable length");
    length_ = static_cast<uint32_t>(length);
    return true;
  }

  bool Symbol() const { return symbol_; }

  uint32_t Glyph(uint32_t c) const {
    const uint32_t g = Lookup(c);
    // Symbol faces put their characters at 0xF000 + the byte.
    if (g == 0 && symbol_ && c < 0x100) return Lookup(0xF000 + c);
    return g;
  }

 private:
  uint32_t Lookup(uint32_t c) const {
    const uint8_t* t = table_;
    switch (format_) {
      case 0:
        if (length_ < 6 + 256) Damaged("cmap format 0");
        return c < 256 ? t[6 + c] : 0;
      case 6: {
        if (length_ < 10) Damaged("cmap format 6");
        const uint32_t first = Be16(t + 6), count = Be16(t + 8);
        if (10 + 2 * static_cast<uint64_t>(count) > length_) Damaged("cmap format 6");
        return c >= first && c - first < count ? Be16(t + 10 + 2 * (c - first)) : 0;
      }
      case 4: {
        if (length_ < 14) Damaged("cmap format 4");
        const uint32_t segments = Be16(t + 6) / 2;
        const uint64_t ends = 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                       ranges = deltas + 2 * segments;
        if (ranges + 2 * segments > length_) Damaged("cmap format 4 segments");
        for (uint32_t i = 0; i < segments; ++i) {
          if (c > Be16(t + ends + 2 * i)) continue;
          const uint32_t start = Be16(t + starts + 2 * i);
          if (c < start) return 0;
          const uint32_t delta = Be16(t + deltas + 2 * i);
          const uint64_t rangeAt = ranges + 2 * i, range = Be16(t + rangeAt);
          if (range == 0) return (c + delta) & 0xFFFF;
          const uint64_t at = rangeAt + range + 2 * (c - start);
          if (at + 2 > length_) return 0;  // the face itself maps the character nowhere
          const uint32_t g = Be16(t + at);
          return g == 0 ? 0 : (g + delta) & 0xFFFF;
        }
        return 0;
      }
      default: {  // 12
        const uint64_t groups = Be32(t + 12);
        if (16 + 12 * groups > length_) Damaged("cmap format 12 groups");
        for (uint64_t i = 0; i < groups; ++i) {
          const uint8_t* gr = t + 16 + 12 * i;
          const uint32_t start = Be32(gr), end = Be32(gr + 4);
          if (c >= start && c <= end) return Be32(gr + 8) + (c - start);
        }
        return 0;
      }
    }
  }

  const uint8_t* table_ = nullptr;
  uint32_t avail_ = 0, length_ = 0, format_ = 0;
  bool symbol_ = false;
};

// The glyph data of the face, through loca, checked once.
class TGlyphs {
 public:
  TGlyphs(const TTable& glyf, const TTable& loca, uint32_t count, bool longOffsets)
      : glyf_(glyf), offsets_(count + 1) {
    const uint64_t need = static_cast<uint64_t>(count + 1) * (longOffsets ? 4 : 2);
    if (loca.length < need) Damaged("loca shorter than the glyph count");
    for (uint32_t i = 0; i <= count; ++i) {
      offsets_[i] = longOffsets ? Be32(loca.data + 4 * i) : 2 * Be16(loca.data + 2 * i);
      if (offsets_[i] > glyf.length) Damaged("loca offset past glyf");
      if (i > 0 && offsets_[i] < offsets_[i - 1]) Damaged("loca offsets not ascending");
    }
  }

  uint32_t Count() const { return static_cast<uint32_t>(offsets_.size() - 1); }
  const uint8_t* Data(uint32_t g) const { return glyf_.data + offsets_[g]; }
  uint32_t Length(uint32_t g) const { return offsets_[g + 1] - offsets_[g]; }

  // Marks glyph g and, for a composite, its components.
  void Keep(uint32_t g, std::vector<bool>& kept, int depth = 0) const {
    if (kept[g]) return;
    kept[g] = true;
    const uint32_t length = Length(g);
    if (length < 10) return;  // empty, or too short to have components
    const uint8_t* p = Data(g);
    if (static_cast<int16_t>(Be16(p)) >= 0) return;
    if (depth >= kMaxComponentDepth) Damaged("composite glyphs nested too deep");
    uint32_t at = 10;
    for (;;) {
      if (at + 4 > length) Damaged("composite glyph " + std::to_string(g) + " cut short");
      const uint32_t flags = Be16(p + at), component = Be16(p + at + 2);
      if (component >= Count())
        Damaged("composite glyph " + std::to_string(g) + " names a glyph the face lacks");
      Keep(component, kept, depth + 1);
      at += 4 + ((flags & 0x0001) ? 4 : 2);  // arguments: words or bytes
      if (flags & 0x0008)
        at += 2;  // one scale
      else if (flags & 0x0040)
        at += 4;  // x and y scales
      else if (flags & 0x0080)
        at += 8;                     // a 2x2 matrix
      if (!(flags & 0x0020)) break;  // no more components
    }
  }

 private:
  TTable glyf_;
  std::vector<uint32_t> offsets_;
};

// A cmap of one format 4 subtable, for the Unicode platform and Windows' Unicode
// encoding, mapping the characters kept (code and glyph, ascending by code, no code
// twice); empty when the map does not fit the format.
std::string UnicodeCmap(const std::vector<std::pair<uint32_t, uint32_t>>& map) {
  // Runs of consecutive codes on consecutive glyphs share a segment.
  struct TSegment {
    uint32_t start, end, glyph;
  };
  std::vector<TSegment> segments;
  for (const auto& [code, glyph] : map) {
    if (!segments.empty() && segments.back().end + 1 == code &&
        segments.back().glyph + (code - segments.back().start) == glyph)
      segments.back().end = code;
    else if (code < 0xFFFF)
      segments.push_back({code, code, glyph});
  }
  segments.push_back({0xFFFF, 0xFFFF, 0});  // the closing segment the format asks for
  const size_t n = segments.size(), length = 16 + 8 * n;
  if (length > 0xFFFF) return {};
  std::string out(4 + 2 * 8 + length, '\0');
  Put16(out, 2, 2);  // two encoding records, one subtable
  Put16(out, 4, 0);
  Put16(out, 6, 3);
  Put32(out, 8, 20);
  Put16(out, 12, 3);
  Put16(out, 14, 1);
  Put32(out, 16, 20);
  const size_t t = 20;
  Put16(out, t, 4);
  Put16(out, t + 2, static_cast<uint32_t>(length));
  uint32_t power = 1, log2 = 0;
  while (power * 2 <= n) power *= 2, ++log2;
  Put16(out, t + 6, static_cast<uint32_t>(2 * n));
  Put16(out, t + 8, 2 * power);
  Put16(out, t + 10, log2);
  Put16(out, t + 12, static_cast<uint32_t>(2 * n) - 2 * power);
  for (size_t i = 0; i < n; ++i) {
    const TSegment& seg = segments[i];
    Put16(out, t + 14 + 2 * i, seg.end);
    Put16(out, t + 16 + 2 * n + 2 * i, seg.start);
    Put16(out, t + 16 + 4 * n + 2 * i, (seg.glyph - seg.start) & 0xFFFF);  // idDelta
    // idRangeOffset stays 0: the delta alone gives the glyph.
  }
  return out;
}

// The horizontal metrics with those of the glyphs not kept set to 0: readers take the
// widths from the document, and the zeros cost next to nothing once compressed.
std::string KeptMetrics(const TTable& hmtx, const TTable& hhea, const std::vector<bool>& kept) {
  std::string out(reinterpret_cast<const char*>(hmtx.data), hmtx.length);
  const size_t metrics = hhea.length >= 36 ? Be16(hhea.data + 34) : 0;
  for (size_t g = 0; g < kept.size(); ++g) {
    const size_t at = g < metrics ? 4 * g : 4 * metrics + 2 * (g - metrics);
    const size_t width = g < metrics ? 4 : 2;
    if (!kept[g] && at + width <= out.size()) std::memset(out.data() + at, 0, width);
  }
  return out;
}

// The glyph names of the kept glyphs (version 2 of the table); the others are named
// ".notdef". A table of another version, or one that does not parse, loses its names
// (version 3), which readers do without.
std::string KeptNames(const TTable& post, const std::vector<bool>& kept) {
  std::string out(reinterpret_cast<const char*>(post.data), std::min<uint32_t>(post.length, 32));
  if (out.size() < 32) return {};
  const uint32_t count = post.length >= 34 ? Be16(post.data + 32) : 0;
  const uint64_t namesAt = 34 + 2 * static_cast<uint64_t>(count);
  if (Be32(post.data) == 0x00020000 && count == kept.size() && namesAt <= post.length) {
    // The names past the standard 258, in order.
    std::vector<std::pair<uint32_t, uint32_t>> names;  // where and how long
    for (uint64_t at = namesAt; at < post.length; at += 1 + post.data[at]) {
      if (at + 1 + post.data[at] > post.length) break;
      names.push_back({static_cast<uint32_t>(at + 1), post.data[at]});
    }
    std::string index(2 + 2 * static_cast<size_t>(count), '\0'), strings;
    Put16(index, 0, count);
    uint32_t next = 258;
    bool whole = true;
    for (uint32_t g = 0; g < count && whole; ++g) {
      const uint32_t name = Be16(post.data + 34 + 2 * g);
      if (!kept[g]) continue;
      if (name < 258) {
        Put16(index, 2 + 2 * g, name);
      } else if (name - 258 < names.size() && next < 0xFFFF) {
        const auto [at, length] = names[name - 258];
        strings += static_cast<char>(length);
        strings.append(reinterpret_cast<const char*>(post.data) + at, length);
        Put16(index, 2 + 2 * g, next++);
      } else {
        whole = false;
      }
    }
    if (whole) return out + index + strings;
  }
  Put32(out, 0, 0x00030000);
  return out;
}

// The name records a reader may show or match on (copyright, family, style, unique id,
// full name, version and PostScript name); the rest, license texts among them, stay in
// the face's own file. A table that does not parse goes over as it is.
std::string CoreNames(const TTable& name) {
  std::string whole(reinterpret_cast<const char*>(name.data), name.length);
  if (name.length < 6) return whole;
  const uint32_t count = Be16(name.data + 2), strings = Be16(name.data + 4);
  if (6 + 12 * static_cast<uint64_t>(count) > name.length || strings > name.length) return whole;
  std::string records, text;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = name.data + 6 + 12 * i;
    const uint32_t id = Be16(r + 6), length = Be16(r + 8), offset = Be16(r + 10);
    if (id > 6) continue;
    if (static_cast<uint64_t>(strings) + offset + length > name.length) return whole;
    std::string record(reinterpret_cast<const char*>(r), 12);
    Put16(record, 10, static_cast<uint32_t>(text.size()));
    text.append(reinterpret_cast<const char*>(name.data) + strings + offset, length);
    if (text.size() > 0xFFFF) return whole;
    records += record;
    ++kept;
  }
  std::string out(6, '\0');
  Put16(out, 2, kept);
  Put16(out, 4, static_cast<uint32_t>(6 + records.size()));
  return out + records + text;
}

// The tables a PDF reader draws with, copied as they are besides glyf, loca and head.
constexpr uint32_t kCopied[] = {Tag("OS/2"), Tag("cvt "), Tag("fpgm"),
                                Tag("hhea"), Tag("maxp"), Tag("prep")};

}  // namespace

bool Subset(const uint8_t* data, size_t size, unsigned faceIndex,
            const std::vector<uint16_t>& keepUnicodes, const std::vector<uint16_t>& keepGlyphs,
            std::string& out, std::vector<uint16_t>* kept) {
  out.clear();
  if (kept) kept->clear();
  const TFace face(data, size, faceIndex);
  if (face.Version() != 0x00010000 && face.Version() != Tag("true")) return false;
  if (face.Has(Tag("CFF ")) || face.Has(Tag("CFF2")) || !face.Has(Tag("glyf")) ||
      !face.Has(Tag("loca")))
    return false;
  TCmap cmap;
  if (!cmap.Choose(face.Find(Tag("cmap")))) return false;

  const TTable head = face.Find(Tag("head")), maxp = face.Find(Tag("maxp"));
  if (head.length < 54) Damaged("head");
  if (maxp.length < 6) Damaged("maxp");
  if (!face.Find(Tag("hhea")).present || !face.Find(Tag("hmtx")).present)
    Damaged("no horizontal metrics");
  const uint32_t count = Be16(maxp.data + 4);
  if (count == 0) Damaged("no glyphs");
  const TGlyphs glyphs(face.Find(Tag("glyf")), face.Find(Tag("loca")), count,
                       Be16(head.data + 50) != 0);

  // One face's tables do not overlap; records reusing the same bytes would make the
  // copies many times the file's size.
  uint64_t lengths = 0;
  for (const uint32_t tag :
       {Tag("cmap"), Tag("glyf"), Tag("head"), Tag("hmtx"), Tag("name"), Tag("post")})
    lengths += face.Find(tag).length;
  for (const uint32_t tag : kCopied) lengths += face.Find(tag).length;
  if (lengths > size) Damaged("tables overlap");

  std::vector<bool> keep(count, false);
  glyphs.Keep(0, keep);
  std::vector<std::pair<uint32_t, uint32_t>> map;  // the kept characters' glyphs
  for (const uint16_t u : keepUnicodes) {
    const uint32_t g = cmap.Glyph(u);
    if (g == 0 || g >= count) continue;
    glyphs.Keep(g, keep);
    map.push_back({u, g});
  }
  std::sort(map.begin(), map.end());
  map.erase(std::unique(map.begin(), map.end(),
                        [](const auto& a, const auto& b) { return a.first == b.first; }),
            map.end());
  for (const uint16_t g : keepGlyphs)
    if (g < count) glyphs.Keep(g, keep);

  // The new glyf: kept glyphs' bytes, each padded to an even length for a short loca.
  std::string glyf;
  std::vector<uint32_t> offsets(count + 1, 0);
  for (uint32_t g = 0; g < count; ++g) {
    offsets[g] = static_cast<uint32_t>(glyf.size());
    if (!keep[g]) continue;
    if (kept) kept->push_back(static_cast<uint16_t>(g));
    glyf.append(reinterpret_cast<const char*>(glyphs.Data(g)), glyphs.Length(g));
    glyf.append(glyf.size() % 2, '\0');
  }
  offsets[count] = static_cast<uint32_t>(glyf.size());
  const bool longLoca = glyf.size() > 2 * 0xFFFFu;
  std::string loca(static_cast<size_t>(count + 1) * (longLoca ? 4 : 2), '\0');
  for (uint32_t g = 0; g <= count; ++g) {
    if (longLoca)
      Put32(loca, 4 * static_cast<size_t>(g), offsets[g]);
    else
      Put16(loca, 2 * static_cast<size_t>(g), offsets[g] / 2);
  }
  std::string headCopy(reinterpret_cast<const char*>(head.data), head.length);
  Put32(headCopy, 8, 0);  // the adjustment, set once the file is whole
  Put16(headCopy, 50, longLoca ? 1 : 0);

  struct TOut {
    uint32_t tag;
    std::string bytes;
  };
  const TTable cmapTable = face.Find(Tag("cmap")), post = face.Find(Tag("post"));
  // A symbol face's map goes over as it is: its codes are the document's bytes.
  std::string cmapCopy = cmap.Symbol() ? std::string() : UnicodeCmap(map);
  if (cmapCopy.empty())
    cmapCopy.assign(reinterpret_cast<const char*>(cmapTable.data), cmapTable.length);
  std::vector<TOut> tables;
  tables.push_back({Tag("cmap"), std::move(cmapCopy)});
  tables.push_back(
      {Tag("hmtx"), KeptMetrics(face.Find(Tag("hmtx")), face.Find(Tag("hhea")), keep)});
  if (const TTable name = face.Find(Tag("name")); name.present)
    tables.push_back({Tag("name"), CoreNames(name)});
  if (post.present) {
    std::string names = KeptNames(post, keep);
    if (!names.empty()) tables.push_back({Tag("post"), std::move(names)});
  }
  tables.push_back({Tag("glyf"), std::move(glyf)});
  tables.push_back({Tag("head"), std::move(headCopy)});
  tables.push_back({Tag("loca"), std::move(loca)});
  for (const uint32_t tag : kCopied) {
    const TTable t = face.Find(tag);
    if (t.present)
      tables.push_back({tag, std::string(reinterpret_cast<const char*>(t.data), t.length)});
  }
  std::sort(tables.begin(), tables.end(),
            [](const TOut& a, const TOut& b) { return a.tag < b.tag; });

  const uint32_t numTables = static_cast<uint32_t>(tables.size());
  std::string font(12 + 16 * static_cast<size_t>(numTables), '\0');
  Put32(font, 0, face.Version());
  sfnt::PutSearchFields(font, 4, numTables);
  size_t headAt = 0;
  for (uint32_t i = 0; i < numTables; ++i) {
    const TOut& t = tables[i];
    const size_t at = font.size();
    if (t.tag == Tag("head")) headAt = at;
    font.append(t.bytes);
    font.append((4 - t.bytes.size() % 4) % 4, '\0');
    const size_t rec = 12 + 16 * static_cast<size_t>(i);
    Put32(font, rec, t.tag);
    Put32(font, rec + 4, sfnt::Checksum(font, at, t.bytes.size()));
    Put32(font, rec + 8, static_cast<uint32_t>(at));
    Put32(font, rec + 12, static_cast<uint32_t>(t.bytes.size()));
  }
  Put32(font, headAt + 8, sfnt::kChecksumMagic - sfnt::Checksum(font, 0, font.size()));
  out = std::move(font);
  return true;
}

}  // namespace quillet::ttfsubset
