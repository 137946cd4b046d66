// Feeds arbitrary bytes as a Windows metafile to the translation, checks that what it
// writes is an enhanced metafile whose every record fits its layout, plays it into a box
// of a page and saves the document. A bad file may raise the system's exceptions; nothing
// else may go wrong.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/gdi/pdfdocumentgdi.h"
#include "pdf/gdi/pdfpicture.h"
#include "platform/base/exceptions.h"
#include "platform/emf/metafile.h"
#include "platform/emf/wmf.h"
#include "platform/io/streams.h"

namespace {

struct TNone : quillet::TEmfRecordSink {
  void Record(const quillet::TEmfRecord&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const TWmfTranslation t = TranslateWmf(bytes);
    if (t.Width <= 0 || t.Height <= 0) __builtin_trap();
    TEnhMetaFile mf;
    mf.LoadFromBytes(t.Emf);
    TNone sink;
    const TEmfEnumResult r = mf.Enumerate(sink);
    if (r.Refused != 0 || r.Stopped) __builtin_trap();  // the translation writes sound records
  } catch (const EMetafileError&) {
    return 0;
  }
  TPdfDocumentGDI doc;
  doc.AddPage();
  try {
    DrawPictureInBox(doc, bytes, TPdfBox{10, 10, 200, 100});
  } catch (const Exception&) {
  }
  TMemoryStream out;
  doc.SaveToStream(&out);
  return 0;
}
