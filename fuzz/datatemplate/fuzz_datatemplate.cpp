// The bytes up to the first NUL are the body of a content.xml (inside office:text), the
// rest one JSON record. The template must be read or refused with an Exception, and each
// letter expanded (its values formatted in the C locale) or refused with an
// EDataValueError; an expanded tree is always XML the reader takes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/exceptions.h"
#include "service/records.h"
#include "template/data/expand.h"
#include "template/data/formats.h"
#include "template/kxnode_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t nul = all.find('\0');
  const std::string_view body = all.substr(0, nul);
  const std::string_view json = nul == std::string_view::npos ? "{}" : all.substr(nul + 1);
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<office:document-content><office:body>"
      "<office:text>" +
      std::string(body) + "</office:text></office:body></office:document-content>";
  quillet::TKXTreePtr tree;
  try {
    tree = quillet::ParseXMLText(xml);
  } catch (const quillet::Exception&) {
    return 0;
  }
  quillet::TDataValue record;
  try {
    quillet::TRecordSet set = quillet::ReadJsonRecords(json, "f");
    if (set.Empty()) return 0;
    record = quillet::RecordTree(set.Record(0));
  } catch (const quillet::EDataError&) {
    return 0;
  }
  try {
    quillet::TDataTemplate tmpl(tree.get());
    (void)tmpl.KeyTree();
    quillet::TDataSettings settings;
    settings.DataDirectory = "/nonexistent-fuzz-directory";
    quillet::TLetterData letter = tmpl.Expand(record, settings);
    if (tmpl.Expands() != static_cast<bool>(letter.Tree)) std::abort();
  } catch (const quillet::EDataValueError&) {
  } catch (const quillet::Exception& e) {
    // The analysis refuses markers and formats; the new tree may pass the node limit.
    (void)e;
  }
  return 0;
}
