// The command line of quillet as a value: what to convert, where the values come from,
// where the letters go and how they are written. Parsing is a pure function of the
// arguments, so that every form can be tested without running a conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pdf/document/pdfdocument.h"
#include "pdf/security/pdfencryption.h"
#include "platform/base/datetime.h"

namespace quillet {

/// Exit statuses of the program.
constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;   // a conversion failed
constexpr int kExitUsage = 2;    // unknown option, missing value, bad pattern
constexpr int kExitMissing = 3;  // values missing with --strict or --check

enum class TRunMode {
  rmDemo,       // no arguments: the demonstration run
  rmConvert,    // a template and its records into letters
  rmCheck,      // list the placeholders and what each record lacks; write nothing
  rmMetafiles,  // .emf drawings into one PDF
  rmHelp,
  rmVersion,
  rmVerifyManifest,  // the manifests of a sharded merge against its data
};

enum class TEmbedFonts { efNone, efSubset, efWhole };

enum class TDataFormat { dfNone, dfJson, dfCsv, dfNdjson };

/// How a template becomes a letter: from its own styles and pages, or today's flow.
enum class TLayout { lyStyled, lyFixed };

struct TQuilletOptions {
  TRunMode Mode = TRunMode::rmDemo;
  std::string TemplateFile;
  std::vector<std::string> Metafiles;  // the .emf inputs of rmMetafiles
  bool MetafileForms = false;          // --form: each drawing a form XObject on its page
  std::string Output;                  // empty: next to the template; "-": standard output
  std::string DataFile;                // empty: no data; "-": standard input
  TDataFormat DataFormat = TDataFormat::dfNone;           // told by the extension when dfNone
  std::vector<std::pair<std::string, std::string>> Sets;  // --set, in the order given
  bool Combine = false;
  std::string ZipPattern = "{n}.pdf";  // entry names of a ZIP output
  bool NoSync = false;                 // --no-sync: files are not flushed to disk
  bool NoFollowLinks = false;          // --no-follow-links: an output that is a link is refused
  std::string TitleKey;
  int32_t Jobs = 0;  // 0: one per processor
  int32_t ShardIndex = 0;
  int32_t ShardCount = 1;
  bool ShardAuto = false;              // --shard auto/N: K from the job runner's index
  std::string Manifest;                // --manifest: a JSON line per letter written
  std::vector<std::string> Manifests;  // the inputs of --verify-manifest
  bool Strict = false;
  bool Quiet = false;
  /// Data-driven templates: the locale of formats ("C": plain digits and English names)
  /// and the directories, besides the data file's, that pictures of records may come from.
  std::string Locale = "C";
  std::vector<std::string> PictureDirectories;

  TPdfFileFormat PdfVersion = pdf13;
  bool PdfA = false;
  TEmbedFonts EmbedFonts = TEmbedFonts::efNone;
  bool Encrypt = false;
  std::string UserPassword;
  std::string OwnerPassword;
  bool UserPasswordGiven = false;  // --user-password was given, perhaps empty
  std::string UserPasswordFile;    // the file's one line is the password
  std::string OwnerPasswordFile;
  TPdfEncryptionPermissions Permissions = TPdfEncryptionPermissions::All();
  /// The encryption: AES-256, or RC4 of 40 or 128 bits (--key-length).
  TPdfEncryptionLevel KeyLength = elAES_256;
  TPDFPaperSize Paper = psLetter;
  std::string Font = "Arial";
  int32_t FontSize = 9;
  int32_t CompressLevel = 0;  // --compress-level; 0: the document's default
  std::string Title, Author, Subject, Keywords;
  std::optional<TDateTime> Date;  // --date, in UTC
  TLayout Layout = TLayout::lyStyled;
  bool LayoutChosen = false;  // --layout given
  bool Outline = false;       // --outline: the headings of a styled letter as the PDF outline
};

struct TParsedCommandLine {
  TQuilletOptions Options;
  /// Empty when the arguments are sound; otherwise the usage error to show (it names the
  /// option and points to --help) and the program exits with kExitUsage.
  std::string Error;
};

/// Parses the arguments after the program name. Reads no file and no environment.
TParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

/// Whether -o names a ZIP archive (a name ending in ".zip", in any case): every letter
/// then goes into it as an entry.
bool IsZipOutput(const std::string& output);

/// The usage text of --help.
std::string UsageText();
/// The text of --version: the program's version and those of the libraries it uses.
std::string VersionText();

/// An ISO 8601 date or date-time ("2024-05-01", "2024-05-01T09:30:00", with "Z" or an
/// offset such as "+02:00"; without one it is taken as UTC) as a UTC date-time.
std::optional<TDateTime> ParseIso8601(const std::string& text);

/// A SOURCE_DATE_EPOCH value (whole seconds since 1970 in UTC) as a date-time; none for
/// anything that is not such a number.
std::optional<TDateTime> ParseSourceDateEpoch(const std::string& text);

}  // namespace quillet
