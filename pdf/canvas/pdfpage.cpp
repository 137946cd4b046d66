/*
 * Keeps a page's size in its MediaBox and its text state in plain fields, and measures byte
 * strings from that state. CharWidth gives the advance of one character and NextChar steps over
 * double-byte ones; the plain TextWidth and MeasureText add these up. The caching TextWidth looks
 * in the caller's tables, then in tables shared by the thread, and computes 256 widths when
 * neither has the state. Compact replaces a page's items by their written bytes, which WriteBody
 * then puts out.
 */
#include "pdf/canvas/pdfpage.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "pdf/fonts/pdffont.h"
#include "pdf/objects/pdfxref.h"
#include "platform/base/exceptions.h"

namespace quillet {

TPdfPage::TPdfPage(TPdfPageOwner* AOwner) : TPdfDictionary(AOwner->Xref()), fOwner(AOwner) {
  auto box = std::make_unique<TPdfArray>(
      nullptr, std::vector<int32_t>{0, 0, static_cast<int32_t>(AOwner->DefaultPageWidth()),
                                    static_cast<int32_t>(AOwner->DefaultPageHeight())});
  // Borrowed: the dictionary owns the array from the next line on, so the pointer is taken before
  // the move.
  FMediaBox = box.get();
  AddItem("MediaBox", std::move(box));
  FSaveAtTheEnd = true;
}

std::unique_ptr<TPdfPage> TPdfPage::Make(TPdfPageOwner* AOwner) {
  return std::make_unique<TPdfPage>(AOwner);
}

int32_t TPdfPage::PageWidth() const {
  if (!FMediaBox) return fCompactWidth;
  // Items 2 and 3 are the right and top edges; they equal width and height because the box starts
  // at 0, 0.
  return static_cast<TPdfNumber*>(FMediaBox->List()[2].get())->Value();
}

int32_t TPdfPage::PageHeight() const {
  if (!FMediaBox) return fCompactHeight;
  return static_cast<TPdfNumber*>(FMediaBox->List()[3].get())->Value();
}

void TPdfPage::SetPageWidth(int32_t Value) {
  if (!FMediaBox) throw EPdfInvalidOperation("SetPageWidth");
  static_cast<TPdfNumber*>(FMediaBox->List()[2].get())->SetValue(Value);
}

void TPdfPage::SetPageHeight(int32_t Value) {
  if (!FMediaBox) throw EPdfInvalidOperation("SetPageHeight");
  static_cast<TPdfNumber*>(FMediaBox->List()[3].get())->SetValue(Value);
}

void TPdfPage::Compact() {
  if (FCompacted) return;
  // Bytes are kept only for an indirect object with no file offset yet; one already written will
  // not be needed again.
  if (FObjectType == otIndirectObject && fOwner->Xref()->Items(ObjectNumber())->ByteOffset() <= 0) {
    // The same writer settings and object key as the final save, so the bytes are its own.
    TMemoryStream memory;
    TPdfWrite w(fOwner, &memory);
    TPdfDictionary::WriteBody(w);
    // The stream is local, so the document keeps the copy that fCompactBody points to.
    fCompactBody = fOwner->KeepCompactBody(w.ToPDFString());
  }
  // The size must be read while the box still exists, and the pointer cleared before ClearItems
  // frees the array.
  fCompactWidth = PageWidth();
  fCompactHeight = PageHeight();
  FMediaBox = nullptr;
  ClearItems();
  FCompacted = true;
}

void TPdfPage::WriteBody(TPdfWrite& W) {
  if (!FCompacted) {
    TPdfDictionary::WriteBody(W);
    return;
  }
  // Calls the base class, not the dictionary, whose items are gone by now.
  TPdfObject::WriteBody(W);
  W.Add(fCompactBody);
}

void TPdfPage::SetPageLandscape(bool Value) {
  if (Value == PageLandscape()) return;
  // Both values are read before either is set; otherwise the second would copy the first. 595 by
  // 842 becomes 842 by 595.
  const int32_t w = PageWidth(), h = PageHeight();
  SetPageHeight(w);
  SetPageWidth(h);
}

void TPdfPage::SetWordSpace(float Value) {
  // The check precedes the assignment, here and in the setters below, so a raised error leaves the
  // old value in place.
  if (Value < 0) throw EPdfInvalidValue("SetWordSpace");
  FWordSpace = Value;
}

void TPdfPage::SetCharSpace(float Value) {
  if (Value < -30 || Value > 300) throw EPdfInvalidValue("SetCharSpace");
  FCharSpace = Value;
}

void TPdfPage::SetFontSize(float Value) {
  if (Value < 0 || Value > 2000) throw EPdfInvalidValue("SetFontSize");
  FFontSize = Value;
}

void TPdfPage::SetLeading(float Value) {
  if (Value < 0 || Value > 300) throw EPdfInvalidValue("SetLeading");
  FLeading = Value;
}

void TPdfPage::SetHorizontalScaling(float Value) {
  // Out-of-range values are clamped, not refused: 5 becomes 10 and 500 becomes 300.
  FHorizontalScaling = std::clamp(Value, 10.0f, 300.0f);
}

TPdfObject* TPdfPage::GetResources(std::string_view AKey) const {
  TPdfDictionary* res = PdfDictionaryByName("Resources");
  return res ? res->ValueByName(AKey) : nullptr;
}

namespace {

// A measuring table made from a width table, a default width, a size, a scaling and a
// character spacing, kept for the thread's later documents (the letters of a merge
// measure with the same few).
struct TThreadWidths {
  bool HasTable = false;
  std::array<uint16_t, 224> Table{};
  uint16_t Default = 0;
  float Size = 0, Scaling = 0, CharSpace = 0;
  // False while the key is set but the widths are not yet computed; the caller fills them.
  bool Filled = false;
  float Width[256] = {};
};

constexpr size_t kThreadWidths = 32;
// One list per thread, so no lock is needed.
thread_local std::vector<TThreadWidths> tWidths;
thread_local size_t tWidthsOldest = 0;

// The thread's table of those values, a new unfilled one when there is none.
TThreadWidths* FindThreadWidths(const std::array<uint16_t, 224>* table, uint16_t defaultWidth,
                                float size, float scaling, float charSpace) {
  // The single values are compared before the table, which is the longest comparison.
  for (TThreadWidths& w : tWidths)
    if (w.Default == defaultWidth && w.Size == size && w.Scaling == scaling &&
        w.CharSpace == charSpace && w.HasTable == (table != nullptr) &&
        (!table || w.Table == *table))
      return &w;
  TThreadWidths* w;
  if (tWidths.size() < kThreadWidths) {
    // The result points into the vector: a later call may move or reuse the entry, so it must not
    // be held across one.
    w = &tWidths.emplace_back();
  } else {
    w = &tWidths[tWidthsOldest];
    // Entries are replaced in the order they were made, not by last use.
    tWidthsOldest = (tWidthsOldest + 1) % kThreadWidths;
    *w = TThreadWidths();
  }
  w->HasTable = table != nullptr;
  if (table) w->Table = *table;
  w->Default = defaultWidth;
  w->Size = size;
  w->Scaling = scaling;
  w->CharSpace = charSpace;
  return w;
}

}  // namespace

float TPdfPage::CharWidth(std::string_view Text, size_t i) const {
  // Widths are in thousandths of the font size: 500 at size 12 gives 6 points, and a scaling of 50
  // halves that to 3.
  float w = static_cast<float>(
      static_cast<double>(FFont->GetAnsiCharWidth(Text, static_cast<int32_t>(i) + 1)) * FFontSize /
      1000);
  // 0 is the field's initial value and means unscaled, like 100.
  if (FHorizontalScaling != 0 && FHorizontalScaling != 100) w = w * FHorizontalScaling / 100;
  // A character without width gets no character spacing either.
  w = w > 0 ? w + FCharSpace : 0;
  if (Text[i] == ' ' && FWordSpace > 0 && i + 1 < Text.size()) w += FWordSpace;
  return w;
}

size_t TPdfPage::NextChar(std::string_view Text, size_t i) const {
  const int cp = AnsiCodePage();
  // A lead byte at the very end has no partner and counts as one byte.
  if (i + 1 < Text.size() && IsDBCSLeadByte(cp, static_cast<unsigned char>(Text[i]))) return i + 2;
  return i + 1;
}

float TPdfPage::TextWidth(std::string_view Text) const {
  float sum = 0;
  // Without a font nothing can be measured; the canvas always selects one first.
  if (FFont)
    for (size_t i = 0; i < Text.size(); i = NextChar(Text, i)) sum += CharWidth(Text, i);
  // Spacing was added after each character but separates only neighbours, so the last one is taken
  // off: three characters with spacing 2 keep 4.
  return sum - FCharSpace;
}

float TPdfPage::TextWidth(std::string_view Text, TPdfCharWidths& Cache) const {
  // A double-byte code page measures characters, not bytes (every one of them takes 0x81
  // as a lead byte).
  if (!FFont || IsDBCSLeadByte(AnsiCodePage(), 0x81)) return TextWidth(Text);
  const TPdfCharWidths::TTable* table = nullptr;
  for (const TPdfCharWidths::TTable& t : Cache.Tables)
    if (t.Font == FFont && t.Size == FFontSize && t.Scaling == FHorizontalScaling &&
        t.CharSpace == FCharSpace) {
      table = &t;
      break;
    }
  if (!table) {
    TPdfCharWidths::TTable& t = Cache.Tables[Cache.Oldest];
    Cache.Oldest = (Cache.Oldest + 1) % TPdfCharWidths::kTables;
    const std::array<uint16_t, 224>* widths = nullptr;
    TThreadWidths* known = nullptr;
    // The thread's tables are keyed by width values, not by font pointer, so a later document's
    // font with equal widths can use them. A font that offers no such table is computed for this
    // cache alone.
    if (FFont->AnsiWidthTable(widths)) {
      known = FindThreadWidths(widths, FFont->DefaultWidth(), FFontSize, FHorizontalScaling,
                               FCharSpace);
      if (known->Filled) std::copy(std::begin(known->Width), std::end(known->Width), t.Width);
    }
    if (!known || !known->Filled) {
      // A code alone is measured as inside a text (a font's width depends on the code
      // only), and without the word spacing, which depends on the position.
      for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        t.Width[c] = CharWidth(std::string_view(&ch, 1), 0);
      }
      if (known) {
        std::copy(std::begin(t.Width), std::end(t.Width), known->Width);
        known->Filled = true;
      }
    }
    t.Font = FFont;
    t.Size = FFontSize;
    t.Scaling = FHorizontalScaling;
    t.CharSpace = FCharSpace;
    table = &t;
  }
  // The additions of CharWidth and TextWidth, in their order.
  float sum = 0;
  const size_t n = Text.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(Text[i]);
    float w = table->Width[c];
    // Word spacing is added here and not stored, so changing it does not call for a new table.
    if (c == ' ' && FWordSpace > 0 && i + 1 < n) w += FWordSpace;
    sum += w;
  }
  return sum - FCharSpace;
}

int32_t TPdfPage::MeasureText(std::string_view Text, float Width) const {
  // Without a font nothing counts as fitting.
  if (!FFont) return 0;
  float sum = 0;
  size_t i = 0;
  while (i < Text.size()) {
    sum += CharWidth(Text, i);
    // The index moves on only after this test, so the character that crosses the limit is not
    // counted: widths of 6 in a limit of 20 give 3. The spacing after the last character counts
    // here, unlike in TextWidth.
    if (sum > Width) break;
    i = NextChar(Text, i);
  }
  return static_cast<int32_t>(i);
}

}  // namespace quillet
