// quillet: converts sample.odt in the working directory into sample.pdf, filling the
// template's placeholders from the demonstration record. It takes no arguments.
#include <exception>
#include <iostream>
#include <memory>

#include "driver/demo.h"
#include "platform/streams.h"
#include "template/kxdocument.h"

namespace {

constexpr const char* kTemplateFile = "sample.odt";
constexpr const char* kOutputFile = "sample.pdf";
constexpr const char* kEndMessage = "got to end, pdf should be ready now";

// The whole run; the exit status is 1 when the conversion failed.
int Run() {
  using namespace quillet;
  bool failed = false;
  auto document = std::make_unique<TKXPDFDocument>(false, 0, false);
  try {
    document->SetPaperSize(psLetter);
    document->font = "Arial";
    document->LoadFromODT(kTemplateFile);
    document->fontsize = 9;
    FillDemoReplacements(*document);
    document->GeneratePDF();
    ReportMissingReplacements(*document, std::cout);
    ReportSkippedPictures(*document, std::cout);
    // An older output goes only once the new one is ready to be written.
    if (FileExists(kOutputFile)) DeleteFile(kOutputFile);
    if (!document->SaveToFile(kOutputFile)) {
      std::cout << "Could not write " << kOutputFile << '\n';
      failed = true;
    }
  } catch (const std::exception& e) {
    std::cout << e.what() << '\n';
    failed = true;
  }
  try {
    document->FreeTemplateState();
  } catch (const std::exception& e) {
    std::cout << e.what() << '\n';
    failed = true;
  }
  document.reset();
  std::cout << kEndMessage << '\n';
  return failed ? 1 : 0;
}

}  // namespace

int main() {
  try {
    return Run();
  } catch (const std::exception& e) {
    // Only creating the document can get here.
    std::cout << e.what() << '\n' << kEndMessage << std::endl;
    return 1;
  }
}
