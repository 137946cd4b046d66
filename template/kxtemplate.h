// A template loaded and checked once: the package's content, styles and meta trees and
// the pictures they name. Read-only after loading, so one template serves every letter of
// a merge, on any number of threads, in either layout.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "template/kxtree.h"

namespace quillet {

class TZipRead;

/// Bounds on what a template may cost, so that a hostile one fails with a clear error
/// instead of exhausting memory. With the defaults, loading and laying out any template
/// stay below 1 GiB, and a letter of well over a thousand pages is within them.
struct TKXLimits {
  uint64_t MaxContentSize = uint64_t{256} << 20;  ///< uncompressed XML entry, in bytes
  TKXParseLimits Parse;                           ///< nodes and attributes of a tree
  uint32_t MaxWords = 2000000;                    ///< words the layout places
  uint64_t MaxText = uint64_t{64} << 20;          ///< bytes of those words together
  uint32_t MaxColumns = 16384;                    ///< columns of one table, repeats counted
};

/// A picture of the template package: its bytes, or why it cannot be had.
struct TKXPicture {
  std::string bytes;
  std::string problem;
};

/// The bytes of base64 text (as in office:binary-data or a data: URI); characters outside
/// the alphabet, such as padding and line breaks, are skipped.
std::string DecodeBase64(std::string_view s);

/// The pictures the draw:image elements under `root` name, read from `zip` into `pictures`
/// (each name once; a missing or unreadable entry keeps its reason).
void CollectPictures(const TZipRead& zip, const TKXNode* root,
                     std::map<std::string, TKXPicture>& pictures);

/// A parsed template. Load it with one of the factories; afterwards nothing changes it.
class TKXTemplate {
 public:
  /// An OpenDocument package (.odt, .ott): content.xml is required; styles.xml and
  /// meta.xml are read when present. A damaged entry or one beyond `limits` raises
  /// EZipReadError naming it; XML errors raise Exception with the entry as context.
  static std::shared_ptr<const TKXTemplate> LoadFromFile(const std::string& filename,
                                                         const TKXLimits& limits = {});
  /// The same for a package held in memory; `name` stands for the file in errors.
  static std::shared_ptr<const TKXTemplate> LoadFromBytes(std::string bytes,
                                                          const std::string& name,
                                                          const TKXLimits& limits = {});
  /// A flat XML document (.fodt, or a bare content.xml): one tree holds everything.
  static std::shared_ptr<const TKXTemplate> LoadFromXMLFile(const std::string& filename,
                                                            const TKXLimits& limits = {});

  /// The file the template came from (or the name given with its bytes).
  const std::string& FileName() const { return filename_; }
  /// The bytes of the package or flat file as read.
  const std::string& Bytes() const { return bytes_; }
  /// True for a flat XML document: Content() then holds the styles as well.
  bool IsFlat() const { return flat_; }
  /// The root of content.xml (of the whole document when flat). The layouts walk it and
  /// never change it.
  TKXNode* Content() const { return content_.get(); }
  /// False for a package of styles alone, whose Content() is an empty body.
  bool HasContent() const { return hasContent_; }
  /// The root of styles.xml, or none (always none when flat).
  const TKXNode* Styles() const { return styles_.get(); }
  /// The root of meta.xml, or none.
  const TKXNode* Meta() const { return meta_.get(); }
  /// The pictures that the trees name, by their link.
  const std::map<std::string, TKXPicture>& Pictures() const { return pictures_; }
  /// The picture of that link, or none.
  const TKXPicture* Picture(const std::string& name) const;
  /// The limits it was loaded with; the layouts keep to them too.
  const TKXLimits& Limits() const { return limits_; }

 private:
  TKXTemplate() = default;
  void LoadPackage(const TZipRead& zip);

  std::string filename_;
  std::string bytes_;
  bool flat_ = false;
  bool hasContent_ = true;
  TKXLimits limits_;
  TKXTreePtr content_;
  TKXTreePtr styles_;
  TKXTreePtr meta_;
  std::map<std::string, TKXPicture> pictures_;
};

}  // namespace quillet
