// The metafile player's entry, RenderMetaFile, and the comment records it reads.
#include <memory>
#include <string>

#include "pdf/document/pdfdocument.h"
#include "pdf/gdi/emfdevice_private.h"
#include "pdf/gdi/pdfenum_private.h"
#include "platform/base/codepage.h"

namespace quillet {

void TPdfEnum::EmrGdiComment(const TEmfRecord& R) {
  const uint32_t n = R.U32(8);
  if (n > 1) HandleComment(R.U8(12), R.Data + 13, n - 1);
}

void TPdfEnum::HandleComment(uint8_t Kind, const uint8_t* P, size_t Len) {
  TEmfDevice& D = Device();
  TPdfCanvas& c = *Canvas;
  auto text = [](const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
  };
  switch (Kind) {
    case pgcOutline: {
      if (Len <= 1) return;
      size_t a = 1, b = Len;
      while (a < b && P[a] <= 32) ++a;
      while (b > a && P[b - 1] <= 32) --b;
      c.Doc()->CreateOutline(Utf8ToUtf16(text(P + a, b - a)), P[0], D.MapY(Current().Position.y));
      break;
    }
    case pgcBookmark: c.Doc()->CreateBookMark(D.MapY(Current().Position.y), text(P, Len)); break;
    case pgcLink:
    case pgcLinkNoBorder: {
      if (Len <= 16) return;
      auto i32 = [P](size_t at) {
        return static_cast<int32_t>(P[at] | P[at + 1] << 8 | P[at + 2] << 16 |
                                    static_cast<uint32_t>(P[at + 3]) << 24);
      };
      const TPdfRect r = D.MapRect({i32(0), i32(4), i32(8), i32(12)}, true);
      c.Doc()->CreateLink(r, text(P + 16, Len - 16), abSolid, Kind == pgcLink ? 1 : 0);
      break;
    }
    default: break;  // other comments, EMF+ records among them
  }
}

TEmfEnumResult TPdfCanvas::RenderMetaFile(const TEnhMetaFile& MF, float ScaleX, float ScaleY,
                                          float XOff, float YOff,
                                          TPdfCanvasRenderMetaFileTextPositioning TextPositioning,
                                          float KerningHScaleBottom, float KerningHScaleTop,
                                          TPdfCanvasRenderMetaFileTextClipping TextClipping) {
  if (ScaleY == 0) ScaleY = ScaleX;
  auto E = std::make_unique<TPdfEnum>(this);
  E->Device().SetDeviceScale(ScaleX * FFactor, ScaleY * FFactor, XOff, YOff);
  E->Device().SetTextSettings(
      {TextPositioning, TextClipping, KerningHScaleBottom, KerningHScaleTop});
  E->Current().WinSize = E->Current().ViewSize = {1, 1};
  GSave();
  {
    // A first look: does any path become a clip? Is the drawing in EMF+ records: a file
    // whose EMF+ header does not call it dual, or one without drawing EMF records?
    struct TClipPathFinder : TEmfRecordSink {
      bool Found = false, Draws = false, EmfPlus = false, PlusOnly = false;
      void Record(const TEmfRecord& R) override {
        Found = Found || R.Type == EMR_SELECTCLIPPATH;
        Draws = Draws || TPdfEnum::DrawingRecord(R.Type);
        if (R.Type == EMR_GDICOMMENT && R.U32(8) >= 4 && R.U32(12) == 0x2B464D45u) {
          // The first EMF+ record of the first comment is the header: its flag 1, dual.
          if (!EmfPlus && R.U32(8) >= 8 && R.U16(16) == 0x4001) PlusOnly = (R.U16(18) & 1) == 0;
          EmfPlus = true;
        }
      }
    } finder;
    MF.Enumerate(finder);
    E->SetMakesClipPaths(finder.Found);
    E->SetPlaysEmfPlus(finder.EmfPlus && (finder.PlusOnly || !finder.Draws));
  }
  TEmfEnumResult result;
  try {
    result = MF.Enumerate(*E);
  } catch (...) {
    E->CloseClip();
    GRestore();
    throw;
  }
  E->CloseClip();
  GRestore();
  // EMF+ records that drew nothing leave a blank page, which is told.
  E->FinishEmfPlus();
  result.OnlyEmfPlus = E->DrawingRecords() == 0 && E->EmfPlusRecords() > 0 && !E->EmfPlusDrew();
  result.Notes = std::move(E->Notes());
  for (std::string& refusal : E->Refusals()) {
    ++result.Refused;
    if (result.Errors.size() < TEmfEnumResult::kMaxErrors)
      result.Errors.push_back(std::move(refusal));
  }
  return result;
}

}  // namespace quillet
