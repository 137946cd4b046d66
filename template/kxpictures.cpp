// Pictures in letters: a draw:frame holding a draw:image is placed in the text flow at
// the frame's size and drawn with the words; the picture comes from the package (or from
// the image's inline binary data in a flat XML file).
#include <cmath>
#include <vector>

#include "package/zipread.h"
#include "pdf/canvas/pdfcanvas.h"
#include "pdf/gdi/pdfpicture.h"
#include "pdf/images/pdfimageregistry.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/pictures/pictures.h"
#include "template/kxclamp_private.h"
#include "template/kxlayout_private.h"

namespace quillet {

namespace {

bool IsElement(const TKXNode* node, std::string_view type, std::string_view subtype) {
  return node && SameTextAscii(node->nodetype, type) && SameTextAscii(node->nodesubtype, subtype);
}

std::string AttributeOf(const TKXNode* node, std::string_view name, std::string_view nametype) {
  for (const auto& entry : node->attributes) {
    const TKXAttrib* a = entry.object;
    if (a && SameTextAscii(a->name, name) && SameTextAscii(a->nametype, nametype))
      return a->data.str();
  }
  return std::string();
}

// The draw:image elements directly under a frame, in order: the picture, then the
// fallback the office suite writes beside a picture of a kind fewer readers draw (SVG).
std::vector<TKXNode*> FrameImages(const TKXNode* frame) {
  std::vector<TKXNode*> images;
  for (size_t i = 0; i < frame->subnodes.Count(); ++i)
    if (TKXNode* child = frame->subnodes.Object(i); IsElement(child, "DRAW", "IMAGE"))
      images.push_back(child);
  return images;
}

// A length of the office format (in, cm, mm, pt, pc, px) in points; 0 when unreadable.
float LengthInPoints(std::string_view s) {
  size_t end = 0;
  while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == '.' || s[end] == '-'))
    ++end;
  const std::string number(s.substr(0, end));
  char* stop = nullptr;
  const double v = std::strtod(number.c_str(), &stop);
  if (number.empty() || stop != number.c_str() + number.size() || !std::isfinite(v)) return 0;
  const std::string_view unit = s.substr(end);
  double points = v;
  if (SameTextAscii(unit, "in"))
    points = v * 72;
  else if (SameTextAscii(unit, "cm"))
    points = v / 2.54 * 72;
  else if (SameTextAscii(unit, "mm"))
    points = v / 25.4 * 72;
  else if (SameTextAscii(unit, "pc"))
    points = v * 12;
  else if (SameTextAscii(unit, "px"))
    points = v * 0.75;
  // Beyond any page: refused like an unreadable length.
  if (!(points > 0) || points > 14400) return 0;
  return static_cast<float>(points);
}

// The text of an office:binary-data element under the image, or empty.
std::string InlineData(const TKXNode* image) {
  for (size_t i = 0; i < image->subnodes.Count(); ++i) {
    const TKXNode* child = image->subnodes.Object(i);
    if (!IsElement(child, "OFFICE", "BINARY-DATA")) continue;
    std::string text;
    for (size_t k = 0; k < child->subnodes.Count(); ++k)
      if (const TKXNode* t = child->subnodes.Object(k); t && t->IsText()) text += t->data;
    return DecodeBase64(text);
  }
  return std::string();
}

// The package entry an image link names: "Pictures/a.png" or "./Pictures/a.png"; empty
// for links that lead outside the package.
std::string PackageEntry(std::string_view href) {
  while (href.starts_with("./")) href.remove_prefix(2);
  if (href.empty() || href.starts_with("/") || href.starts_with("../") ||
      href.find("://") != std::string_view::npos)
    return std::string();
  // The reader keeps entry names with "\\" separators.
  std::string entry(href);
  for (char& c : entry)
    if (c == '/') c = '\\';
  return entry;
}

}  // namespace

std::string DecodeBase64(std::string_view s) {
  std::string out;
  out.reserve(s.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (const char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      continue;  // padding and line breaks
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

void CollectPictures(const TZipRead& zip, const TKXNode* root,
                     std::map<std::string, TKXPicture>& pictures) {
  if (!root) return;
  std::vector<const TKXNode*> pending{root};
  while (!pending.empty()) {
    const TKXNode* node = pending.back();
    pending.pop_back();
    for (size_t i = 0; i < node->subnodes.Count(); ++i)
      if (const TKXNode* child = node->subnodes.Object(i)) pending.push_back(child);
    // Pictures of frames, and the background pictures of styles (cells, paragraphs, pages).
    if (!IsElement(node, "DRAW", "IMAGE") && !IsElement(node, "STYLE", "BACKGROUND-IMAGE"))
      continue;
    const std::string href = AttributeOf(node, "XLINK", "HREF");
    if (href.empty() || pictures.count(href)) continue;
    TKXPicture& picture = pictures[href];
    const std::string entry = PackageEntry(href);
    const int32_t index = entry.empty() ? -1 : zip.NameToIndex(entry);
    if (index < 0) {
      picture.problem = "not in the package";
      continue;
    }
    try {
      picture.bytes = zip.UnZip(index);
    } catch (const std::exception& e) {
      picture.problem = e.what();
    }
  }
}

void TKXLayout::LoadPictures(const TZipRead& zip, const TKXNode* root) {
  pictures.clear();
  CollectPictures(zip, root, pictures);
}

void TKXLayout::SetPicture(const std::string& name, TKXPicture picture) {
  pictures[name] = std::move(picture);
}

bool TKXLayout::FrameNode(TKXNode* node) {
  const std::vector<TKXNode*> images = FrameImages(node);
  if (images.empty()) return false;
  // The first picture of the frame that can be drawn; when none can, the first one is
  // the one reported.
  std::string name;
  std::string problem;
  for (size_t k = 0; k < images.size(); ++k) {
    TKXNode* image = images[k];
    std::string candidate = AttributeOf(image, "XLINK", "HREF");
    if (candidate.empty()) {
      // A flat XML file holds the picture itself.
      candidate = AttributeOf(node, "DRAW", "NAME");
      if (candidate.empty()) candidate = "picture";
      if (k > 0) candidate += " (" + std::to_string(k + 1) + ")";
      TKXPicture& picture = pictures[candidate];
      picture.bytes = InlineData(image);
      if (picture.bytes.empty()) picture.problem = "no picture data";
    }
    const TKXPicture* found = FindPicture(candidate);
    std::string why = found ? found->problem : std::string("not in the package");
    if (why.empty() && DetectPictureKind(found->bytes) == pkUnknown)
      why = "not a JPEG, PNG, GIF, WMF or EMF picture";
    if (k == 0 || why.empty()) {
      name = std::move(candidate);
      problem = std::move(why);
    }
    if (problem.empty()) break;
  }
  const float width = LengthInPoints(AttributeOf(node, "SVG", "WIDTH"));
  const float height = LengthInPoints(AttributeOf(node, "SVG", "HEIGHT"));
  if (problem.empty() && (width <= 0 || height <= 0)) problem = "the frame has no size";
  if (!problem.empty()) {
    picturesskipped.push_back(name + " (" + problem + ")");
    return true;
  }

  const TKXTableElement& cell = *curtable->curcell;
  const bool asChar = SameTextAscii(AttributeOf(node, "TEXT", "ANCHOR-TYPE"), "as-char");
  const auto w = static_cast<int32_t>(std::ceil(width));
  const auto h = static_cast<int32_t>(std::ceil(height));
  if (asChar && int64_t{curx} + w > cell.pxright && curx > cell.pxleft) {
    // Wrapped like a word that does not fit.
    cury = SatAdd(cury, -(int64_t{maxlineheight} + 3));
    curx = cell.pxleft;
    if (cury < bottommargin) {
      tempcurpage = SatAdd(tempcurpage, 1);
      cury = topmargin;
    }
  }
  // A picture that would reach below the bottom margin starts the next page.
  if (int64_t{cury} - h < bottommargin && cury != topmargin) {
    tempcurpage = SatAdd(tempcurpage, 1);
    cury = topmargin;
  }
  const int32_t x = asChar ? curx : cell.pxleft;
  AddDeferredPicture(tempcurpage, x, cury, std::move(name), width, height);
  // The line is as tall as the picture: the flow goes on below it.
  if (h > maxlineheight) maxlineheight = h;
  const int32_t right = SatAdd(x, w);
  if (asChar) curx = right;
  if (TKXTableColumn* col = curtable->curcol)
    if (col->rightmost < right) col->rightmost = right;
  return true;
}

const TKXPicture* TKXLayout::FindPicture(const std::string& name) const {
  if (const auto own = pictures.find(name); own != pictures.end()) return &own->second;
  if (sharedpictures)
    if (const auto shared = sharedpictures->find(name); shared != sharedpictures->end())
      return &shared->second;
  return nullptr;
}

void TKXLayout::DrawDeferredPicture(const TKXDrawLater& record) {
  const TKXPicture* found = FindPicture(record.text);
  if (!found || !found->problem.empty()) return;
  const TPdfBox box{static_cast<float>(record.x), static_cast<float>(record.y) - record.ph,
                    record.pw, record.ph};
  try {
    const std::vector<std::string> left = DrawPictureInBox(pdf_, found->bytes, box);
    if (!left.empty()) {
      std::string parts;
      for (const std::string& part : left) parts += (parts.empty() ? "" : ", ") + part;
      picturesskipped.push_back(record.text + " (drawn without " + parts + ")");
    }
  } catch (const Exception& e) {
    picturesskipped.push_back(record.text + " (" + e.what() + ")");
  }
}

}  // namespace quillet
