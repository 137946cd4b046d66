#include "template/kxtemplate.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "package/zipread.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/io/streams.h"
#include "template/kxnode_private.h"

namespace quillet {

namespace {

// Parses one XML entry of the package; none when the package lacks it and it may be
// absent. Errors say which entry they are of.
TKXTreePtr ParseEntry(const TZipRead& zip, const char* name, bool required, const TKXLimits& limits,
                      const std::string& filename) {
  const int32_t index = zip.NameToIndex(std::string_view(name));
  if (index < 0) {
    if (required)
      throw Exception(std::string(name) + " not found in file",
                      TErrorContext{"template", filename, name});
    return nullptr;
  }
  try {
    // A damaged entry is an error: read as far as it goes it would give a damaged or
    // blank letter that looks like a success.
    const std::optional<uint32_t> size = zip.FullSize(index);
    if (!size)
      throw EZipReadError(std::string("Error decompressing ") + name +
                          ": its sizes cannot be found");
    if (*size > limits.MaxContentSize)
      throw EZipReadError(Format("%s: %u bytes, more than the limit of %u bytes", name,
                                 static_cast<uint64_t>(*size), limits.MaxContentSize));
    const ZipString text = zip.UnZip(index);
    return ParseXMLText(text, limits.Parse);
  } catch (const Exception& e) {
    TErrorContext context = e.Context();
    if (context.File.empty()) context.File = filename;
    if (context.Entry.empty()) context.Entry = name;
    // The line and column of the reader are those of the entry.
    std::string message = e.what();
    if (e.Context().Line >= 0) message = message + " of " + name;
    RaiseAgain(e, message, std::move(context));
  }
}

}  // namespace

void TKXTemplate::LoadPackage(const TZipRead& zip) {
  styles_ = ParseEntry(zip, "styles.xml", false, limits_, filename_);
  // A package of styles alone (a style file the office suite opens as an empty document)
  // has an empty body; without styles either, it is no document.
  content_ = ParseEntry(zip, "content.xml", !styles_, limits_, filename_);
  hasContent_ = content_ != nullptr;
  if (!content_)
    content_ = ParseXMLText(
        "<office:document-content><office:body><office:text/></office:body>"
        "</office:document-content>");
  meta_ = ParseEntry(zip, "meta.xml", false, limits_, filename_);
  CollectPictures(zip, content_.get(), pictures_);
  CollectPictures(zip, styles_.get(), pictures_);
}

std::shared_ptr<const TKXTemplate> TKXTemplate::LoadFromFile(const std::string& filename,
                                                             const TKXLimits& limits) {
  return LoadFromBytes(ReadFileBytes(filename), filename, limits);
}

std::shared_ptr<const TKXTemplate> TKXTemplate::LoadFromBytes(std::string bytes,
                                                              const std::string& name,
                                                              const TKXLimits& limits) {
  std::shared_ptr<TKXTemplate> t(new TKXTemplate);
  t->filename_ = name;
  t->limits_ = limits;
  t->bytes_ = std::move(bytes);
  TZipRead zip(reinterpret_cast<const uint8_t*>(t->bytes_.data()), t->bytes_.size());
  zip.SetMaxEntrySize(limits.MaxContentSize);
  t->LoadPackage(zip);
  return t;
}

std::shared_ptr<const TKXTemplate> TKXTemplate::LoadFromXMLFile(const std::string& filename,
                                                                const TKXLimits& limits) {
  struct stat st;
  if (::stat(filename.c_str(), &st) == 0 &&
      static_cast<uint64_t>(st.st_size) > limits.MaxContentSize)
    throw Exception(Format("%s: %u bytes, more than the limit of %u bytes", filename,
                           static_cast<uint64_t>(st.st_size), limits.MaxContentSize),
                    TErrorContext{"template", filename, ""});
  std::shared_ptr<TKXTemplate> t(new TKXTemplate);
  t->filename_ = filename;
  t->limits_ = limits;
  t->flat_ = true;
  t->bytes_ = ReadFileBytes(filename);
  try {
    t->content_ = ParseXMLText(t->bytes_, limits.Parse);
  } catch (Exception& e) {
    if (e.Context().File.empty()) e.Context().File = filename;
    throw;
  }
  return t;
}

const TKXPicture* TKXTemplate::Picture(const std::string& name) const {
  const auto found = pictures_.find(name);
  return found == pictures_.end() ? nullptr : &found->second;
}

}  // namespace quillet
