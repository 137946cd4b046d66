#include "driver/emfconvert.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "driver/outputfile.h"
#include "pdf/gdi/pdfdocumentgdi.h"
#include "pdf/gdi/pdfform.h"
#include "platform/emf/metafile.h"
#include "platform/io/streams.h"
#include "service/letter.h"

namespace quillet {

namespace {

// Points per 0.01 mm.
constexpr double kPtPerFrameUnit = 72.0 / 2540.0;

// The page's box in frame units (0.01 mm): the frame, and the ink of the bounds that
// lies outside it (the bounds are in device pixels of the reference device).
TRect PageBox(const TEmfHeaderInfo& h) {
  TRect box = h.Frame;
  const TSize um = h.Micrometers.cx > 0 && h.Micrometers.cy > 0
                       ? h.Micrometers
                       : TSize{h.Millimeters.cx * 1000, h.Millimeters.cy * 1000};
  const TRect& b = h.Bounds;
  if (b.right < b.left || b.bottom < b.top || h.Device.cx <= 0 || h.Device.cy <= 0 || um.cx <= 0 ||
      um.cy <= 0)
    return box;
  auto frameX = [&](int32_t v) { return std::floor(v * (um.cx / 10.0) / h.Device.cx); };
  auto frameY = [&](int32_t v) { return std::floor(v * (um.cy / 10.0) / h.Device.cy); };
  auto held = [](double v) { return static_cast<int32_t>(std::clamp(v, -2e9, 2e9)); };
  box.left = std::min(box.left, held(frameX(b.left)));
  box.top = std::min(box.top, held(frameY(b.top)));
  box.right = std::max(box.right, held(frameX(b.right) + 1));
  box.bottom = std::max(box.bottom, held(frameY(b.bottom) + 1));
  return box;
}

// Size in points of a box in frame units, at least one point each way.
void PageSize(const TRect& box, int32_t& width, int32_t& height) {
  auto side = [](int32_t a, int32_t b) {
    const double v = std::round((static_cast<double>(b) - a) * kPtPerFrameUnit);
    return static_cast<int32_t>(std::clamp(v, 1.0, 14400.0));
  };
  width = side(box.left, box.right);
  height = side(box.top, box.bottom);
}

// Points per device unit of the metafile's reference device along one axis (its pixels
// need not be square), as the scale that RenderMetaFile takes (a multiple of the
// document's pixel size).
float DeviceScale(const TEmfHeaderInfo& h, float factor, bool vertical) {
  const int32_t um = vertical ? h.Micrometers.cy : h.Micrometers.cx;
  const int32_t mm = vertical ? h.Millimeters.cy : h.Millimeters.cx;
  const int32_t px = vertical ? h.Device.cy : h.Device.cx;
  double size = 0;
  if (um > 0 && px > 0)
    size = um / 1000.0 / px;
  else if (mm > 0 && px > 0)
    size = static_cast<double>(mm) / px;
  if (!(size > 0) || !std::isfinite(size)) return 1;
  const double scale = size * 72.0 / 25.4 / factor;
  return scale > 1e-4 && scale < 1e4 ? static_cast<float>(scale) : 1.0f;
}

// What a replay skipped, told on the error stream.
void TellSkipped(std::ostream& err, const std::string& file, const TEmfEnumResult& result) {
  for (const std::string& error : result.Errors)
    err << "quillet: " << file << ": " << error << " (skipped)\n";
  if (result.Refused > result.Errors.size())
    err << "quillet: " << file << ": " << result.Refused - result.Errors.size()
        << " more records skipped\n";
  if (result.Stopped) err << "quillet: " << file << ": the rest of the metafile was not read\n";
  for (const std::string& note : result.Notes) err << "quillet: " << file << ": " << note << '\n';
  if (result.OnlyEmfPlus)
    err << "quillet: " << file
        << ": the drawing is in EMF+ records only, which are not drawn: its page is blank\n";
}

// What the file identifier of a reproducible conversion is made from: the drawings and
// the settings that change the file.
std::string DrawingsSeed(const TQuilletOptions& o, TDateTime date) {
  std::ostringstream seed;
  seed.precision(17);
  seed << "quillet drawings\n";
  for (const std::string& file : o.Metafiles) seed << ReadFileBytes(file) << '\0';
  seed << o.MetafileForms << '\0' << o.PdfVersion << '\0' << o.PdfA << '\0'
       << static_cast<int>(o.EmbedFonts) << '\0' << o.Encrypt << '\0' << o.KeyLength << '\0'
       << o.Title << '\0' << o.Author << '\0' << o.Subject << '\0' << o.Keywords << '\0'
       << o.CompressLevel << '\0' << date << '\0';
  if (o.Encrypt)
    for (int p = epPrinting; p <= epPrintingHighResolution; ++p)
      seed << (o.Permissions.Contains(static_cast<TPdfEncryptionPermission>(p)) ? '1' : '0');
  return seed.str();
}

}  // namespace

int RunEmfConversion(const TQuilletOptions& o, const TRunEnvironment& env) {
  std::ostream& err = *env.Err;
  const std::vector<std::string>& emfFiles = o.Metafiles;
  const std::string& outPath = o.Output;
  const bool asForms = o.MetafileForms;
  if (emfFiles.empty()) {
    err << "quillet: no metafile to convert\n";
    return 1;
  }
  TLetterSettings settings;
  if (const std::optional<int> status = PrepareRunSettings(o, env, settings)) return *status;
  try {
    // The document as a letter's: version, PDF/A, fonts, encryption, information.
    std::unique_ptr<TPdfEncryption> encryption;
    if (o.Encrypt) encryption = settings.Encryption->Clone();
    TPdfDocumentGDI doc(false, 0, o.PdfA, std::move(encryption));
    if (o.PdfVersion > doc.FileFormat()) doc.SetFileFormat(o.PdfVersion);
    doc.SetEmbeddedTTF(o.PdfA || o.EmbedFonts != TEmbedFonts::efNone);
    doc.SetEmbeddedWholeTTF(o.EmbedFonts == TEmbedFonts::efWhole);
    if (o.CompressLevel != 0) doc.SetCompressionLevel(o.CompressLevel);
    if (settings.Date) doc.SetFileIDSeed(DrawingsSeed(o, *settings.Date));
    SetInfo(doc, settings);
    // The form made for each file, by name.
    std::map<std::string, std::string> forms;
    for (const std::string& file : emfFiles) {
      TEnhMetaFile mf;
      try {
        mf.LoadFromFile(file);
      } catch (const std::exception& e) {
        err << "quillet: " << file << ": " << e.what() << '\n';
        return 1;
      }
      const TRect box = PageBox(mf.Header());
      int32_t w, h;
      PageSize(box, w, h);
      doc.SetDefaultPageWidth(static_cast<uint32_t>(w));
      doc.SetDefaultPageHeight(static_cast<uint32_t>(h));
      doc.AddPage();
      TPdfCanvas& canvas = *doc.Canvas();
      const float factor = 72.0f / static_cast<float>(doc.ScreenLogPixels());
      const float scaleX = DeviceScale(mf.Header(), factor, false),
                  scaleY = DeviceScale(mf.Header(), factor, true);
      const float xoff = static_cast<float>(-box.left * kPtPerFrameUnit);
      const float yoff = static_cast<float>(-box.top * kPtPerFrameUnit);
      if (asForms) {
        auto [at, added] = forms.try_emplace(file);
        if (added) {
          // A form holds vector graphics and text only: a drawing with a picture is
          // replayed onto its pages instead, each time it is named.
          try {
            auto form = std::make_unique<TPdfForm>(&doc, mf);
            TellSkipped(err, file, form->RenderResult());
            at->second = "Frm" + std::to_string(forms.size() - 1);
            doc.AddXObject(at->second, std::move(form));
          } catch (const std::exception& e) {
            err << "quillet: " << file << ": not a form (" << e.what() << "), drawn on its page\n";
          }
        }
        if (!at->second.empty()) {
          // One form unit is one device unit of the metafile; its y axis runs up from the
          // bottom of the metafile's height.
          const float unitX = scaleX * factor, unitY = scaleY * factor;
          const float y = static_cast<float>(h) - yoff - unitY * static_cast<float>(mf.Height());
          canvas.DrawXObject(xoff, y, unitX, unitY, at->second);
          continue;
        }
      }
      TEmfEnumResult result;
      try {
        result = canvas.RenderMetaFile(mf, scaleX, scaleY, xoff, yoff);
      } catch (const std::exception& e) {
        err << "quillet: " << file << ": " << e.what() << '\n';
        return 1;
      }
      TellSkipped(err, file, result);
    }
    // A file appears only when complete.
    if (outPath == "-") {
      TMemoryStream out;
      doc.SaveToStream(&out, settings.Date ? *settings.Date : 0);
      env.Out->write(out.Memory(), static_cast<std::streamsize>(out.DataString().size()));
      env.Out->flush();
      return *env.Out ? 0 : 1;
    }
    TOutputFile out(outPath);
    doc.SaveToStream(&out, settings.Date ? *settings.Date : 0);
    out.Commit();
    return 0;
  } catch (const std::exception& e) {
    err << "quillet: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace quillet
