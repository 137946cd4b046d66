// quillet: with no arguments, converts sample.odt in the working directory into
// sample.pdf, filling the template's placeholders from the demonstration record; with
// arguments, the command line of driver/options.h.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/cluster.h"
#include "driver/demo.h"
#include "driver/emfconvert.h"
#include "driver/inputs_private.h"
#include "driver/merge.h"
#include "driver/servelaunch.h"
#include "platform/io/streams.h"
#include "service/options.h"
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
    document->Settings().font = "Arial";
    document->LoadFromODT(kTemplateFile);
    document->Settings().fontsize = 9;
    FillDemoReplacements(*document);
    std::cout << document->GeneratePDF();
    // The save replaces an older output only once the new one is complete.
    if (!document->SaveToFile(kOutputFile)) {
      std::cout << "Could not write " << kOutputFile << ": " << document->SaveToFileError() << '\n';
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

// The command line: options parsed first, then the run they ask for.
int RunCommandLine(const std::vector<std::string>& args) {
  using namespace quillet;
  TParsedCommandLine parsed = ParseCommandLine(args);
  if (!parsed.Error.empty()) {
    std::cerr << parsed.Error << '\n';
    return kExitUsage;
  }
  const TQuilletOptions& options = parsed.Options;
  SetFollowLinks(!options.NoFollowLinks);
  switch (options.Mode) {
    case TRunMode::rmHelp: std::cout << UsageText(); return kExitSuccess;
    case TRunMode::rmVersion: std::cout << VersionText(); return kExitSuccess;
    case TRunMode::rmMetafiles:
      if (const std::string input = TInputFiles(options).Named(options.Output); !input.empty()) {
        std::cerr << "quillet: " << OutputIsInputMessage(options.Output, options.Output, input)
                  << "; see 'quillet --help'\n";
        return kExitUsage;
      }
      break;
    case TRunMode::rmVerifyManifest:
    case TRunMode::rmDemo:
    case TRunMode::rmConvert:
    case TRunMode::rmCheck: break;
  }
  TRunEnvironment env;
  env.In = &std::cin;
  env.Out = &std::cout;
  env.Err = &std::cerr;
  env.ErrIsTerminal = isatty(STDERR_FILENO) == 1;
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) env.SourceDateEpoch = epoch;
  env.Processors = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  for (auto [name, into] : {std::pair{"JOB_COMPLETION_INDEX", &env.JobCompletionIndex},
                            std::pair{"SLURM_ARRAY_TASK_ID", &env.SlurmArrayTaskId},
                            std::pair{"SLURM_ARRAY_TASK_MIN", &env.SlurmArrayTaskMin}})
    if (const char* value = std::getenv(name)) *into = value;
  if (options.Mode == TRunMode::rmVerifyManifest) return RunVerifyManifest(options, env);
  if (options.Mode == TRunMode::rmMetafiles) return RunEmfConversion(options, env);
  return RunConversion(options, env);
}

int main(int argc, char** argv) {
  // An interrupted run leaves no temporary file beside its output.
  quillet::RemoveTemporaryFilesOnSignal();
  if (argc > 1 && std::string(argv[1]) == "serve") return quillet::ExecServe(argc, argv);
  if (argc > 1) {
    try {
      std::ios::sync_with_stdio(false);
      return RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
      std::cerr << "quillet: " << e.what() << '\n';
      return quillet::kExitFailed;
    }
  }
  try {
    return Run();
  } catch (const std::exception& e) {
    // Only creating the document can get here.
    std::cout << e.what() << '\n' << kEndMessage << std::endl;
    return 1;
  }
}
