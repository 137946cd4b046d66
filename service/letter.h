// One letter of a template: a document made for a record's values on the template
// loaded once, laid out and written to bytes, with what it lacked. Shared by every way
// of making letters (files, one combined document, a check of the values).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/datetime.h"
#include "platform/base/exceptions.h"
#include "platform/io/streams.h"
#include "service/options.h"
#include "service/records.h"
#include "template/data/expand.h"
#include "template/kxdocument.h"
#include "template/styled/styledlayout.h"

namespace quillet {

/// What every letter of a run shares; read-only while letters are made.
struct TLetterSettings {
  const TQuilletOptions* Options = nullptr;
  /// The template with its pictures, loaded once.
  const TKXTemplate* Template = nullptr;
  /// The template read for the styled layout; none: the fixed flow lays letters out.
  const TStyledTemplate* Styled = nullptr;
  std::string Seed;  // empty: output not reproducible
  std::optional<TDateTime> Date;
  std::u16string UserPassword;
  std::u16string OwnerPassword;
  /// The template's nested values, formats and repeats, and how records fill them.
  const TDataTemplate* Data = nullptr;
  TDataSettings DataSettings;
  /// The handler made from the passwords once, which every letter copies.
  std::shared_ptr<const TPdfEncryption> Encryption;
};

struct TLetter {
  std::vector<std::string> Misses;
  std::vector<std::string> Pictures;  // not drawn, with the reason
  std::string Pdf;
  uint32_t Crc = 0;            // of Pdf, when it goes into an archive
  std::string Error;           // empty when the letter was made
  bool TemplateError = false;  // Error is the template's, not the output's
  TErrorContext ErrorContext;  // where the error arose, when known
  int64_t Pages = 0;
  uint64_t Bytes = 0;  // of the PDF, once it is written (for --manifest)
  std::string Sha256;
  int Errno = 0;                          // the system's error number of Error, if any
  bool Held = false;                      // not written: values missing with --strict
  int64_t Line = 0;                       // of the record, for messages
  int64_t Index = 0;                      // of the record in the file
  std::string Name;                       // of its file
  std::unique_ptr<TSafeFileStream> File;  // written and closed, waiting for its batch
  bool InBatch = false;                   // File handed to a batch
};

/// What the file identifier of every letter of a run is made from: the template's bytes,
/// the settings that change the file and the date; each letter adds its values.
/// Raises when the template cannot be read.
std::string LetterSeed(const TQuilletOptions& o, const TKXTemplate& tmpl, TDateTime date);

/// An error about the template (its place in content.xml, a construct the layout does not
/// take), which messages name before the letter it arose in.
bool IsTemplateError(const std::exception& e);

/// A document for the settings, on the shared template, with an outline when `outlines`;
/// with `start` atNewDoc its graph waits for the layout's first NewDoc.
std::unique_ptr<TKXPDFDocument> NewDocument(const TLetterSettings& s, bool outlines,
                                            TPdfGraphStart start = TPdfGraphStart::now);

/// The record's values as the document's replacements.
void FillValues(TKXPDFDocument& doc, const TRecord& record);

/// The values of a record as they go into the file identifier.
void AppendSeed(std::string& seed, const TRecord& record);

/// The document information of the settings.
void SetInfo(TPdfDocument& doc, const TLetterSettings& s);

/// The styled layout of the document's values, on pages after those it has; the first
/// letter starts the document afresh, so that the file identifier takes its seed.
TStyledResult LayOutStyled(TKXPDFDocument& doc, const TLetterSettings& s, bool first);

/// Lays out one letter and, when `save`, writes it to bytes. Never raises.
TLetter MakeLetter(const TLetterSettings& s, const TRecord& record, bool save);

/// Each placeholder once, in order of first use, spelled as first met.
std::vector<std::string> Distinct(const std::vector<std::string>& misses);

}  // namespace quillet
