// The content walker and the text flow: styles, paragraphs, tables and words in
// document order, every visible word recorded for drawing with its page and position.
#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <vector>

#include "pdf/canvas/pdfcanvas.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/shaping/shaping.h"
#include "template/kxclamp_private.h"
#include "template/kxlayout_private.h"
#include "template/kxtext_private.h"

namespace quillet {

namespace {

// True when the word holds a character above a space: it is drawn, not only measured.
bool HasVisibleChar(std::string_view word) {
  for (char c : word)
    if (static_cast<unsigned char>(c) > ' ') return true;
  return false;
}

// True when the word holds a space other than its first and last byte: more than one word.
bool HasInnerSpace(std::string_view word) {
  const size_t inner = word.find(' ', 1);
  return inner != std::string_view::npos && inner + 1 < word.size();
}

}  // namespace

void TKXLayout::ResetForNextLetter() {
  // What the layout of the letter before left behind; the styles are read afresh.
  replacementserror.clear();
  kxstyles.Clear();
  drawlatertable.Clear();
  // Each letter is bounded on its own: the text of the letters before is laid out.
  deferredtextbytes = 0;
  curtable.reset();
  somewords.clear();
  curpage = tempcurpage = lastpage = lasty = maxlineheight = 0;
  insidereplacements = false;
  insideSpanReplace.clear();
  curstyle.clear();
  rtlrun.clear();
}

void TKXLayout::LayOutLetter(TKXNode* root) {
  selectedfont = nullptr;
  selectedpage = nullptr;
  resolvedfonts[0] = resolvedfonts[1] = nullptr;
  picturesskipped.clear();
  leftmargin = static_cast<int32_t>(Inches2Points(0.5));
  rightmargin = static_cast<int32_t>(Inches2Points(8));
  topmargin = static_cast<int32_t>(Inches2Points(10.5));
  bottommargin = static_cast<int32_t>(Inches2Points(0.5));
  curx = 0;
  cury = 0;
  lasty = 0;
  // A letter's words, a page or two of them, recorded without moving the records again.
  drawlatertable.Reserve(1024);
  NewTable();
  TKXTableElement& cell = *curtable->curcell;
  cell.pxleft = leftmargin;
  cell.pxright = rightmargin;
  cell.pxtop = topmargin;
  cell.pxbottom = topmargin;
  NewPage();
  if (cury < bottommargin) {
    curx = leftmargin;
    cury = topmargin;
  }
  if (root) WalkNode(root);
  EndParagraphPlaceholder(CP_UTF8);  // text outside any paragraph
  EndRightToLeftRun();
  DrawDeferred();
}

void TKXLayout::NewLine(int32_t h) {
  if (h == 0) h = maxlineheight;
  h = h != 0 ? SatAdd(h, 3) : lineheight;
  cury = SatAdd(cury, -int64_t{h});
  curx = curtable->curcell->pxleft;
  if (cury < bottommargin) {
    cury = topmargin;
    tempcurpage = SatAdd(tempcurpage, 1);
  }
  maxlineheight = lineheight;
}

std::string TKXLayout::KeepPrintable(std::string_view s) {
  size_t end = 0;
  while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x20) ++end;
  return std::string(s.substr(0, end));
}

namespace {

// Raises the error being handled again as the same class, with where `node` begins (in
// `entry` of `file`, when known) after its message.
[[noreturn]] void RaiseAtNode(const TKXNode& node, const std::string& file,
                              const std::string& entry) {
  try {
    throw;
  } catch (const Exception& e) {
    TErrorContext context = e.Context();
    if (node.line != 0) {
      if (context.Kind.empty()) context.Kind = "template";
      context.Line = node.line;
      context.Column = node.column;
      if (context.File.empty()) context.File = file;
      if (context.Entry.empty()) context.Entry = entry;
    }
    RaiseAgain(e, AddNodePlace(e.what(), node, entry), std::move(context));
  }
}

}  // namespace

void TKXLayout::WalkNode(TKXNode* node) {
  // Depth first with a stack of its own, so that a deeply nested template cannot
  // exhaust the call stack. An error names the line and column of the node it arose at.
  struct Frame {
    TKXNode* node;
    size_t next;
    TKXAfter after;
  };
  auto visit = [this](TKXNode* n) {
    try {
      return VisitNode(n);
    } catch (const Exception&) {
      RaiseAtNode(*n, sourcefile, sourceentry);
    }
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{node, 0, visit(node)});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.after == TKXAfter::skip) {
      stack.pop_back();
    } else if (f.next < f.node->subnodes.Count()) {
      TKXNode* child = f.node->subnodes.Object(f.next++);
      TKXAfter after = visit(child);
      stack.push_back(Frame{child, 0, after});
    } else {
      const Frame done = f;
      stack.pop_back();
      try {
        LeaveNode(done.after);
      } catch (const Exception&) {
        RaiseAtNode(*done.node, sourcefile, sourceentry);
      }
    }
  }
}

TKXLayout::TKXAfter TKXLayout::VisitNode(TKXNode* node) {
  CheckTable(curtable.get(), "WalkNode");
  if (node->IsText()) {
    if (!node->data.empty()) TextRun(node);
    TKXTableRow* row = curtable->currow.get();
    if (row && row->pxbottom > cury) row->pxbottom = cury;
    return TKXAfter::none;
  }
  // Most nodes are text ones: their type is compared once.
  const bool text = SameTextAscii(node->nodetype, "TEXT");
  if (!text && SameTextAscii(node->nodetype, "style")) {
    StyleNode(node);
    return TKXAfter::none;
  }
  // Comments and the record of tracked changes (with the deleted text) are not part of
  // the letter as it stands.
  if ((!text && SameTextAscii(node->nodetype, "OFFICE") &&
       SameTextAscii(node->nodesubtype, "ANNOTATION")) ||
      (text && SameTextAscii(node->nodesubtype, "TRACKED-CHANGES")))
    return TKXAfter::skip;
  if (text) {
    if (SameTextAscii(node->nodesubtype, "S")) {
      SpaceRun(node);
      return TKXAfter::none;
    }
    for (const auto& entry : node->attributes) {
      const TKXAttrib* a = entry.object;
      if (a && SameTextAscii(a->name, "TEXT") && SameTextAscii(a->nametype, "STYLE-NAME"))
        curstyle = a->data;
    }
    // Paragraphs, headings and line breaks all start a new line; a tab moves on to the
    // next tab stop.
    if (SameTextAscii(node->nodesubtype, "P") || SameTextAscii(node->nodesubtype, "H")) {
      NewLine(0);
      return TKXAfter::paragraph;
    }
    if (SameTextAscii(node->nodesubtype, "LINE-BREAK")) {
      NewLine(0);
      return TKXAfter::none;
    }
    if (!SameTextAscii(node->nodesubtype, "TAB")) return TKXAfter::none;
  }
  if (SameTextAscii(node->nodesubtype, "TAB")) {
    // A fixed tab stop every inch from the page's left edge.
    int64_t next = int64_t{curx} + 72;
    curx = ClampToInt32(next - next % 72);
    return TKXAfter::none;
  }
  if (SameTextAscii(node->nodetype, "DRAW") && SameTextAscii(node->nodesubtype, "FRAME") &&
      FrameNode(node))
    return TKXAfter::skip;
  if (SameTextAscii(node->nodetype, "TABLE")) {
    TableNode(node);
    if (SameTextAscii(node->nodesubtype, "TABLE-COLUMN")) return TKXAfter::column;
    if (SameTextAscii(node->nodesubtype, "TABLE")) return TKXAfter::table;
  }
  return TKXAfter::none;
}

void TKXLayout::LeaveNode(TKXAfter after) {
  if (after == TKXAfter::column) {
    if (curtable->curcol) DrawColumnLines();
  } else if (after == TKXAfter::table) {
    EndTable();
  } else if (after == TKXAfter::paragraph) {
    EndParagraphPlaceholder(CP_UTF8);
  }
}

TPdfFont* TKXLayout::SelectFont(int32_t size, bool bold) {
  TPdfCanvas* canvas = pdf_.Canvas();
  TPdfPage* page = canvas->CurrentPage();
  // Selecting the font that is current already would write nothing and find the same
  // font again.
  if (page && page == selectedpage && selectedfont && page->Font() == selectedfont &&
      page->FontSize() == static_cast<float>(size) && bold == selectedbold)
    return selectedfont;
  // The family in this weight resolves to the same font of the document every time:
  // once found, it is selected as it is.
  TPdfFont*& known = resolvedfonts[bold ? 1 : 0];
  if (known && page) {
    canvas->SetPDFFont(known, static_cast<float>(size));
    selectedfont = known;
  } else {
    TPdfFontStyles style;
    if (bold) style.Include(pfsBold);
    selectedfont = nullptr;
    selectedfont = canvas->SetFont(settings_.font, static_cast<float>(size), style, -1, -1, false);
    if (page) known = selectedfont;
  }
  selectedpage = page;
  selectedbold = bold;
  return selectedfont;
}

int32_t TKXLayout::MeasureWord(const std::string& word, int32_t size, bool bold, bool unicode) {
  double width;
  try {
    if (settings_.WordMeasure) {
      width = settings_.WordMeasure(word, size, bold);
    } else {
      // Without a font for the family there is nothing to measure with.
      if (!SelectFont(size, bold)) throw Exception("SetFont");
      // A shaped word is measured as it is drawn, by its shaped glyphs.
      width = unicode ? pdf_.Canvas()->ShownTextWidth(Utf8ToUtf16(word).c_str())
                      : pdf_.Canvas()->TextWidth(word);
    }
  } catch (const std::exception& e) {
    std::string message =
        Format("ERROR processing : %s",
               unicode ? word : CodePageTextToUtf8(static_cast<int>(pdf_.CodePage()), word));
    if (!message.ends_with(' ')) message += ' ';
    throw Exception(message + Format("(%s%d points%s: %s)",
                                     settings_.font.empty() ? "" : settings_.font + " at ", size,
                                     bold ? ", bold" : "", e.what()));
  }
  // To the nearest point, halves to the even one.
  if (!std::isfinite(width)) return 0;
  return ClampToInt32(static_cast<int64_t>(
      std::nearbyint(std::fmin(std::fmax(width, -2147483648.0), 2147483647.0))));
}

void TKXLayout::TextRun(TKXNode* node) {
  const int codepage = static_cast<int>(pdf_.CodePage());
  // The node holds the UTF-8 of content.xml. Words are cut and filled in UTF-8; a word
  // the code page can hold is then measured and drawn in its bytes as always, any other
  // through the Unicode path, so that no character is lost.
  const std::string_view text = node->data;

  int32_t size = settings_.fontsize;
  bool bold = false;
  RunStyle(node->parent, size, bold);
  const bool leading = !text.empty() && text.front() == ' ';

  // Words at every single space: a leading space gives an empty first word, each further
  // space of a run an empty word, and a final space no empty last word. A word keeps the
  // space it was cut at, and with a leading space in the run each word starts with one.
  // A text of more words than may be laid out is refused before any is cut.
  if (static_cast<uint64_t>(std::count(text.begin(), text.end(), ' ')) > settings_.Limits.MaxWords)
    throw Exception(Format("Error: more than %u words to lay out", settings_.Limits.MaxWords));
  // Words are short: one pass over each finds its end, its first control character and
  // any "%" at once, where library searches would each start afresh.
  std::string word;
  const size_t n = text.size();
  for (size_t start = 0; start < n;) {
    size_t end = start;
    size_t cut = std::string_view::npos;  // the first control character
    bool percent = false;                 // before it
    for (; end < n; ++end) {
      const auto c = static_cast<unsigned char>(text[end]);
      if (c == ' ') break;
      if (c < 0x20) {
        if (cut == std::string_view::npos) cut = end;
      } else if (c == '%' && cut == std::string_view::npos) {
        percent = true;
      }
    }
    const bool spaced = end < n;
    // The bytes up to the first control character (KeepPrintable, without a copy).
    const std::string_view piece =
        text.substr(start, (cut == std::string_view::npos ? end : cut) - start);
    start = spaced ? end + 1 : n;
    word.clear();
    if (leading) word += ' ';
    bool substituted = true;  // the word may hold a value
    if (piece == "%%" && !insideSpanReplace.empty()) {
      // The closing marker of a placeholder cut just before it.
      word += ReplacePlaceholders(std::string(piece), CP_UTF8);
    } else if (piece == "%%") {
      insidereplacements = !insidereplacements;
    } else if (insidereplacements) {
      word += SpacedKeyValue(std::string(piece), CP_UTF8);
    } else if (insideSpanReplace.empty() && !percent) {
      word += piece;  // no placeholder in it, and none waiting
      substituted = false;
    } else {
      word += ReplacePlaceholders(std::string(piece), CP_UTF8);
    }
    if (spaced) word += ' ';
    bool unicode = false;
    if (!IsAsciiText(word)) {
      bool exact = true;
      std::string bytes = Utf8ToCodePageText(codepage, word, exact);
      if (exact)
        word = std::move(bytes);
      else
        unicode = true;
    }

    int32_t width = 0;
    if (!word.empty()) {
      if (size == 0) size = settings_.fontsize;
      width = MeasureWord(word, size, bold, unicode);
    }
    // A value of several words too wide for a whole line of its cell is wrapped word by
    // word, as the template's own text is, from where it starts; one that fits a line stays
    // one unit (and goes to the next line whole when the rest of this one is too short),
    // so that letters whose values fit keep their bytes.
    if (substituted && HasInnerSpace(word) &&
        int64_t{width} > int64_t{curtable->curcell->pxright} - curtable->curcell->pxleft) {
      for (size_t from = 0; from < word.size();) {
        const size_t space = word.find(' ', from);
        const size_t to = space == std::string::npos ? word.size() : space + 1;
        std::string part = word.substr(from, to - from);
        from = to;
        bool partunicode = unicode;
        if (unicode) {
          bool exact = true;
          std::string bytes = Utf8ToCodePageText(codepage, part, exact);
          if (exact) {
            part = std::move(bytes);
            partunicode = false;
          }
        }
        const int32_t partwidth = MeasureWord(part, size, bold, partunicode);
        FlowWord(std::move(part), partwidth, size, bold, partunicode);
      }
      continue;
    }
    FlowWord(std::move(word), width, size, bold, unicode);
    word = std::string();
  }
  CheckTable(curtable.get(), "TextRun");
}

void TKXLayout::FlowWord(std::string word, int32_t width, int32_t size, bool bold, bool unicode) {
  const TKXTableElement& cell = *curtable->curcell;
  if (int64_t{curx} + width > cell.pxright) {
    cury = SatAdd(cury, -(int64_t{maxlineheight} + 3));
    curx = cell.pxleft;
    if (cury < bottommargin) {
      tempcurpage = SatAdd(tempcurpage, 1);
      cury = topmargin;
    }
  }
  if (HasVisibleChar(word)) {
    PlaceWord(std::move(word), width, size, bold, unicode);
  } else if (!rtlrun.empty() && rtlnext == curx) {
    rtlnext = SatAdd(curx, width);  // spaces between the words of a run
  }
  curx = SatAdd(curx, width);
}

void TKXLayout::RunStyle(const TKXNode* parent, int32_t& size, bool& bold) const {
  std::string_view stylename;
  if (parent && !parent->attributes.Empty()) {
    const TKXAttrib* first = parent->attributes.Object(0);
    if (first && SameTextAscii(first->name, "TEXT")) stylename = first->data;
  }
  if (TKXStyle* style = GetStyle(stylename)) {
    bold = style->dobold;
    if (!settings_.fixedfontsize) size = style->fontsize;
  }
}

void TKXLayout::SpaceRun(TKXNode* node) {
  // A count beyond any line is as good as a line of spaces.
  constexpr int32_t kMostSpaces = 4096;
  int32_t count = 1;
  if (!TryStrToInt(GetSubAttrSub(node, "TEXT", "C"), count) || count < 1) count = 1;
  count = std::min(count, kMostSpaces);
  int32_t size = settings_.fontsize;
  bool bold = false;
  RunStyle(node->parent, size, bold);
  if (size == 0) size = settings_.fontsize;
  const int32_t width = MeasureWord(std::string(static_cast<size_t>(count), ' '), size, bold);
  const int32_t right = curtable->curcell->pxright;
  int64_t next = int64_t{curx} + width;
  if (next > right) next = std::max<int64_t>(curx, right);
  if (!rtlrun.empty() && rtlnext == curx) rtlnext = ClampToInt32(next);
  curx = ClampToInt32(next);
}

void TKXLayout::PlaceWord(std::string word, int32_t width, int32_t size, bool bold, bool unicode) {
  if (size > maxlineheight) maxlineheight = SatAdd(size, 3);
  // Only a word outside the code page can start a run; while one is open, words without
  // a letter (numbers, dashes) go with it as long as a right-to-left word follows them.
  TStrongDirection direction = TStrongDirection::leftToRight;
  if (unicode || !rtlrun.empty())
    direction = FirstStrongDirection(
        unicode ? Utf8ToUtf16(word) : CodePageToUtf16(static_cast<int>(pdf_.CodePage()), word));
  if (!rtlrun.empty()) {
    const TKXDrawLater& last = *drawlatertable.Object(rtlrun.back().record);
    if (direction == TStrongDirection::leftToRight || last.page != tempcurpage || last.y != cury ||
        rtlnext != curx)
      EndRightToLeftRun();
  }
  const bool rtl = direction == TStrongDirection::rightToLeft;
  if (rtl || (direction == TStrongDirection::none && !rtlrun.empty())) {
    // The leading spaces stay in front of the word, and trailing ones after it, wherever
    // the run places the word.
    const size_t first = word.find_first_not_of(' ');
    const size_t last = word.find_last_not_of(' ');
    const int32_t lead = first == 0 ? 0 : MeasureWord(word.substr(0, first), size, bold, unicode);
    const int32_t glyphs =
        first == 0 && last + 1 == word.size()
            ? width
            : MeasureWord(word.substr(first, last + 1 - first), size, bold, unicode);
    rtlrun.push_back(TKXRtlWord{drawlatertable.Count(), lead, glyphs, !rtl});
    rtlnext = SatAdd(curx, width);
  }
  AddDeferredText(tempcurpage, curx, cury, std::move(word), bold, size, unicode);
  if (TKXTableColumn* col = curtable->curcol) {
    int32_t right = SatAdd(curx, width);
    if (col->rightmost < right) col->rightmost = right;
  }
}

void TKXLayout::EndRightToLeftRun() {
  // Words without a letter at the end of the run stay where they are.
  while (!rtlrun.empty() && rtlrun.back().neutral) rtlrun.pop_back();
  if (rtlrun.size() > 1) {
    // The run keeps the room its words took from its first word's letters to its last
    // word's; within it the first word stands at the right end.
    const auto start = [this](const TKXRtlWord& w) {
      return int64_t{drawlatertable.Object(w.record)->x} + w.lead;
    };
    const int64_t left = start(rtlrun.front());
    const int64_t right = start(rtlrun.back()) + rtlrun.back().glyphs;
    for (const TKXRtlWord& w : rtlrun) {
      TKXDrawLater& record = *drawlatertable.Object(w.record);
      record.x = ClampToInt32(left + right - (start(w) + w.glyphs) - w.lead);
    }
  }
  rtlrun.clear();
}

}  // namespace quillet
