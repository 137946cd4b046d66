#include "driver/emfconvert.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <map>

#include "driver/outputfile.h"
#include "pdf/gdi/pdfdocumentgdi.h"
#include "pdf/gdi/pdfform.h"
#include "platform/metafile.h"
#include "platform/streams.h"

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

// Points per device unit of the metafile's reference device, as the scale that
// RenderMetaFile takes (a multiple of the document's pixel size).
float DeviceScale(const TEmfHeaderInfo& h, float factor) {
  double mm = 0;
  if (h.Micrometers.cx > 0 && h.Device.cx > 0)
    mm = h.Micrometers.cx / 1000.0 / h.Device.cx;
  else if (h.Millimeters.cx > 0 && h.Device.cx > 0)
    mm = static_cast<double>(h.Millimeters.cx) / h.Device.cx;
  if (!(mm > 0) || !std::isfinite(mm)) return 1;
  const double scale = mm * 72.0 / 25.4 / factor;
  return scale > 1e-4 && scale < 1e4 ? static_cast<float>(scale) : 1.0f;
}

// What a replay skipped, told on stderr.
void TellSkipped(const std::string& file, const TEmfEnumResult& result) {
  for (const std::string& error : result.Errors)
    std::cerr << "quillet: " << file << ": " << error << " (skipped)\n";
  if (result.Refused > result.Errors.size())
    std::cerr << "quillet: " << file << ": " << result.Refused - result.Errors.size()
              << " more records skipped\n";
  if (result.Stopped)
    std::cerr << "quillet: " << file << ": the rest of the metafile was not read\n";
}

}  // namespace

int RunEmfConversion(const std::vector<std::string>& emfFiles, const std::string& outPath,
                     bool asForms, int compressLevel) {
  if (emfFiles.empty()) {
    std::cerr << "quillet: no metafile to convert\n";
    return 1;
  }
  try {
    TPdfDocumentGDI doc;
    if (compressLevel != 0) doc.SetCompressionLevel(compressLevel);
    // The form made for each file, by name.
    std::map<std::string, std::string> forms;
    for (const std::string& file : emfFiles) {
      TEnhMetaFile mf;
      try {
        mf.LoadFromFile(file);
      } catch (const std::exception& e) {
        std::cerr << "quillet: " << file << ": " << e.what() << '\n';
        return 1;
      }
      const TRect box = PageBox(mf.Header());
      int32_t w, h;
      PageSize(box, w, h);
      doc.SetDefaultPageWidth(static_cast<uint32_t>(w));
      doc.SetDefaultPageHeight(static_cast<uint32_t>(h));
      doc.AddPage();
      TPdfCanvas& canvas = *doc.Canvas();
      const float scale =
          DeviceScale(mf.Header(), 72.0f / static_cast<float>(doc.ScreenLogPixels()));
      const float xoff = static_cast<float>(-box.left * kPtPerFrameUnit);
      const float yoff = static_cast<float>(-box.top * kPtPerFrameUnit);
      if (asForms) {
        auto [at, added] = forms.try_emplace(file);
        if (added) {
          // A form holds vector graphics and text only: a drawing with a picture is
          // replayed onto its pages instead, each time it is named.
          try {
            auto form = std::make_unique<TPdfForm>(&doc, mf);
            TellSkipped(file, form->RenderResult());
            at->second = "Frm" + std::to_string(forms.size() - 1);
            doc.AddXObject(at->second, std::move(form));
          } catch (const std::exception& e) {
            std::cerr << "quillet: " << file << ": not a form (" << e.what()
                      << "), drawn on its page\n";
          }
        }
        if (!at->second.empty()) {
          // One form unit is one device unit of the metafile; its y axis runs up from the
          // bottom of the metafile's height.
          const float unit = scale * 72.0f / static_cast<float>(doc.ScreenLogPixels());
          const float y = static_cast<float>(h) - yoff - unit * static_cast<float>(mf.Height());
          canvas.DrawXObject(xoff, y, unit, unit, at->second);
          continue;
        }
      }
      TEmfEnumResult result;
      try {
        result = canvas.RenderMetaFile(mf, scale, scale, xoff, yoff);
      } catch (const std::exception& e) {
        std::cerr << "quillet: " << file << ": " << e.what() << '\n';
        return 1;
      }
      TellSkipped(file, result);
    }
    // A file appears only when complete.
    if (outPath == "-") {
      TMemoryStream out;
      doc.SaveToStream(&out);
      std::cout.write(out.Memory(), static_cast<std::streamsize>(out.DataString().size()));
      std::cout.flush();
      return std::cout ? 0 : 1;
    }
    TOutputFile out(outPath);
    doc.SaveToStream(&out);
    out.Commit();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "quillet: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace quillet
