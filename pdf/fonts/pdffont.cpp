/*
 * Sets up font dictionaries and answers character widths from a table kept beside them. The Type 1
 * constructor writes the dictionary entries first and then fills the table by reading them back,
 * so the entries must exist before the table is built.
 */
#include "pdf/fonts/pdffont.h"

#include "pdf/objects/pdfxref.h"

namespace quillet {

TPdfFont::TPdfFont(TPdfXref* AXref, std::string AName) : fName(std::move(AName)) {
  SetData(AXref->Register(std::make_unique<TPdfDictionary>(AXref)));
}

int32_t TPdfFont::GetAnsiCharWidth(std::string_view, int32_t) const { return 0; }

int32_t TPdfFontWinAnsi::GetAnsiCharWidth(std::string_view AText, int32_t APos) const {
  if (!fWinAnsiWidth || APos < 1 || static_cast<size_t>(APos) > AText.size()) return fDefaultWidth;
  // Unsigned, so that bytes from 128 on do not turn into negative indexes. "A" is 65 and reads
  // slot 33.
  const uint8_t c = static_cast<uint8_t>(AText[static_cast<size_t>(APos) - 1]);
  if (c < 32) return fDefaultWidth;
  return (*fWinAnsiWidth)[c - 32];
}

TPdfFontType1::TPdfFontType1(TPdfXref* AXref, std::string AName, const int16_t* WidthArray)
    : TPdfFontWinAnsi(AXref, std::move(AName)) {
  TPdfDictionary* d = Data();
  d->AddItem("Type", "Font");
  d->AddItem("Subtype", "Type1");
  d->AddItem("Encoding", "WinAnsiEncoding");
  d->AddItem("FirstChar", 32);
  d->AddItem("LastChar", 255);
  d->AddItem("BaseFont", std::string_view(fName));
  if (WidthArray) {
    // The first two values are the ascent and descent; the 224 widths follow at indexes 2 to 225.
    fAscent = WidthArray[0];
    fDescent = WidthArray[1];
    // Kept for lookups only: viewers know the standard fonts' widths themselves.
    d->AddItem(
        "Widths",
        std::make_unique<TPdfArray>(AXref, std::vector<int32_t>(WidthArray + 2, WidthArray + 226)),
        true);
  } else {
    fDefaultWidth = 600;
    fAscent = 833;
    fDescent = -300;
  }
  const TPdfNumber* missing = d->PdfNumberByName("MissingWidth");
  // Codes without a width of their own get this value: 600 when WidthArray is null and no
  // MissingWidth is present.
  const uint16_t fallback = missing ? static_cast<uint16_t>(missing->Value()) : fDefaultWidth;
  fWinAnsiWidth = std::make_unique<std::array<uint16_t, 224>>();
  fWinAnsiWidth->fill(fallback);
  // Read without a null check, which relies on FirstChar and LastChar having been added above.
  fFirstChar = d->PdfNumberByName("FirstChar")->Value();
  fLastChar = d->PdfNumberByName("LastChar")->Value();
  if (const TPdfArray* widths = d->PdfArrayByName("Widths")) {
    for (int32_t i = 0; i < widths->ItemCount(); ++i) {
      const int32_t code = fFirstChar + i;
      const auto* w = dynamic_cast<const TPdfNumber*>(widths->Items(i));
      // Keeps the index within the 224 slots; with FirstChar 32, item 33 is code 65 and lands in
      // slot 33.
      if (w && code >= 32 && code <= 255)
        (*fWinAnsiWidth)[static_cast<size_t>(code - 32)] = static_cast<uint16_t>(w->Value());
    }
  }
}

}  // namespace quillet
