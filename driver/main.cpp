// quillet: converts sample.odt in the working directory into sample.pdf, filling the
// template's placeholders from the demonstration record. It takes no arguments.
// `quillet a.emf [b.emf ...] -o out.pdf` converts enhanced metafiles instead.
#include <exception>
#include <iostream>
#include <memory>

#include <string>
#include <vector>

#include "driver/demo.h"
#include "driver/emfconvert.h"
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

bool IsEmfName(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == ".emf";
}

// `a.emf [b.emf ...] [--form] -o out.pdf`
int RunEmf(int argc, char** argv) {
  std::vector<std::string> files;
  std::string out;
  bool forms = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--form") {
      forms = true;
    } else if (arg == "-o" && i + 1 < argc && out.empty()) {
      out = argv[++i];
    } else if (IsEmfName(arg)) {
      files.push_back(arg);
    } else {
      std::cerr << "quillet: unexpected argument " << arg << '\n';
      out.clear();
      break;
    }
  }
  if (out.empty()) {
    std::cerr << "usage: quillet drawing.emf [more.emf ...] [--form] -o drawing.pdf\n";
    return 2;
  }
  return quillet::RunEmfConversion(files, out, forms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && IsEmfName(argv[1])) return RunEmf(argc, argv);
  try {
    return Run();
  } catch (const std::exception& e) {
    // Only creating the document can get here.
    std::cout << e.what() << '\n' << kEndMessage << std::endl;
    return 1;
  }
}
