// Data-driven templates: repeated table rows, sections and conditions, nested values,
// formats and pictures from the record. A template is read once into a TDataTemplate;
// each letter then gets the values of its placeholders and, when the template repeats or
// leaves out parts, a tree of its own made from the shared one (which nothing changes).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "template/data/datavalue.h"
#include "template/kxtemplate.h"
#include "template/kxtree.h"

namespace quillet {

/// What the expansion of every letter of a run shares.
struct TDataSettings {
  std::string Locale = "C";  // "C": the digits and names of plain text; else through ICU
  /// Pictures named by a path: relative to this directory (the data file's) and refused
  /// when they leave it, unless they stay inside one of PictureDirectories.
  std::string DataDirectory = ".";
  std::vector<std::string> PictureDirectories;
};

/// What one letter takes from its record.
struct TLetterData {
  TKXTreePtr Tree;  // none: the template's own content is laid out
  /// The value of every placeholder the tree names, by its key as written there (a
  /// placeholder without a value is not listed and is reported missing as always).
  std::vector<std::pair<std::string, std::string>> Values;
  /// Pictures of the record, by the link that the frame's image names in the tree.
  std::vector<std::pair<std::string, TKXPicture>> Pictures;
};

class TDataTemplate {
 public:
  /// Reads the markers, keys and formats of `content`, which must outlive this object.
  /// Raises Exception for a section that is not closed or crossed with another (naming
  /// both markers and their places), a close that opens nothing, and an unknown format.
  /// The placeholders of `styles` (headers and footers of styles.xml), when given, get
  /// their values too; what repeats is the content's alone.
  explicit TDataTemplate(const TKXNode* content, const TKXNode* styles = nullptr);
  ~TDataTemplate();
  TDataTemplate(const TDataTemplate&) = delete;
  TDataTemplate& operator=(const TDataTemplate&) = delete;

  /// True when a placeholder names a nested value or a format, a section or condition,
  /// or a frame a picture of the data: the letters need their record as a tree. Without
  /// any, a letter's flat values are all it needs.
  bool UsesData() const { return usesData_; }
  /// True when letters may differ in their structure (sections, conditions, rows that may
  /// repeat, pictures inside them): each gets its own tree.
  bool Expands() const { return expands_; }
  /// The keys, arrays, sections and conditions used, one a line, indented by nesting.
  std::string KeyTree() const;

  /// The letter of `record`. Raises EDataValueError for a value a format cannot take;
  /// picture problems are the layout's to report (the picture is then not drawn).
  TLetterData Expand(const TDataValue& record, const TDataSettings& settings) const;

 private:
  struct TKeyNode;
  struct TStatic;
  friend class TExpander;
  const TKXNode* content_;
  bool usesData_ = false;
  bool expands_ = false;
  std::vector<std::string> keys_;       // placeholders as written, each once, in order
  std::vector<std::string> styleKeys_;  // those of the styles, which never repeat
  std::unique_ptr<TKeyNode> tree_;
  std::unique_ptr<TStatic> static_;
};

/// The bytes of a picture that a record names: a data: URI of a PNG, JPEG or GIF, or a
/// file within the directories `settings` allows. `picture.problem` says why not.
TKXPicture LoadDataPicture(const std::string& reference, const TDataSettings& settings);

}  // namespace quillet
