// A small fixed document written with and without encryption, and the qpdf views of it
// that the encryption tests compare.
#pragma once

#include <memory>
#include <regex>
#include <string>

#include "pdf/document/pdfdocument.h"
#include "pdf/objects/pdfobjects.h"
#include "pdf/security/pdfencryption.h"
#include "platform/io/streams.h"
#include "tests/support/pdftestutil.h"
#include "tests/support/testsupport.h"

namespace quillet::test {

constexpr const char16_t* kGreekTitle = u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC";

// Draws Text at (72, y) with the page's font F0.
inline void DrawText(TPdfPage* page, const std::string& text, int y) {
  auto* contents = dynamic_cast<TPdfStream*>(page->ValueByName("Contents"));
  contents->Writer().Add("BT /F0 12 Tf 72 ").Add(y).Add(" Td (").Add(text).Add(") Tj ET\n");
}

// Two pages with Helvetica as F0: the first with a content stream long enough to be
// deflated, the second with a short one written as it is; an info dictionary with literal
// strings (producer, dates, an author needing escapes) and a UTF-16 title. `pdf15` asks
// for the compressed layout; otherwise an unencrypted document is made 1.4 like an
// encrypted one, so that both can be compared.
inline void FillDoc(TPdfDocument& doc, bool pdf15) {
  doc.SetGeneratePDF15File(pdf15);
  doc.Info()->SetCreationDate(FixedDate());
  doc.Info()->SetTitle(kGreekTitle);
  doc.Info()->SetAuthor(u"Ann (O'Neil) \\ Smith");
  auto font = std::make_unique<TPdfDictionary>(doc.Xref());
  font->AddItem("Type", "Font");
  font->AddItem("Subtype", "Type1");
  font->AddItem("BaseFont", "Helvetica");
  font->AddItem("Encoding", "WinAnsiEncoding");
  TPdfDictionary* f0 = doc.Xref()->Register(std::move(font));
  for (int i = 0; i < 2; ++i) {
    TPdfPage* page = doc.AddPage();
    page->PdfDictionaryByName("Resources")->PdfDictionaryByName("Font")->AddItem("F0", f0);
    if (i == 0) {
      DrawText(page, "Hello", 700);
      for (int line = 1; line <= 5; ++line)
        DrawText(page, "Line " + std::to_string(line), 700 - 20 * line);
    } else {
      DrawText(page, "World", 700);
    }
  }
}

inline std::string WriteDoc(std::unique_ptr<TPdfEncryption> enc, bool pdf15 = false) {
  TPdfDocument doc(false, 1252, false, std::move(enc));
  FillDoc(doc, pdf15);
  return SaveToBytes(doc);
}

// qpdf with arguments on a file; the exit status goes to *rc.
inline std::string Qpdf(const std::string& args, int* rc = nullptr) {
  std::string out;
  const int status = RunCommand("qpdf " + args, &out);
  if (rc) *rc = status;
  return out;
}

// The file decrypted by qpdf (with the password arguments given) and put in QDF form:
// streams uncompressed, no object streams, objects renumbered in the order they are
// reached. The /ID entry and the comments naming the original object numbers are taken
// out; what remains is every object, string and stream of the document.
inline std::string NormalisedQdf(const std::string& in, const std::string& passwordArgs = "") {
  const std::string decrypted = in + ".decrypted";
  const std::string qdf = in + ".qdf";
  int rc = -1;
  Qpdf(passwordArgs + " --decrypt " + ShellQuote(in) + " " + ShellQuote(decrypted), &rc);
  if (rc != 0) return "<qpdf --decrypt failed>";
  Qpdf(
      "--qdf --object-streams=disable --static-id " + ShellQuote(decrypted) + " " + ShellQuote(qdf),
      &rc);
  if (rc != 0) return "<qpdf --qdf failed>";
  return std::regex_replace(
      ReadFile(qdf), std::regex("(  /ID \\[[^\\]]*\\]|%% Original object ID: \\d+ \\d+)\n"), "");
}

}  // namespace quillet::test
