// Rendering in process, for front ends that are not the command line (the HTTP server,
// the Python module): a parsed template, records and output options in, PDF bytes and
// what each letter lacked out. The template is loaded once and shared between threads;
// every call is independent of the others and keeps nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/exceptions.h"
#include "service/options.h"
#include "service/records.h"
#include "template/data/expand.h"
#include "template/kxtemplate.h"
#include "template/styled/styledlayout.h"

namespace quillet {

/// A context that says only the kind of error and, when given, its file.
inline TErrorContext ContextOf(std::string kind, std::string file = {}) {
  TErrorContext c;
  c.Kind = std::move(kind);
  c.File = std::move(file);
  return c;
}

/// Output options that cannot be used: an unknown name, a bad value, options that do not
/// go together. The message is the command line's own, naming the option.
class EOptionsError : public Exception {
 public:
  using Exception::Exception;
};

/// Output options by name, as the command line takes them without their leading dashes
/// and with "_" for "-" (`pdf_version`, `embed_fonts`, `layout`, `locale`, `date`, ...);
/// flags (`pdfa`, `encrypt`) take "true" or "false". Parsed by the command line's own
/// parser, so that every option it knows is known here too.
using TOptionList = std::vector<std::pair<std::string, std::string>>;

/// A template parsed once, with the analysis of its data markers (repeats, sections,
/// formats); read-only, shared between threads.
class TServiceTemplate {
 public:
  /// Raises Exception (kind "template") for markers that do not close or formats unknown.
  explicit TServiceTemplate(std::shared_ptr<const TKXTemplate> tmpl);
  ~TServiceTemplate();
  const TKXTemplate& Template() const { return *tmpl_; }
  const TDataTemplate& Data() const { return *data_; }
  /// Its styles resolved for the styled layout.
  const TStyledTemplate& Styled() const { return *styled_; }

 private:
  std::shared_ptr<const TKXTemplate> tmpl_;
  std::unique_ptr<TDataTemplate> data_;
  std::shared_ptr<const TStyledTemplate> styled_;
};
using TServiceTemplatePtr = std::shared_ptr<const TServiceTemplate>;

/// What every letter of a call is made with: the options parsed once.
class TRenderOptions {
 public:
  /// Raises EOptionsError for an option the command line refuses, and for options that
  /// only the command line may give (files, output names, threads, sharding).
  explicit TRenderOptions(const TOptionList& options);
  const TQuilletOptions& Options() const { return options_; }
  /// The names this front end accepts.
  static bool Known(const std::string& name);
  /// True for the options that carry a secret (they are not taken from a URL).
  static bool Secret(const std::string& name);

 private:
  TQuilletOptions options_;
};

/// One letter made.
struct TRendered {
  std::string Pdf;
  std::vector<std::string> Missing;   ///< the keys without a value, each once
  std::vector<std::string> Pictures;  ///< pictures not drawn, with the reason
  int64_t Pages = 0;
};

/// One letter of a record; raises Exception (with its context, the record when given)
/// when the letter cannot be made. With `strict` options and keys missing, raises
/// Exception of kind "data" naming them.
TRendered RenderLetter(const TServiceTemplate& tmpl, const TRecord& record, const TRenderOptions& o,
                       int64_t recordNumber = -1);

/// Many letters: one PDF per record, named by `pattern` (the -o pattern of the command
/// line, "letter-{n}.pdf" when empty; a name that repeats gets the record's number), or
/// with `combine` one PDF of them all. Raises as RenderLetter does, naming the record.
struct TMerged {
  bool Combined = false;
  std::string Combination;                        ///< the combined PDF
  std::vector<std::string> Names;                 ///< of each letter
  std::vector<std::string> Letters;               ///< the PDF of each letter
  std::vector<std::vector<std::string>> Missing;  ///< per record
};

TMerged RenderMany(const TServiceTemplate& tmpl, const TRecordSet& records, const TRenderOptions& o,
                   bool combine, const std::string& pattern, int32_t jobs);

/// The placeholders of the template, each once, and for every record the keys it lacks
/// (record numbers from 1, only the records lacking any).
struct TChecked {
  std::vector<std::string> Keys;
  std::vector<std::pair<int64_t, std::vector<std::string>>> Lacking;
};

/// The letters of a merge in a ZIP archive under their names, stored as they are.
std::string ZipLetters(const TMerged& merged);

TChecked CheckTemplate(const TServiceTemplate& tmpl, const TRecordSet* records,
                       const TRenderOptions& o);

/// A template package from its bytes; `name` stands for the file in errors.
TServiceTemplatePtr LoadTemplateBytes(std::string bytes, const std::string& name);
/// A template package from its file.
TServiceTemplatePtr LoadTemplateFile(const std::string& path);

/// The SHA-256 of `bytes` in lower-case hexadecimal.
std::string Sha256Hex(const std::string& bytes);

}  // namespace quillet
