// The styled layout: a letter laid out from the template's own styles, page layouts,
// master pages, headers and footers, fields and lists, drawn into a PDF document. It sits
// beside the fixed flow and shares with it only the parsed template, the placeholders,
// the picture drawing and the report of what is missing.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/datetime.h"
#include "template/kxtemplate.h"
#include "template/kxvalues.h"

namespace quillet {

class TPdfDocument;

namespace styled {
class TStyleSheet;
}

/// What a styled letter reads beside its template.
struct TStyledSettings {
  /// The values of the placeholders (name=value lines, UTF-8); none: every one is missing.
  const TKXNameValueList* Values = nullptr;
  /// The date that date and time fields show; none: the current time.
  std::optional<TDateTime> Date;
  /// Headings go into the document's outline (the document must use outlines).
  bool Outline = false;
  /// The letter's own content, laid out instead of the template's (the expansion of a
  /// data-driven template); none: the template's. Its styles are the template's.
  const TKXNode* Content = nullptr;
  /// Pictures looked up before the template's (those a record gives); none: only those.
  const std::map<std::string, TKXPicture>* Pictures = nullptr;
};

/// What the driver reports of a styled letter.
struct TStyledResult {
  TKXStringList Misses;    ///< placeholders without a value, as the template spells them
  TKXStringList Pictures;  ///< pictures not drawn, each as "name (reason)"
  int32_t Pages = 0;       ///< pages the letter added
};

/// A template read for the styled layout: its styles resolved once, shared read-only by
/// every letter made from it, on any thread.
class TStyledTemplate {
 public:
  /// Reads the styles of `tmpl`, which must outlive the result.
  static std::shared_ptr<const TStyledTemplate> Make(std::shared_ptr<const TKXTemplate> tmpl);
  ~TStyledTemplate();

  const TKXTemplate& Template() const { return *template_; }
  const std::shared_ptr<const TKXTemplate>& Shared() const { return template_; }
  const styled::TStyleSheet& Sheet() const { return *sheet_; }
  /// Lines add the face's line gap to its ascent and descent (the document's setting).
  bool ExternalLeading() const { return externalLeading_; }
  /// The spaces below and above two paragraphs add up (else the larger counts).
  bool SpacingSummed() const { return spacingSummed_; }
  /// The space above a paragraph at the top of a page or cell counts.
  bool SpacingAtTop() const { return spacingAtTop_; }
  /// The space below the last paragraph of a table cell counts.
  bool SpacingInCells() const { return spacingInCells_; }
  /// Proportional line spacing of the former kind: it widens the distance from the line
  /// above, so a paragraph's first line keeps its normal height (the document's setting).
  bool FormerLineSpacing() const { return formerLineSpacing_; }
  /// The file is a template (its media type says so): a letter made from it is a new
  /// document, whose fixed date and time fields take the date it is made on.
  bool NewDocument() const { return newDocument_; }

  /// Lays out one letter after the pages `doc` holds, drawing on new pages of its own size.
  /// Raises Exception (naming the template) on a template beyond its limits.
  TStyledResult AppendLetter(TPdfDocument& doc, const TStyledSettings& settings) const;

 private:
  TStyledTemplate() = default;
  std::shared_ptr<const TKXTemplate> template_;
  std::unique_ptr<styled::TStyleSheet> sheet_;
  bool externalLeading_ = true;
  bool spacingSummed_ = true;
  bool spacingAtTop_ = true;
  bool spacingInCells_ = true;
  bool formerLineSpacing_ = false;
  bool newDocument_ = false;
};

/// A template file read for the styled layout: a package (.odt, .ott), or a flat XML
/// document (.fodt) told by its first bytes. Raises as TKXTemplate's factories do.
std::shared_ptr<const TStyledTemplate> LoadStyledTemplate(const std::string& filename,
                                                          const TKXLimits& limits = {});

}  // namespace quillet
