// The metafile player's objects: the table of pens, brushes and fonts the records make,
// select and delete, and the pen and brush of the state written as PDF colours, dashes,
// widths and hatch patterns.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "pdf/canvas/pdfpage.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/gdi/emfdevice_private.h"
#include "pdf/gdi/pdfenum_private.h"
#include "pdf/gdi/pdfgdiimage_private.h"

namespace quillet {

// Keeps a table of pens, brushes, palettes and fonts and turns the selected pen and brush into PDF
// graphics state. Create records fill a slot, selecting copies the slot's fields into the current
// state, and drawing code calls NeedPen, NeedBrushAndPen or SetBrushFill before it builds a path
// and FlushPenBrush after it. The last colours, pen style and width written are remembered, so an
// operator goes out only when its value changes; negative values force the next write. Hatch and
// bitmap patterns are built once per distinct key and then reused by name. Fill and stroke colours
// are not written while the device has a path open.
TPdfEnumObject* TPdfEnum::ObjectAt(uint32_t AIndex) {
  // Handles count from one, so index 1 is obj[0]. Index 0 and indexes past the table give null,
  // which callers take as "ignore this record".
  return AIndex == 0 || AIndex > obj.size() ? nullptr : &obj[AIndex - 1];
}

void TPdfEnum::EmrSelectObject(const TEmfRecord& R) { SelectObjectFromIndex(R.U32(8)); }

// Claims the slot named at offset 8 of a create record. The slot is wiped before its kind is set,
// so a reused index carries nothing over from the object it held; on null the caller drops the
// record.
TPdfEnumObject* TPdfEnum::NewObject(const TEmfRecord& R, int32_t AKind) {
  TPdfEnumObject* o = ObjectAt(R.U32(8));
  if (!o) return nullptr;
  *o = {};
  o->kind = AKind;
  return o;
}

void TPdfEnum::EmrCreatePen(const TEmfRecord& R) {
  if (TPdfEnumObject* o = NewObject(R, 1)) {
    o->PenStyle = R.U32(12);
    // Read as signed: a negative width survives to SelectObjectFromIndex, which makes it a null
    // pen.
    o->PenWidth = static_cast<float>(R.I32(16));
    o->PenColor = R.U32(24);
  }
}

void TPdfEnum::EmrExtCreatePen(const TEmfRecord& R) {
  if (TPdfEnumObject* o = NewObject(R, 1)) {
    // Keeps the dash style (low four bits) and the end cap (0xF00), the two parts NeedPen looks
    // at; pen type and join are dropped. For example 0x10201 becomes 0x201, a dashed pen with flat
    // caps.
    o->PenStyle = R.U32(28) & 0xF0F;
    o->PenWidth = static_cast<float>(R.U32(32));
    o->PenColor = R.U32(40);
  }
}

void TPdfEnum::EmrCreateBrushIndirect(const TEmfRecord& R) {
  TPdfEnumObject* o = NewObject(R, 2);
  if (!o) return;
  o->BrushStyle = R.U32(12);
  o->BrushHatch = R.U32(20);
  o->BrushColor = R.U32(16);
  // The drawing code tests BrushNull rather than the style, so the null style has to be turned
  // into the flag here.
  o->BrushNull = o->BrushStyle == BS_NULL;
}

void TPdfEnum::EmrDeleteObject(const TEmfRecord& R) {
  // Only the slot is marked free. The current state holds its own copies of the fields and a
  // shared pointer to any pattern, so an object deleted while selected goes on drawing; selecting
  // the freed index later changes nothing.
  if (TPdfEnumObject* o = ObjectAt(R.U32(8))) o->kind = 0;
}

void TPdfEnum::EmrExtCreateFontIndirectW(const TEmfRecord& R) { CreateFont(R); }

namespace {

// The palette a device context starts with: the twenty static colours.
const std::vector<uint32_t>& DefaultPalette() {
  // Stored as 00BBGGRR, with red in the low byte: 0x0000FF is red and 0xFF0000 is blue.
  static const std::vector<uint32_t> kColors = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000,
                                                0x800080, 0x808000, 0xC0C0C0, 0xC0DCC0, 0xF0CAA6,
                                                0xF0FBFF, 0xA4A0A0, 0x808080, 0x0000FF, 0x00FF00,
                                                0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
  return kColors;
}

// The mean colour of a bitmap (00BBGGRR): what a pattern brush fills with where no
// pattern can go.
uint32_t MeanColor(const TMetafileBitmap& B) {
  // Sums are 64-bit because a large bitmap of bright pixels would overflow 32 bits; n counts the
  // pixels as they are visited.
  uint64_t sum[3] = {0, 0, 0}, n = 0;
  for (int32_t y = 0; y < B.Height; ++y)
    for (int32_t x = 0; x < B.Width; ++x, ++n) {
      if (B.Monochrome) {
        // Rows take RowBytes() each and the leftmost pixel is the highest bit: x = 10 is found in
        // byte 1 of its row, at bit 7 - 2 = 5.
        const uint8_t byte = static_cast<uint8_t>(
            B.Pixels[B.RowBytes() * static_cast<size_t>(y) + static_cast<size_t>(x) / 8]);
        const uint32_t c = B.Palette[(byte >> (7 - x % 8)) & 1];
        for (int k = 0; k < 3; ++k) sum[k] += (c >> (8 * k)) & 0xFF;
      } else {
        // Colour pixels are three bytes each, red first, with no padding between rows.
        for (int k = 0; k < 3; ++k)
          sum[k] += static_cast<uint8_t>(B.Pixels[(static_cast<size_t>(y) * B.Width + x) * 3 + k]);
      }
    }
  // A bitmap without pixels gives black instead of a division by zero.
  if (n == 0) return 0;
  return static_cast<uint32_t>(sum[0] / n | (sum[1] / n) << 8 | (sum[2] / n) << 16);
}

}  // namespace

// Turns a bitmap header whose table holds palette indexes into one with a real colour table.
// DecodeDib is handed no palette, so the lookup has to happen before it; input of another usage,
// or with a header that does not fit, comes back unchanged.
std::string TPdfEnum::PaletteColors(std::string_view ABmi, uint32_t AUsage) const {
  std::string bmi(ABmi);
  // At least 40 bytes must be there for the fixed reads at offsets 14 and 32 below.
  if (AUsage != DIB_PAL_COLORS || bmi.size() < 40) return bmi;
  auto u32 = [&bmi](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(bmi[at + i])) << (8 * i);
    return v;
  };
  const uint32_t biSize = u32(0);
  const uint32_t bitCount = static_cast<uint8_t>(bmi[14]) | static_cast<uint8_t>(bmi[15]) << 8;
  // Only depths of 1 to 8 bits are translated. Checking biSize against the string's length also
  // keeps the subtraction for the entry count from wrapping below zero.
  if (biSize < 40 || biSize > bmi.size() || bitCount == 0 || bitCount > 8) return bmi;
  // Two-byte indexes in place of the four-byte colours: the table becomes the colours.
  const std::vector<uint32_t>& palette = fPalette.empty() ? DefaultPalette() : fPalette;
  const uint32_t used = u32(32);
  // A used count of zero means the full table for the depth, and the bytes present cap it: 4 bits
  // ask for 16 entries, but 20 bytes after the header yield only 10.
  const size_t entries = std::min<size_t>(used ? used : 1u << bitCount, (bmi.size() - biSize) / 2);
  std::string table;
  for (size_t i = 0; i < entries; ++i) {
    const size_t at = biSize + 2 * i;
    const uint32_t index = static_cast<uint8_t>(bmi[at]) | static_cast<uint8_t>(bmi[at + 1]) << 8;
    // An index beyond the palette becomes black.
    const uint32_t c = index < palette.size() ? palette[index] : 0;
    table.push_back(static_cast<char>(c >> 16));  // blue, green, red, reserved
    table.push_back(static_cast<char>(c >> 8));
    table.push_back(static_cast<char>(c));
    table.push_back('\0');
  }
  // Everything after the header is cut off before the new table is attached, since each entry
  // grows from two bytes to four.
  bmi.resize(biSize);
  return bmi + table;
}

void TPdfEnum::EmrCreatePatternBrush(const TEmfRecord& R) {
  TPdfEnumObject* o = NewObject(R, 2);
  if (!o) return;
  // The indexes are resolved against the palette selected at this moment, so selecting another
  // palette later does not recolour the brush.
  const std::string bmi = PaletteColors(R.Bytes(R.U32(16), R.U32(20)), R.U32(12));
  const std::string_view bits = R.Bytes(R.U32(24), R.U32(28));
  auto pattern = std::make_shared<TEmfBrushPattern>();
  // The whole bitmap at its own size (its height may be negative: rows top-down).
  const int32_t w = R.I32(R.U32(16) + 4);
  // Widened to 64 bits before taking the absolute value, because the lowest 32-bit integer has no
  // positive counterpart; its magnitude, 2147483648, is then capped to INT32_MAX.
  const int32_t h =
      static_cast<int32_t>(std::min<int64_t>(std::abs(int64_t{R.I32(R.U32(16) + 8)}), INT32_MAX));
  pattern->Bitmap = DecodeDib(bmi, bits, 0, 0, w, h, w, h);
  // Only a monochrome-brush record with a one-bit bitmap takes the text and background colours; a
  // one-bit bitmap from the other record keeps its own palette.
  pattern->Mono = R.Type == EMR_CREATEMONOBRUSH && pattern->Bitmap.Monochrome;
  o->BrushStyle = R.Type == EMR_CREATEMONOBRUSH ? BS_PATTERN : BS_DIBPATTERNPT;
  // SetBrushFill falls back to this colour when it cannot place a pattern. It has to be computed
  // before the pointer is moved away on the next line.
  o->BrushColor = MeanColor(pattern->Bitmap);
  o->BrushPattern = std::move(pattern);
}

void TPdfEnum::EmrCreatePalette(const TEmfRecord& R) {
  TPdfEnumObject* o = NewObject(R, 3);
  if (!o) return;
  // Entries of red, green, blue and flags.
  for (uint32_t i = 0, n = R.U16(14); i < n; ++i)
    o->Palette.push_back(R.U32(16 + 4 * static_cast<size_t>(i)) & 0xFFFFFF);
}

void TPdfEnum::EmrSetPaletteEntries(const TEmfRecord& R) {
  TPdfEnumObject* o = ObjectAt(R.U32(8));
  if (!o || o->kind != 3) return;
  const uint32_t start = R.U32(12), n = R.U32(16);
  // Bounding both values keeps start + n from wrapping and limits the palette to 8192 entries,
  // whatever the record claims.
  if (start > 4096 || n > 4096) return;
  // Grows but never shrinks. Entries skipped over become black: writing 4 entries from index 10
  // into a palette of 8 makes 14, with 8 and 9 zero.
  if (o->Palette.size() < start + n) o->Palette.resize(start + n);
  for (uint32_t i = 0; i < n; ++i)
    o->Palette[start + i] = R.U32(20 + 4 * static_cast<size_t>(i)) & 0xFFFFFF;
}

// An empty fPalette stands for the default palette, which PaletteColors then substitutes. An index
// naming a free slot or another kind of object leaves the selection alone.
void TPdfEnum::EmrSelectPalette(const TEmfRecord& R) {
  const uint32_t index = R.U32(8);
  if (index & ENHMETA_STOCK_OBJECT) {
    fPalette.clear();  // the default palette
  } else if (const TPdfEnumObject* o = ObjectAt(index); o && o->kind == 3) {
    fPalette = o->Palette;
  }
}

namespace {

// The page's pattern resources, made on first use, and a name in them not yet taken.
TPdfDictionary* PatternResources(TPdfDictionary& AResources, const std::string& APrefix,
                                 std::string& AName) {
  TPdfDictionary* patterns = AResources.PdfDictionaryByName("Pattern");
  if (!patterns) {
    AResources.AddItem("Pattern", std::make_unique<TPdfDictionary>(AResources.ObjectMgr()));
    // Looked up again because ownership of the new dictionary has passed to AResources.
    patterns = AResources.PdfDictionaryByName("Pattern");
  }
  // Tries numbers from 0 until one is free: with EmfHatch0 and EmfHatch1 taken, the name becomes
  // EmfHatch2. A name already filled in is left as it is.
  for (int i = 0; AName.empty(); ++i)
    if (!patterns->ValueByName(APrefix + std::to_string(i))) AName = APrefix + std::to_string(i);
  return patterns;
}

// "/Pattern cs /NAME scn".
void SelectPattern(TPdfCanvas& ACanvas, const std::string& AName) {
  ACanvas.Contents()->Writer().Add("/Pattern cs /").Add(AName).Add(" scn\n");
}

}  // namespace

// Needs a pattern in the current state and no open path; SetBrushFill checks both before calling.
void TPdfEnum::SetPatternFill(TPdfDictionary& AResources) {
  const TPdfEnumState& s = Current();
  const TEmfBrushPattern& p = *s.BrushPattern;
  // A monochrome brush's colours are the text and background colours where it paints.
  const int64_t colors =
      p.Mono ? int64_t{s.TextColor & 0xFFFFFF} << 24 | (s.BkColor & 0xFFFFFF) : -1;
  // The key holds everything that changes the cell: the bitmap, the two colours of a monochrome
  // brush and the brush origin. A new key gives an empty name, which is the sign to build the
  // pattern; -1 cannot clash with a real colour pair, which is never negative.
  std::string& name = fPatterns[std::make_tuple(&p, colors, s.BrushOrg.x, s.BrushOrg.y)];
  if (name.empty()) {
    // The key contains the pattern's address. Holding a reference keeps that address from being
    // reused by a later brush, which would then pick up this pattern's name.
    fPatternsHeld.push_back(s.BrushPattern);
    TPdfDocument& doc = *Canvas->Doc();
    TPdfDictionary* patterns = PatternResources(AResources, "EmfPattern", name);
    // A copy, because the brush's bitmap is shared and the next paint may need other text and
    // background colours.
    TMetafileBitmap bitmap = p.Bitmap;
    if (p.Mono) {
      bitmap.Palette[0] = s.TextColor & 0xFFFFFF;
      bitmap.Palette[1] = s.BkColor & 0xFFFFFF;
    }
    const std::string image = MetafileBitmapImage(doc, bitmap);
    // A cell of the bitmap's size in device pixels, its top-left corner at the brush
    // origin.
    const double w = bitmap.Width * std::fabs(static_cast<double>(fDevice->DevScaleX()));
    // Scales are taken by magnitude, since an axis may be flipped while the cell's box and steps
    // must be positive. An 8-pixel bitmap at scale 0.75 gives a cell of 6.
    const double h = bitmap.Height * std::fabs(static_cast<double>(fDevice->DevScaleY()));
    const TPdfBox origin =
        fDevice->MapDeviceBox({s.BrushOrg.x, s.BrushOrg.y, s.BrushOrg.x, s.BrushOrg.y});
    TPdfStream* pattern = TPdfStream::Create(&doc);
    TPdfDictionary& a = *pattern->Attributes();
    a.AddItem("Type", "Pattern");
    a.AddItem("PatternType", 1);
    a.AddItem("PaintType", 1);
    a.AddItem("TilingType", 1);
    a.AddItem("BBox", TPdfArray::CreateReals(doc.Xref(), {0, 0, w, h}));
    // Steps equal to the box size make the cells meet without gaps or overlap.
    a.AddItem("XStep", std::make_unique<TPdfReal>(w));
    a.AddItem("YStep", std::make_unique<TPdfReal>(h));
    // The cell's own origin is its lower-left corner, so it goes h below the brush origin: with
    // the origin's top at 700 and h = 6, it lands at 694.
    a.AddItem("Matrix",
              TPdfArray::CreateReals(doc.Xref(), {1, 0, 0, 1, origin.Left, origin.Top - h}));
    auto xobjects = std::make_unique<TPdfDictionary>(doc.Xref());
    xobjects->AddItem(image, doc.GetXObject(image));
    auto resources = std::make_unique<TPdfDictionary>(doc.Xref());
    resources->AddItem("XObject", std::move(xobjects));
    a.AddItem("Resources", std::move(resources));
    // A PDF image fills the unit square, so the matrix stretches it to w by h before it is drawn.
    pattern->Writer()
        .AddWithSpace(w)
        .Add("0 0 ")
        .AddWithSpace(h)
        .Add("0 0 cm\n/")
        .Add(image)
        .Add(" Do\n");
    patterns->AddItem(name, pattern);
  }
  SelectPattern(*Canvas, name);
  // "rg" sets the colour space back: the next colour is always written.
  fFillColor = -2;
}

// Writes a fill colour only if it differs from the last one. The markers -1 (after CloseClip) and
// -2 (after a pattern) match no 24-bit colour, so the next call after either does write.
void TPdfEnum::SetFillColor(int32_t Value) {
  // No state inside a path under construction: it was written before the path began.
  if (Value == fFillColor || fDevice->PathOpen()) return;
  Canvas->SetRGBFillColor(Value);
  fFillColor = Value;
}

void TPdfEnum::SetStrokeColor(int32_t Value) {
  if (Value == fStrokeColor || fDevice->PathOpen()) return;
  Canvas->SetRGBStrokeColor(Value);
  fStrokeColor = Value;
}

int32_t TPdfEnum::RopColor(uint32_t AColor) const {
  switch (DC[nDC].Rop2) {
    case 1: return 0x000000;                                  // black
    // The complement within 24 bits: 0x0000FF turns into 0xFFFF00.
    case 4: return static_cast<int32_t>(~AColor & 0xFFFFFF);  // not copy
    case 16: return 0xFFFFFF;                                 // white
    // Modes that would combine with what is already on the page are painted as a plain copy.
    default: return static_cast<int32_t>(AColor & 0xFFFFFF);
  }
}

// Chooses between bitmap pattern, hatch and flat colour. Patterns are used only in copy mode (13)
// and where the page's resources can be reached; all else ends in SetFillColor.
void TPdfEnum::SetBrushFill() {
  const TPdfEnumState& s = Current();
  TPdfPage* page = Canvas->Page();
  // Hatches need the page's resources: a form's replay (whose content is not its page's)
  // fills with the brush colour.
  TPdfDictionary* resources = page && page->ValueByName("Contents") == Canvas->Contents()
                                  ? page->PdfDictionaryByName("Resources")
                                  : nullptr;
  if (s.BrushPattern && s.Rop2 == 13 && resources && Canvas->Contents()) {
    if (!fDevice->PathOpen()) SetPatternFill(*resources);
    return;
  }
  if (s.BrushStyle != BS_HATCHED || s.BrushHatch > 5 || s.Rop2 != 13 || !resources ||
      !Canvas->Contents()) {
    SetFillColor(RopColor(s.BrushColor));
    return;
  }
  if (fDevice->PathOpen()) return;
  // An opaque background mode (2) makes the colour behind the lines part of the key; -1 stands for
  // transparent, so both variants of a hatch can exist side by side.
  const int64_t background = s.BkMode == 2 ? int64_t{s.BkColor & 0xFFFFFF} : -1;
  const auto key = std::make_tuple(s.BrushHatch, s.BrushColor & 0xFFFFFF, background);
  std::string& name = fHatches[key];
  if (name.empty()) {
    TPdfDictionary* patterns = PatternResources(*resources, "EmfHatch", name);
    // One cell of eight device pixels, the hatch drawn one pixel wide across it.
    const double cell = 8 * std::fabs(fDevice->DevScaleX()), half = cell / 2;
    TPdfStream* pattern = TPdfStream::Create(Canvas->Doc());
    TPdfDictionary& a = *pattern->Attributes();
    a.AddItem("Type", "Pattern");
    a.AddItem("PatternType", 1);
    a.AddItem("PaintType", 1);
    a.AddItem("TilingType", 1);
    a.AddItem("BBox", TPdfArray::CreateReals(Canvas->Doc()->Xref(), {0, 0, cell, cell}));
    a.AddItem("XStep", std::make_unique<TPdfReal>(cell));
    a.AddItem("YStep", std::make_unique<TPdfReal>(cell));
    a.AddItem("Resources", std::make_unique<TPdfDictionary>(Canvas->Doc()->Xref()));
    TPdfWrite& w = pattern->Writer();
    // Splits a 00BBGGRR colour into PDF components, red from the low byte: 0x0000FF gives 1, 0, 0.
    auto rgb = [&w](uint32_t c, const char* op) {
      w.AddWithSpace((c & 0xFF) / 255.0, 2)
          .AddWithSpace(((c >> 8) & 0xFF) / 255.0, 2)
          .AddWithSpace(((c >> 16) & 0xFF) / 255.0, 2)
          .Add(op);
    };
    // The background goes first, or it would cover the lines.
    if (background >= 0) {
      rgb(static_cast<uint32_t>(background), "rg\n");
      w.Add("0 0 ").AddWithSpace(cell).AddWithSpace(cell).Add("re\nf\n");
    }
    rgb(s.BrushColor, "RG\n");
    w.AddWithSpace(std::fabs(fDevice->DevScaleX())).Add("w\n");
    auto line = [&w](double x0, double y0, double x1, double y1) {
      w.AddWithSpace(x0).AddWithSpace(y0).Add("m\n").AddWithSpace(x1).AddWithSpace(y1).Add("l\n");
    };
    const uint32_t h = s.BrushHatch;
    // Hatch 4 passes both this test and the next and so becomes a cross; hatch 5 does the same
    // with the two diagonals.
    if (h == 0 || h == 4) line(0, half, cell, half);  // horizontal
    if (h == 1 || h == 4) line(half, 0, half, cell);  // vertical
    // PDF's y axis points up, so this line starts at the cell's top-left corner.
    if (h == 2 || h == 5) line(0, cell, cell, 0);     // down to the right
    if (h == 3 || h == 5) line(0, 0, cell, cell);     // up to the right
    w.Add("S\n");
    patterns->AddItem(name, pattern);
  }
  SelectPattern(*Canvas, name);
  // "rg" sets the colour space back: the next colour is always written.
  fFillColor = -2;
}

// Brings stroke colour, dash, cap and width up to date with the state's pen, writing just what
// changed. A null pen writes nothing and forgets the remembered values, so the next real pen is
// written in full.
void TPdfEnum::NeedPen() {
  TEmfDevice& D = *fDevice;
  TPdfEnumState& s = Current();
  if (s.PenNull) {
    fStrokeColor = fPenStyle = -1;
    fPenWidth = -1;
    return;
  }
  SetStrokeColor(RopColor(s.PenColor));
  if (static_cast<int32_t>(s.PenStyle) != fPenStyle) {
    switch (s.PenStyle & 0xF) {
      case PS_DASH: Canvas->SetDash({4, 4}, 0); break;
      case PS_DOT: Canvas->SetDash({1, 1}, 0); break;
      case PS_DASHDOT: Canvas->SetDash({4, 1, 1, 1}, 0); break;
      case PS_DASHDOTDOT: Canvas->SetDash({4, 1, 1, 1, 1, 1}, 0); break;
      default: Canvas->SetDash({}, 0); break;
    }
    // Round is the zero value of these bits, so a simple pen that names no cap gets round ends.
    switch (s.PenStyle & 0xF00) {
      case PS_ENDCAP_ROUND: Canvas->SetLineCap(lcRound_End); break;
      case PS_ENDCAP_SQUARE: Canvas->SetLineCap(lcProjectingSquareEnd); break;
      case PS_ENDCAP_FLAT: Canvas->SetLineCap(lcButt_End); break;
      default: break;
    }
    fPenStyle = static_cast<int32_t>(s.PenStyle);
  }
  // Width 0 is drawn as one unit. A width of 2 with a world factor of 1.5 and a device scale of
  // 0.5 gives 1.5; this value is what gets compared, and FactorX is applied only on output.
  const float w = (s.PenWidth == 0 ? 1.0f : s.PenWidth) * D.WorldFactorX() * D.DevScaleX();
  if (w != fPenWidth) {
    fPenWidth = w;
    Canvas->SetLineWidth(w * D.FactorX());
  }
}

// Called before the path of a closed shape is built, because colours cannot be written inside it.
void TPdfEnum::NeedBrushAndPen() {
  fInLined = false;
  NeedPen();
  if (!Current().BrushNull) SetBrushFill();
}

// Paints the finished path once, by whichever of pen and brush exist. With neither, the path must
// still be ended, or it would run into the next drawing.
void TPdfEnum::FlushPenBrush(bool AEvenOdd) {
  TEmfDevice& D = *fDevice;
  const TPdfEnumState& s = Current();
  if (s.BrushNull && s.PenNull)
    D.EndPath();
  else if (s.BrushNull)
    Device().Paint(TEmfPaint::Stroke);
  else if (s.PenNull)
    Device().Paint(AEvenOdd ? TEmfPaint::EoFill : TEmfPaint::Fill);
  else
    Device().Paint(AEvenOdd ? TEmfPaint::EoFillStroke : TEmfPaint::FillStroke);
}

// Copies an object into the current state; a set top bit marks a stock object instead of a table
// index. Nothing is written to the page here: that waits for NeedPen and SetBrushFill.
void TPdfEnum::SelectObjectFromIndex(uint32_t iObject) {
  TPdfEnumState& s = Current();
  if (iObject & ENHMETA_STOCK_OBJECT) {
    const uint32_t stock = iObject & 0x7FFFFFFF;
    // Ordered by the stock numbers 0 to 4, so the number itself is the index.
    static constexpr uint32_t kStockBrushes[] = {0xFFFFFF, 0xAAAAAA, 0x808080, 0x666666, 0x000000};
    switch (stock) {
      case WHITE_BRUSH:
      case LTGRAY_BRUSH:
      case GRAY_BRUSH:
      case DKGRAY_BRUSH:
      case BLACK_BRUSH:
        s.BrushColor = kStockBrushes[stock];
        s.BrushNull = false;
        s.BrushStyle = BS_SOLID;
        // SetBrushFill tests the pattern before the style, so one left behind would win over the
        // solid colour.
        s.BrushPattern.reset();
        break;
      case NULL_BRUSH: s.BrushNull = true; break;
      case WHITE_PEN:
      case BLACK_PEN: {
        const uint32_t color = stock == WHITE_PEN ? 0xFFFFFF : 0x000000;
        if (fInLined && (color != s.PenColor || !s.PenNull)) EndInLined();
        s.PenColor = color;
        s.PenNull = false;
        break;
      }
      case NULL_PEN:
        if (fInLined && (s.PenStyle != PS_NULL || !s.PenNull)) EndInLined();
        s.PenStyle = PS_NULL;
        s.PenNull = true;
        break;
      default: break;
    }
    return;
  }
  if (iObject == 0 || iObject > obj.size()) return;
  const TPdfEnumObject& o = obj[iObject - 1];
  switch (o.kind) {
    case 1:
      if (fInLined &&
          (o.PenColor != s.PenColor || o.PenWidth != s.PenWidth || o.PenStyle != s.PenStyle))
        EndInLined();
      // A null pen arises either from the null style or from a negative width.
      s.PenNull = o.PenWidth < 0 || o.PenStyle == PS_NULL;
      s.PenColor = o.PenColor;
      s.PenWidth = o.PenWidth;
      s.PenStyle = o.PenStyle;
      break;
    case 2:
      s.BrushNull = o.BrushNull;
      s.BrushColor = o.BrushColor;
      s.BrushStyle = o.BrushStyle;
      s.BrushHatch = o.BrushHatch;
      // Shares the bitmap, which therefore outlives deletion or reuse of the slot.
      s.BrushPattern = o.BrushPattern;
      break;
    case 6:
      s.FontSpec = o.FontSpec;
      s.LogFont = o.LogFont;
      break;
    default: break;
  }
}

void TPdfEnum::CreateFont(const TEmfRecord& R) {
  LOGFONTW lf;
  lf.lfHeight = R.I32(12);
  lf.lfWidth = R.I32(16);
  lf.lfEscapement = R.I32(20);
  lf.lfOrientation = R.I32(24);
  lf.lfWeight = R.I32(28);
  lf.lfItalic = R.U8(32);
  lf.lfUnderline = R.U8(33);
  lf.lfStrikeOut = R.U8(34);
  lf.lfCharSet = R.U8(35);
  lf.lfOutPrecision = R.U8(36);
  lf.lfClipPrecision = R.U8(37);
  lf.lfQuality = R.U8(38);
  lf.lfPitchAndFamily = R.U8(39);
  // The face name takes at most 32 UTF-16 units and ends at the first zero; a full field needs no
  // terminator.
  for (size_t i = 0; i < 32; ++i) {
    const char16_t c = static_cast<char16_t>(R.U16(40 + 2 * i));
    if (!c) break;
    lf.lfFaceName.push_back(c);
  }
  TPdfEnumObject font = FontObject(lf);
  if (TPdfEnumObject* slot = ObjectAt(R.U32(8))) *slot = std::move(font);
}

TPdfEnumObject TPdfEnum::FontObject(const LOGFONTW& lf) {
  // The metrics of the font as the measuring context makes it.
  TEXTMETRICW tm;
  {
    std::unique_ptr<TFontHandle> font = CreateFontIndirectW(lf);
    TMeasureDC* dc = Canvas->Doc()->Fonts().DC();
    TFontHandle* old = dc->SelectObject(font.get());
    dc->GetTextMetricsW(tm);
    // The old font goes back before the block ends, because the new handle is destroyed there and
    // must not still be selected.
    dc->SelectObject(old);
  }
  TPdfEnumObject o;
  o.kind = 6;
  o.LogFont = lf;
  // Pitch and family come from the font the measuring context really picked, not from the request.
  o.LogFont.lfPitchAndFamily = tm.tmPitchAndFamily;
  // Tenths of a degree become whole degrees, with orientation preferred over escapement unless it
  // is zero: 900 gives 90, and 455 gives 45.
  o.FontSpec.angle =
      static_cast<int16_t>((lf.lfOrientation != 0 ? lf.lfOrientation : lf.lfEscapement) / 10);
  o.FontSpec.ascent = static_cast<int16_t>(tm.tmAscent);
  o.FontSpec.descent = static_cast<int16_t>(tm.tmDescent);
  // Height without internal leading is the em size: 20 with a leading of 4 gives 16.
  o.FontSpec.cell = static_cast<int16_t>(tm.tmHeight - tm.tmInternalLeading);
  return o;
}

}  // namespace quillet
