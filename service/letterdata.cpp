/*
 * Derives the directory settings of an expansion from the options, then expands a record into the
 * replacements and pictures of one document, with its own tree when the expansion made one.
 */
#include "service/letterdata.h"

namespace quillet {

TDataSettings DataSettingsOf(const TQuilletOptions& o) {
  TDataSettings settings;
  settings.Locale = o.Locale;
  if (!o.DataFile.empty() && o.DataFile != "-") {
    const size_t slash = o.DataFile.rfind('/');
    settings.DataDirectory = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : o.DataFile.substr(0, slash);
  }
  settings.PictureDirectories = o.PictureDirectories;
  return settings;
}

void FillLetterData(TKXPDFDocument& doc, const TDataTemplate& data, const TDataSettings& settings,
                    const TRecord& record) {
  if (!data.UsesData()) return;
  TLetterData letter = data.Expand(RecordTree(record), settings);
  for (const auto& [key, value] : letter.Values) doc.replacements().SetValue(key, value);
  for (auto& [link, picture] : letter.Pictures) doc.SetPicture(link, std::move(picture));
  if (letter.Tree) {
    doc.SetTree(std::move(letter.Tree));
  }
}

}  // namespace quillet
