// Windows metafiles (WMF, the 16-bit format of pictures in older documents) translated
// record by record into an enhanced metafile, which the metafile player draws. Records
// without an enhanced counterpart are left out and named.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

/// What the translation made of a Windows metafile.
struct TWmfTranslation {
  std::string Emf;  // the enhanced metafile
  /// The picture's size in its device units: the logical units of its bounding box (the
  /// placeable header's, or else the first window the records set).
  int32_t Width = 0;
  int32_t Height = 0;
  /// The records that were not translated, each named once with how often it came.
  std::vector<std::string> NotPlayed;
};

/// Translates the metafile held in AWmf (with or without a placeable header). Raises
/// EMetafileError for bytes that are not a Windows metafile, a header that does not fit,
/// or a picture without a size; a record that does not fit in the file ends the
/// translation there and is named in NotPlayed.
TWmfTranslation TranslateWmf(std::string_view AWmf);

}  // namespace quillet
