// Runs the whole conversion on arbitrary bytes taken as a template package: load with
// the default limits, fill the demonstration record, lay out and save to memory, in the
// fixed flow and in the styled layout. Every failure must be one of the system's own
// errors; each result must be a whole file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/demo.h"
#include "platform/base/exceptions.h"
#include "platform/io/streams.h"
#include "template/kxdocument.h"
#include "template/styled/styledlayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet;
  constexpr TDateTime kFixedDate = 44075.375;
  try {
    TKXPDFDocument doc(false, 0, false);
    doc.SetPaperSize(psLetter);
    doc.Settings().font = "Arial";
    doc.LoadFromODTBytes(data, size);
    doc.Settings().fontsize = 9;
    FillDemoReplacements(doc);
    doc.GeneratePDF();
    doc.Info()->SetCreationDate(kFixedDate);
    TMemoryStream out;
    doc.SaveToStream(&out, kFixedDate);
    std::string_view pdf = out.View();
    if (!pdf.starts_with("%PDF-") || !pdf.ends_with("%%EOF\n")) std::abort();
    doc.FreeTemplateState();
  } catch (const Exception&) {
  }
  try {
    const auto tmpl = TStyledTemplate::Make(TKXTemplate::LoadFromBytes(
        std::string(reinterpret_cast<const char*>(data), size), "fuzz.odt"));
    TKXPDFDocument doc(false, 0, false);
    doc.SetEmbeddedTTF(true);
    doc.NewDoc();
    TKXNameValueList values;
    values.SetValue("name", "Arlen");
    TStyledSettings settings;
    settings.Values = &values;
    settings.Date = kFixedDate;
    tmpl->AppendLetter(doc, settings);
    TMemoryStream out;
    doc.SaveToStream(&out, kFixedDate);
    std::string_view pdf = out.View();
    if (!pdf.starts_with("%PDF-") || !pdf.ends_with("%%EOF\n")) std::abort();
  } catch (const Exception&) {
  }
  return 0;
}
