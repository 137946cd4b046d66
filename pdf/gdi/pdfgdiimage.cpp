#include "pdf/gdi/pdfgdiimage.h"

#include <memory>

#include "pdf/document/pdfdocument.h"
#include "platform/format.h"

namespace quillet {

std::string DrawMetafileBitmap(TPdfDocument& ADoc, const TMetafileBitmap& B, const TPdfBox& DrawAt,
                               const TPdfBox* ClipRc) {
  // A plain RGB image, deflated with the document's streams; the same bitmap drawn twice
  // makes two images until the document's image registry serves these records.
  auto image = std::make_unique<TPdfXObject>(&ADoc, false);
  TPdfDictionary* a = image->Attributes();
  a->AddItem("Type", "XObject");
  a->AddItem("Subtype", "Image");
  a->AddItem("Width", B.Width);
  a->AddItem("Height", B.Height);
  a->AddItem("ColorSpace", "DeviceRGB");
  a->AddItem("BitsPerComponent", 8);
  image->Writer().Add(B.Pixels);
  // Image names number the images: the first number not taken yet.
  std::string name;
  for (int i = 0; name.empty() || ADoc.GetXObject(name); ++i) name = Format("BrnImg%d", i);
  ADoc.AddXObject(name, std::move(image));
  TPdfCanvas& c = *ADoc.Canvas();
  if (ClipRc)
    c.DrawXObjectEx(DrawAt.Left, DrawAt.Top, DrawAt.Width, DrawAt.Height, ClipRc->Left, ClipRc->Top,
                    ClipRc->Width, ClipRc->Height, name);
  else
    c.DrawXObject(DrawAt.Left, DrawAt.Top, DrawAt.Width, DrawAt.Height, name);
  return name;
}

}  // namespace quillet
