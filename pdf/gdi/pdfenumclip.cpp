// The metafile player's clipping: the meta region and the clip region as GDI keeps them
// (rectangles intersected, excluded, regions selected by mode, offsets, clip paths), and
// their writing as one clip group ("q", the clip paths, ... "Q") around the drawing they
// clip.
#include <algorithm>

#include "pdf/canvas/pdfpage.h"
#include "pdf/gdi/emfdevice_private.h"
#include "pdf/gdi/pdfenum_private.h"
#include "platform/base/exceptions.h"

namespace quillet {

namespace {

TPdfBox Intersect(const TPdfBox& a, const TPdfBox& b) {
  TPdfBox r;
  r.Left = std::max(a.Left, b.Left);
  r.Top = std::max(a.Top, b.Top);
  r.Width = std::max(std::min(a.Left + a.Width, b.Left + b.Width) - r.Left, 0.0f);
  r.Height = std::max(std::min(a.Top + a.Height, b.Top + b.Height) - r.Top, 0.0f);
  return r;
}

TPdfBox Bound(const std::vector<TPdfBox>& boxes) {
  TPdfBox r = boxes.front();
  for (const TPdfBox& b : boxes) {
    const float right = std::max(r.Left + r.Width, b.Left + b.Width);
    const float top = std::max(r.Top + r.Height, b.Top + b.Height);
    r.Left = std::min(r.Left, b.Left);
    r.Top = std::min(r.Top, b.Top);
    r.Width = right - r.Left;
    r.Height = top - r.Top;
  }
  return r;
}

// Everything an excluding path cuts its boxes out of.
constexpr TPdfBox kEverything{-100000, -100000, 300000, 300000};

}  // namespace

void TPdfEnum::EmrSetMetaRgn(const TEmfRecord&) {
  try {
    SetMetaRgn();
  } catch (const Exception&) {
  }
}

void TPdfEnum::EmrClipRect(const TEmfRecord& R) {
  const TPdfRect r = Device().MapRect(R.Rect(8), true);
  const TPdfBox box{r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top};
  if (R.Type == EMR_INTERSECTCLIPRECT)
    IntersectClip(box);
  else
    ExcludeClip(box);
}

void TPdfEnum::EmrOffsetClipRgn(const TEmfRecord& R) {
  TEmfDevice& D = Device();
  const TPoint p = R.Point(8);
  OffsetClip(D.MapXF(static_cast<float>(p.x)) - D.MapXF(0),
             D.MapYF(static_cast<float>(p.y)) - D.MapYF(0));
}

void TPdfEnum::EmrSelectClipPath(const TEmfRecord&) { SelectClipPath(); }

void TPdfEnum::EmrExtSelectClipRgn(const TEmfRecord& R) {
  // The region's rectangles are in device units, after the region's 32-byte header.
  const uint32_t bytes = R.U32(8);
  std::vector<TPdfBox> boxes;
  if (bytes >= 32)
    for (uint32_t i = 0, n = R.U32(24); i < n; ++i)
      boxes.push_back(Device().MapDeviceBox(R.Rect(48 + 16 * static_cast<size_t>(i))));
  SelectClipBoxes(R.U32(12), boxes);
}

void TPdfEnum::InitMetaRgn(const TRect& ClientRect) {
  const TPdfRect r = Device().MapRect(ClientRect, true);
  fInitMetaRgn = {r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top};
  Current().MetaRgn = fInitMetaRgn;
  Current().ClipRgnNull = true;
}

TPdfBox TPdfEnum::IntersectClipRect(const TPdfBox& ClpRect, const TPdfBox& CurrRect) {
  if (ClpRect.Width == 0 && ClpRect.Height == 0) return CurrRect;
  return Intersect(ClpRect, CurrRect);
}

void TPdfEnum::ClipChanged() {
  TPdfEnumState& s = Current();
  s.ClipRgnNull = s.Clips.empty();
  if (s.ClipRgnNull) {
    s.ClipRgn = {};
    return;
  }
  // The box around the clip region: where its including paths meet.
  bool any = false;
  TPdfBox box = s.MetaRgn;
  for (const TEmfClipPath& p : s.Clips) {
    if (p.Outside || p.Boxes.empty()) continue;
    box = any ? Intersect(box, Bound(p.Boxes)) : Bound(p.Boxes);
    any = true;
  }
  s.ClipRgn = box;
}

void TPdfEnum::SetMetaRgn() {
  TPdfEnumState& s = Current();
  if (s.ClipRgnNull) return;
  s.MetaRgn = IntersectClipRect(s.ClipRgn, s.MetaRgn);
  s.MetaClips.insert(s.MetaClips.end(), s.Clips.begin(), s.Clips.end());
  s.Clips.clear();
  ClipChanged();
}

void TPdfEnum::ExtSelectClipRgn(uint32_t iMode) { SelectClipBoxes(iMode, {}); }

void TPdfEnum::SelectClipBoxes(uint32_t iMode, const std::vector<TPdfBox>& Boxes) {
  std::vector<TEmfClipPath>& clips = Current().Clips;
  switch (iMode) {
    case 1:  // and
      clips.push_back({Boxes.empty() ? std::vector<TPdfBox>{TPdfBox{}} : Boxes});
      break;
    case 2:  // or: exact while the clip is one union of boxes
      if (Boxes.empty() || clips.empty()) break;
      if (clips.size() == 1 && !clips[0].Outside && clips[0].PathId == 0)
        clips[0].Boxes.insert(clips[0].Boxes.end(), Boxes.begin(), Boxes.end());
      break;
    case 4:  // difference
      if (!Boxes.empty()) clips.push_back({Boxes, true});
      break;
    case 5:  // copy; without a region the default clip, which is none
      clips.clear();
      if (!Boxes.empty()) clips.push_back({Boxes});
      break;
    default: break;  // exclusive or: kept as it was
  }
  ClipChanged();
}

void TPdfEnum::IntersectClip(const TPdfBox& Box) {
  std::vector<TEmfClipPath>& clips = Current().Clips;
  // Rectangles intersected one after the other stay one box.
  if (!clips.empty() && clips.back().Boxes.size() == 1 && !clips.back().Outside &&
      clips.back().PathId == 0)
    clips.back().Boxes[0] = Intersect(clips.back().Boxes[0], Box);
  else
    clips.push_back({{Box}});
  ClipChanged();
}

void TPdfEnum::ExcludeClip(const TPdfBox& Box) {
  Current().Clips.push_back({{Box}, true});
  ClipChanged();
}

void TPdfEnum::OffsetClip(float dx, float dy) {
  for (TEmfClipPath& p : Current().Clips)
    for (TPdfBox& b : p.Boxes) {
      b.Left += dx;
      b.Top += dy;
    }
  ClipChanged();
}

void TPdfEnum::SelectClipPath() {
  TPdfEnumState& s = Current();
  if (s.PolyFillMode == 1)
    Canvas->EoClip();
  else
    Canvas->Clip();
  Device().EndPath();
  s.Clips.push_back({{}, false, ++fPathClips});
  ClipChanged();
  // Written where it stands: the clip group now holds it.
  fWrittenClip = s.MetaClips;
  fWrittenClip.insert(fWrittenClip.end(), s.Clips.begin(), s.Clips.end());
}

void TPdfEnum::ApplyClip(bool AGroup) {
  const TPdfEnumState& s = Current();
  std::vector<TEmfClipPath> want = s.MetaClips;
  want.insert(want.end(), s.Clips.begin(), s.Clips.end());
  if (fClipOpen && want == fWrittenClip) return;
  if (!fClipOpen && want.empty() && !AGroup) return;
  CloseClip();
  fWrittenClip = want;
  if (want.empty() && !AGroup) return;
  TPdfCanvas& c = *Canvas;
  TEmfDevice& D = Device();
  c.GSave();
  fClipOpen = true;
  for (const TEmfClipPath& p : want) {
    if (p.PathId != 0) continue;  // a clip path: gone with the group it was made in
    if (p.Outside)
      D.Rectangle(kEverything.Left, kEverything.Top, kEverything.Width, kEverything.Height);
    for (const TPdfBox& b : p.Boxes) D.Rectangle(b.Left, b.Top, b.Width, b.Height);
    if (p.Outside)
      c.EoClip();
    else
      c.Clip();
    D.EndPath();
  }
}

void TPdfEnum::CloseClip() {
  if (!fClipOpen) return;
  Canvas->GRestore();
  fClipOpen = false;
  fWrittenClip.clear();
  // The colours, pen and font written inside the group are undone with it.
  fFillColor = fStrokeColor = fPenStyle = -1;
  fPenWidth = -1;
  if (Canvas->Page()) Canvas->Page()->SetFont(nullptr);
}

TPdfBox TPdfEnum::GetClipRect() const {
  const TPdfEnumState& s = DC[nDC];
  return s.ClipRgnNull ? s.MetaRgn : s.ClipRgn;
}

}  // namespace quillet
