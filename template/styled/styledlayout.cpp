/*
 * Lays out an OpenDocument text template as PDF pages, filling in placeholders and fields on the
 * way. A TStyledTemplate pairs the parsed template with its style sheet and document settings, and
 * AppendLetter gives a new TLetterLayout the work of one letter. Its Run sends the body through
 * Blocks, where Paragraph turns the XML into runs with Inline, fills them with ReplacePlaceholders
 * and has Lines turn them into positioned TOp records on a page. A TFlow carries the current
 * place, with y counted downwards from the top of the page. DrawPages comes last, since headers,
 * footers and page counts need the finished list of pages. Spacing, list counters and headerPass_
 * are shared members, so the order in which paragraphs are laid out matters.
 */
#include "template/styled/styledlayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "package/zipread.h"
#include "package/zipwrite.h"
#include "pdf/canvas/pdfcanvas.h"
#include "pdf/canvas/pdfpage.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/fonts/pdffont.h"
#include "pdf/fonts/pdffontregistry.h"
#include "pdf/gdi/pdfpicture.h"
#include "pdf/images/pdfimageregistry.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/io/streams.h"
#include "platform/pictures/pictures.h"
#include "platform/shaping/linebreaks.h"
#include "platform/shaping/shaping.h"
#include "template/kxplaceholders.h"
#include "template/styled/styledlayout_private.h"
#include "template/styled/styledtree_private.h"

namespace quillet {

using namespace styled;

// Builds the style sheet first, then reads the settings by plain text search instead of from the
// parsed tree. The pointer to the template is kept beside the sheet, so the tree the sheet was
// built from stays in memory with it.
std::shared_ptr<const TStyledTemplate> TStyledTemplate::Make(
    std::shared_ptr<const TKXTemplate> tmpl) {
  std::shared_ptr<TStyledTemplate> made(new TStyledTemplate());
  made->sheet_ = std::make_unique<TStyleSheet>(tmpl->Content(), tmpl->Styles());
  // The document's own settings: whether lines add the face's line gap (new documents
  // do; older ones say not).
  std::string settings, mimetype;
  // A flat document is a single XML file, so its whole text serves as the settings. Its type is an
  // attribute of the root element, hence the search in the first 4096 bytes.
  if (tmpl->IsFlat()) {
    settings = tmpl->Bytes();
    const std::string_view head = std::string_view(settings).substr(0, 4096);
    // The searched text, opening quote included, is 17 characters long, so the value begins at at
    // + 17 and runs to the next quote.
    if (const size_t at = head.find("office:mimetype=\""); at != std::string_view::npos)
      mimetype = head.substr(at + 17, head.find('"', at + 17) - at - 17);
  } else {
    try {
      const TZipRead zip(reinterpret_cast<const uint8_t*>(tmpl->Bytes().data()),
                         tmpl->Bytes().size());
      if (const int32_t index = zip.NameToIndex("settings.xml"); index >= 0)
        settings = zip.UnZip(index);
      // The entry holds one short type name, so 100 characters are kept at most.
      if (const int32_t index = zip.NameToIndex("mimetype"); index >= 0)
        mimetype = zip.UnZip(index).substr(0, 100);
    } catch (const std::exception&) {
      // Without readable settings the defaults hold.
    }
  }
  // A setting the document leaves out has the value of a new document: true.
  auto setting = [&](std::string_view name) {
    // The quotes around the name matter: without the closing one, AddParaTableSpacing would also
    // match AddParaTableSpacingAtStart and could return the wrong value.
    const size_t at = settings.find("config:name=\"" + std::string(name) + "\"");
    if (at == std::string::npos) return true;
    // The slice from the name to the next tag holds the remaining attributes and the element's
    // text. For config:type="boolean">false it contains ">false" and the setting is off; other
    // text counts as true.
    const size_t end = settings.find('<', at);
    return settings.substr(at, end - at).find(">false") == std::string::npos;
  };
  made->externalLeading_ = setting("AddExternalLeading");
  made->spacingSummed_ = setting("AddParaTableSpacing");
  made->spacingAtTop_ = setting("AddParaTableSpacingAtStart");
  made->spacingInCells_ = setting("AddParaSpacingToTableCells");
  // Left out, the former line spacing is off (documents that use it say so).
  made->formerLineSpacing_ =
      settings.find("config:name=\"UseFormerLineSpacing\"") != std::string::npos &&
      setting("UseFormerLineSpacing");
  // The suffix itself has nine characters, so the length test asks for something before it. Inline
  // uses this flag to refresh fixed dates and to leave sender fields empty.
  made->newDocument_ = mimetype.size() > 9 && mimetype.ends_with("-template");
  // The move has to stay at the end, because tmpl is empty after it and the lines above still read
  // from it.
  made->template_ = std::move(tmpl);
  return made;
}

// Defined here because destroying sheet_ needs the complete type TStyleSheet.
TStyledTemplate::~TStyledTemplate() = default;

// Chooses the reader by the first two bytes, not by the file extension. There are three ways
// through: flat XML, a package without content that gets an empty body, and an ordinary package.
std::shared_ptr<const TStyledTemplate> LoadStyledTemplate(const std::string& filename,
                                                          const TKXLimits& limits) {
  // A package begins with a ZIP entry header; anything else is read as flat XML.
  char head[2] = {};
  // A file that cannot be opened, or has fewer than two bytes, leaves head[0] at zero. It then
  // takes the flat XML path, so that reader is the one to deal with it.
  if (std::FILE* f = std::fopen(filename.c_str(), "rb")) {
    if (std::fread(head, 1, 2, f) != 2) head[0] = 0;
    std::fclose(f);
  }
  const bool package = head[0] == 'P' && head[1] == 'K';
  if (!package) return TStyledTemplate::Make(TKXTemplate::LoadFromXMLFile(filename, limits));
  {
    // A package of styles alone (the office suite's style files) is a document with an
    // empty body: its pages, headers and footers are laid out all the same.
    const TZipRead zip(filename);
    // Both tests are needed: a package that has neither entry is not a style file and goes on to
    // the ordinary reader below.
    if (zip.NameToIndex("content.xml") < 0 && zip.NameToIndex("styles.xml") >= 0) {
      TMemoryStream bytes;
      TZipWrite out(&bytes);
      for (int32_t i = 0; i < zip.Count(); ++i) {
        // Entry names are brought to UTF-8 with forward slashes, the separator that paths inside a
        // document use, so references such as picture names can still find their entries in the
        // copy.
        std::string name = Utf16ToUtf8(zip.Entry(i).zipName());
        std::replace(name.begin(), name.end(), '\\', '/');
        out.Add(name, zip.UnZip(i));
      }
      out.Add("content.xml",
              "<office:document-content><office:body><office:text><text:p/></office:text>"
              "</office:body></office:document-content>");
      // A ZIP archive ends with its central directory, so the archive must be finished before its
      // bytes are read from the stream.
      out.Finish();
      return TStyledTemplate::Make(
          TKXTemplate::LoadFromBytes(bytes.DataString(), filename, limits));
    }
  }
  return TStyledTemplate::Make(TKXTemplate::LoadFromFile(filename, limits));
}

// A fresh TLetterLayout for one call means that counters, kept styles and pages start empty, so
// one template can serve several letters. The pages are added to doc, behind those it already has.
TStyledResult TStyledTemplate::AppendLetter(TPdfDocument& doc,
                                            const TStyledSettings& settings) const {
  TLetterLayout layout(*this, doc, settings);
  return layout.Run();
}

namespace styled {

namespace {

// Works greedily from the largest value down; the pairs such as 900 and 4 are in the table so that
// no symbol repeats four times for them. 1994 takes m, cm, xc and iv and gives "mcmxciv". Zero and
// negative numbers give an empty text. The length test stops very large numbers after about 40
// letters instead of writing thousands.
std::u16string Roman(int n, bool upper) {
  static const std::pair<int, const char*> kRoman[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::u16string out;
  for (const auto& [v, s] : kRoman)
    while (n >= v && out.size() < 40) {
      // The table is in lower-case ASCII, where the capital lies 32 below the small letter.
      for (const char* p = s; *p; ++p) out += static_cast<char16_t>(upper ? *p - 32 : *p);
      n -= v;
    }
  return out;
}

// Writes one counter in a list's number format. An empty format means no number, and a format
// other than the letters i, I, a and A gives decimal digits. The letter formats need n to be at
// least 1, which ListLabel and Paragraph see to with std::max.
std::u16string Number(int n, std::string_view format) {
  if (format.empty()) return u"";
  if (format == "i" || format == "I") return Roman(n, format == "I");
  if (format == "a" || format == "A") {
    std::u16string out;
    const char16_t base = format == "A" ? u'A' : u'a';
    // a..z, then aa, bb, ... as the office suite counts.
    const int k = (n - 1) % 26, times = (n - 1) / 26 + 1;
    // For n = 28, k is 1 and times is 2, which gives "bb"; for 53 it is "aaa". The limit of 40
    // keeps a huge counter from making a huge label.
    for (int i = 0; i < times && i < 40; ++i) out += static_cast<char16_t>(base + k);
    return out;
  }
  return Utf8ToUtf16(std::to_string(n));
}

// Only U+0020 counts. A no-break space therefore stays inside its word in Lines and keeps its
// width at the end of a line.
bool IsSpace(char16_t c) { return c == u' '; }

// A date or time as a number:date-style or number:time-style writes it (English names);
// without a style, the date as ISO 8601.
std::string FormatDate(const TKXNode* style, TDateTime when) {
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  const TDateTimeParts d = DecodeDateTime(when);
  auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  // The month and day are padded to two digits, as in 2024-03-05.
  if (!style) return std::to_string(d.Year) + "-" + two(d.Month) + "-" + two(d.Day);
  // With automatic order the position of the parts in the style is ignored. Only their presence
  // and their long or textual attributes are used, in one of two fixed patterns: "March 5, 2024"
  // or "3/5/24".
  if (Attr(style, "number", "automatic-order") == "true" && Is(style, "number", "date-style")) {
    // The parts in the order and with the separators of the language (English here).
    const TKXNode* month = Find(style, "number", "month", 6);
    const TKXNode* year = Find(style, "number", "year", 6);
    const bool textual = month && Attr(month, "number", "textual") == "true";
    const bool longYear = !year || Attr(year, "number", "style") == "long";
    // The short year is the last two digits, padded, so 2005 becomes "05". A style without a year
    // element gets the long form.
    const std::string y = longYear ? std::to_string(d.Year) : two(d.Year % 100);
    if (textual) {
      // Turns month 1 to 12 into index 0 to 11: 1 + 11 = 12 gives 0 and 12 + 11 = 23 gives 11. The
      // modulo also keeps a month of 0 inside the table.
      const std::string name = kMonths[(d.Month + 11) % 12];
      return (Attr(month, "number", "style") == "long" ? name : name.substr(0, 3)) + " " +
             std::to_string(d.Day) + ", " + y;
    }
    const TKXNode* day = Find(style, "number", "day", 6);
    // A part that is missing from the style is written without padding, like a short one.
    const auto part = [&](const TKXNode* node, int v) {
      return node && Attr(node, "number", "style") == "long" ? two(v) : std::to_string(v);
    };
    return part(month, d.Month) + "/" + part(day, d.Day) + "/" + y;
  }
  std::string out;
  // Here the order of the child elements is the order of the output, and the separators come from
  // the number:text elements among them.
  ForChildren(style, [&](const TKXNode* part) {
    if (part->IsText() || part->nodetype != "number") return;
    const bool long_ = Attr(part, "number", "style") == "long";
    const std::string_view l = part->nodesubtype;
    if (l == "day") {
      out += long_ ? two(d.Day) : std::to_string(d.Day);
    } else if (l == "month") {
      const std::string name = kMonths[(d.Month + 11) % 12];
      if (Attr(part, "number", "textual") == "true")
        out += long_ ? name : name.substr(0, 3);
      else
        out += long_ ? two(d.Month) : std::to_string(d.Month);
    } else if (l == "year") {
      out += long_ ? std::to_string(d.Year) : two(d.Year % 100);
    } else if (l == "day-of-week") {
      // 1899-12-30 was a Saturday.
      const int64_t days = static_cast<int64_t>(std::floor(when));
      // Day 0 is that Saturday: (0 + 6) % 7 is 6, the last name in the table, and day 1 gives 0
      // for Sunday. The second + 7 and % 7 serve dates before it, where the remainder in C++ can
      // be negative: day -7 gives -1, then 6.
      const std::string name = kDays[static_cast<size_t>(((days + 6) % 7 + 7) % 7)];
      out += long_ ? name : name.substr(0, 3);
    } else if (l == "hours") {
      out += long_ ? two(d.Hour) : std::to_string(d.Hour);
    } else if (l == "minutes") {
      // Minutes and seconds are padded whatever the style says, so 9:05 does not turn into 9:5.
      out += two(d.Minute);
    } else if (l == "seconds") {
      out += two(d.Second);
    } else if (l == "am-pm") {
      out += d.Hour < 12 ? "AM" : "PM";
    } else if (l == "text") {
      out += TextOf(part);
    }
  });
  return out;
}

// The elements that stand for one run of their own, and whether a space after them is
// collapsed as after a space.
struct TSpecial {
  std::string_view name;
  TRun::Kind kind;
  bool spaceAfter;
};

// Returns a pointer into a static table, so the result stays valid after the call; null means the
// element is not one of these. After a line break, spaceAfter makes Inline drop a space that would
// otherwise start the new line.
const TSpecial* SpecialOf(std::string_view name) {
  static constexpr TSpecial kSpecials[] = {{"tab", TRun::Kind::tab, false},
                                           {"line-break", TRun::Kind::lineBreak, true},
                                           {"page-number", TRun::Kind::pageNumber, false},
                                           {"page-count", TRun::Kind::pageCount, false}};
  for (const TSpecial& s : kSpecials)
    if (s.name == name) return &s;
  return nullptr;
}

}  // namespace

TLetterLayout::TLetterLayout(const TStyledTemplate& tmpl, TPdfDocument& doc,
                             const TStyledSettings& settings)
    : tmpl_(tmpl), sheet_(tmpl.Sheet()), doc_(doc), settings_(settings) {}

// Each style is allocated by itself, so its address stays the same while styles_ grows. Runs and
// pieces hold these addresses, and Inline compares them to decide whether text can join the run
// before it.
const TTextStyle* TLetterLayout::Keep(TTextStyle style) {
  styles_.push_back(std::make_unique<TTextStyle>(std::move(style)));
  return styles_.back().get();
}

// Collects what fields will need, finds the first master page, lays out the body and then draws.
// It is meant to run once for an object, because the result is moved out at the end.
TStyledResult TLetterLayout::Run() {
  const TKXTemplate& t = tmpl_.Template();
  // The settings may bring their own body. The styles still come from the template's sheet.
  const TKXNode* content = settings_.Content ? settings_.Content : t.Content();
  // Without a metadata tree of its own, the template is searched for office:meta inside the
  // content.
  const TKXNode* metaRoot = t.Meta() ? t.Meta() : content;
  if (const TKXNode* meta = Find(metaRoot, "office", "meta")) {
    // Values are stored under their prefixed name, such as "dc:title", which is how Inline looks
    // them up. When an element occurs more than once, the last one wins.
    ForChildren(meta, [&](const TKXNode* c) {
      if (!c->IsText()) meta_[c->nodetype.str() + ":" + c->nodesubtype.str()] = TextOf(c);
    });
  }
  const TKXNode* body = Find(content, "office", "body");
  const TKXNode* text = body ? Child(body, "office", "text") : nullptr;
  if (const TKXNode* decls = text ? Child(text, "text", "user-field-decls") : nullptr)
    ForChildren(decls, [&](const TKXNode* d) {
      // A text field has a string value; a numeric one has its number in office:value, which is
      // taken when the string is empty.
      std::string v(Attr(d, "office", "string-value"));
      if (v.empty()) v = Attr(d, "office", "value");
      userFields_[std::string(Attr(d, "text", "name"))] = v;
    });
  // The master page of the first paragraph.
  const TMasterPage* first = &sheet_.FirstMaster();
  if (text) {
    // Walks the tree in document order with a stack of its own instead of recursion. Children are
    // pushed from last to first, so the first child is taken off next.
    std::vector<const TKXNode*> pending{text};
    while (!pending.empty()) {
      const TKXNode* n = pending.back();
      pending.pop_back();
      if (Is(n, "text", "p") || Is(n, "text", "h") || Is(n, "table", "table")) {
        std::string_view name = Attr(n, Is(n, "table", "table") ? "table" : "text", "style-name");
        std::string_view master = Is(n, "table", "table")
                                      ? sheet_.StyleAttr(TScope::content, name, "master-page-name")
                                      : sheet_.Paragraph(TScope::content, name).masterPage;
        // An empty or unknown master name leaves the sheet's first master. The search ends at this
        // first paragraph or table either way, since later ones change the page in Paragraph.
        if (const TMasterPage* m = master.empty() ? nullptr : sheet_.Master(master)) first = m;
        break;
      }
      for (size_t i = n->subnodes.Count(); i-- > 0;) pending.push_back(n->subnodes.Object(i));
    }
  }
  TFlow flow;
  // The first page must exist before the body is laid out, because Paragraph looks at
  // pages_.back(). An empty body still gives this one page.
  StartPage(*first, flow);
  if (text) Blocks(text, TScope::content, flow);
  // Drawing waits until the layout is complete, since page-count fields print pages_.size().
  DrawPages(0);
  result_.Pages = static_cast<int32_t>(pages_.size());
  return std::move(result_);
}

// ---- pages ------------------------------------------------------------------------

double TLetterLayout::HeaderHeight(const TMasterPage& master, bool header, bool first) {
  // The measuring done here must pick the same node that is drawn later: the special one for the
  // first page if there is one, otherwise the common one.
  const TKXNode* node = header ? (first && master.headerFirst ? master.headerFirst : master.header)
                               : (first && master.footerFirst ? master.footerFirst : master.footer);
  const THeaderFooter& hf = header ? master.layout.header : master.layout.footer;
  if (!node || !hf.present) return 0;
  // The height is found by laying the part out for real into a list that is then thrown away.
  std::vector<TOp> ops;
  TFlow f;
  f.ops = &ops;
  f.width = master.layout.width - master.layout.left - master.layout.right - hf.marginLeft -
            hf.marginRight;
  // headerPass_ keeps page breaks in the header's styles from starting pages. The old value is
  // restored instead of false, because DrawPages calls this method while it is in a header pass
  // itself.
  const bool was = headerPass_;
  headerPass_ = true;
  Blocks(node, TScope::styles, f);
  headerPass_ = was;
  const double content = f.y;
  // The space below the header's last paragraph must not be counted against the body paragraph
  // that is laid out next.
  pendingAfter_ = 0;
  // The minimum height counts the spacing to the body.
  double h = std::max(content + hf.spacing, hf.minHeight);
  // A fixed height wins even over taller content. With content of 30, spacing of 10 and a minimum
  // of 25 the result is 40, but a fixed height of 28 makes it 28.
  if (hf.height > 0) h = hf.height;
  return h;
}

// Adds a page for the master and points the whole flow at it: target list, page index, margins,
// limits and columns. Header and footer are measured here, which lays out their paragraphs and so
// changes the members that Paragraph shares.
void TLetterLayout::StartPage(const TMasterPage& master, TFlow& flow) {
  // Has to be worked out before the push below. A page counts as first whenever the master
  // changes, so the first-page header returns when a master is used again after another one.
  const bool first = pages_.empty() || pages_.back().master != &master;
  TPageOut page;
  page.master = &master;
  pages_.push_back(std::move(page));
  master_ = &master;
  const TPageLayout& l = master.layout;
  flow.ops = &pages_.back().ops;
  flow.paginate = true;
  flow.page = static_cast<int32_t>(pages_.size()) - 1;
  flow.left = l.left;
  flow.width = l.width - l.left - l.right;
  flow.top = l.top + HeaderHeight(master, true, first);
  flow.bottom = l.height - l.bottom - HeaderHeight(master, false, first);
  // Tall headers and footers could leave no body at all; at least 20 units are kept so that there
  // is a place for lines.
  if (flow.bottom < flow.top + 20) flow.bottom = flow.top + 20;
  flow.y = flow.top;
  flow.atTop = true;
  // Comes after flow.y is set, because SetColumns takes the current y as the top of the columns.
  SetColumns(flow, l.columns, flow.left, flow.width);
  // Stops a layout that keeps producing pages before it uses up the memory.
  if (pages_.size() > 100000) throw Exception("Error: more than 100000 pages to lay out");
}

void TLetterLayout::Restart(const TMasterPage& master, TFlow& flow) {
  // A page with nothing of the body yet takes the new master, keeping what is anchored
  // to it; otherwise the master begins a new page.
  if (flow.atTop && flow.page == static_cast<int32_t>(pages_.size()) - 1) {
    // The ops already on the page, such as frames anchored to it, are saved before the page is
    // removed. The new page gets the same index, so the page number stored in them stays right,
    // and so do their coordinates.
    std::vector<TOp> kept = std::move(pages_.back().ops);
    pages_.pop_back();
    const bool was = flow.atTop;
    flow.atTop = false;
    StartPage(master, flow);
    flow.atTop = was;
    pages_.back().ops = std::move(kept);
    flow.ops = &pages_.back().ops;
    return;
  }
  StartPage(master, flow);
}

// Follows the master's named successor, for instance from a first page to the following pages.
// Without a name, or with an unknown one, the same master is used again.
void TLetterLayout::NextPage(TFlow& flow) {
  const TMasterPage* next = master_;
  if (!master_->next.empty())
    if (const TMasterPage* m = sheet_.Master(master_->next)) next = m;
  // The ops of the flow belong to the page they name; the flow now draws on the new one.
  StartPage(*next, flow);
}

// Divides the width by the columns' shares. With a width of 400 and shares of 1 and 3, the columns
// get 100 and 300; a start indent of 10 on the second moves it to left + 110 and leaves 290. With
// fewer than two columns, flow.columns stays empty and the flow keeps its left and width.
void TLetterLayout::SetColumns(TFlow& flow, const std::vector<TColumn>& columns, double left,
                               double width) {
  flow.columns.clear();
  flow.column = 0;
  flow.columnsTop = flow.columnsBottom = flow.y;
  double total = 0;
  for (const TColumn& c : columns) total += c.share;
  if (columns.size() < 2 || total <= 0) return;
  double x = left;
  for (const TColumn& c : columns) {
    const double w = width * c.share / total;
    // Indents wider than the column would give a negative width, so at least 1 is kept.
    flow.columns.emplace_back(x + c.startIndent, std::max(1.0, w - c.startIndent - c.endIndent));
    x += w;
  }
  flow.left = flow.columns[0].first;
  flow.width = flow.columns[0].second;
}

// Moves the flow to the top of the next column and returns false when there is none, which
// includes a flow without columns.
bool TLetterLayout::NextColumn(TFlow& flow) {
  if (flow.column + 1 >= flow.columns.size()) return false;
  // Remembers the deepest point reached so far, so that Section can go on below the longest column
  // and not just below the last.
  flow.columnsBottom = std::max(flow.columnsBottom, flow.y);
  ++flow.column;
  flow.left = flow.columns[flow.column].first;
  flow.width = flow.columns[flow.column].second;
  flow.y = flow.columnsTop;
  flow.atTop = true;
  return true;
}

// The one way on when something does not fit: first the next column, then the next page.
void TLetterLayout::Overflow(TFlow& flow) {
  if (!NextColumn(flow)) NextPage(flow);
}

// Ops before index from are left alone. As y runs downwards, a positive dy lowers the rest.
void TLetterLayout::MovePage(std::vector<TOp>& ops, size_t from, int32_t page, double dy) {
  for (size_t i = from; i < ops.size(); ++i) {
    ops[i].page = page;
    ops[i].y += dy;
  }
}

// ---- blocks -----------------------------------------------------------------------

void TLetterLayout::Blocks(const TKXNode* parent, TScope scope, TFlow& flow) {
  const TDepth depth(depth_);
  // The order of the tests matters for sections: hidden ones are caught first, then those with
  // several columns, and what is left is laid out like its content. Indexes and other containers
  // simply pass their children on.
  ForChildren(parent, [&](const TKXNode* node) {
    if (node->IsText()) return;
    if (Is(node, "text", "p")) {
      Paragraph(node, scope, flow, false);
    } else if (Is(node, "text", "h")) {
      Paragraph(node, scope, flow, true);
    } else if (Is(node, "text", "list")) {
      List(node, scope, flow);
    } else if (Is(node, "table", "table")) {
      Table(node, scope, flow);
    } else if (Is(node, "text", "section") && Attr(node, "text", "display") == "none") {
      // A hidden section takes no room.
    } else if (Is(node, "text", "section") &&
               sheet_.SectionColumns(scope, Attr(node, "text", "style-name")).size() > 1) {
      Section(node, scope, flow);
    } else if (Is(node, "text", "section") || Is(node, "text", "index-body") ||
               Is(node, "text", "table-of-content") || Is(node, "text", "alphabetical-index") ||
               Is(node, "text", "illustration-index") || Is(node, "text", "user-index") ||
               Is(node, "text", "bibliography") || Is(node, "text", "object-index") ||
               Is(node, "text", "table-index") || Is(node, "text", "index-title")) {
      Blocks(node, scope, flow);
    } else if ((Is(node, "draw", "frame") || IsShape(node)) && flow.paginate) {
      // Anchored to a page: on that page, wherever the flow is.
      int page = std::atoi(std::string(Attr(node, "text", "anchor-page-number")).c_str());
      if (page < 1) page = 1;
      std::vector<TOp> ops;
      // Works on a copy of the flow with its own list, so that placing the frame does not move the
      // place where the body goes on.
      TFlow f = flow;
      f.ops = &ops;
      Frame(node, scope, f, 0, 0, true);
      // Page numbers in the document start at 1, while indexes into pages_ start at 0.
      WrapZone(node, scope, f, 0, 0, true, page - 1);
      for (TOp& op : ops) {
        op.page = page - 1;
        if (static_cast<size_t>(op.page) < pages_.size())
          pages_[static_cast<size_t>(op.page)].ops.push_back(std::move(op));
      }
    } else if (!node->IsText() && SameTextAscii(node->nodetype.str(), "draw") &&
               !Is(node, "draw", "frame")) {
      ReportShape(node);
    }
  });
}

void TLetterLayout::Section(const TKXNode* node, TScope scope, TFlow& flow) {
  // Gives the flow the section's columns, starting at the current y, and lays out the content in
  // them.
  const std::vector<TColumn> columns =
      sheet_.SectionColumns(scope, Attr(node, "text", "style-name"));
  // The flow's own columns come back after the section (on the page it began on).
  const TFlow outer = flow;
  SetColumns(flow, columns, flow.left, flow.width);
  Blocks(node, scope, flow);
  // Still on the same page, the text goes on below the deepest column: if the columns end at 300,
  // 280 and 120, y becomes 300. After a page change the flow keeps the geometry StartPage gave it,
  // because the saved one describes the old page.
  if (flow.page == outer.page) {
    const double end = std::max(flow.y, flow.columnsBottom);
    const bool atTop = flow.atTop;
    flow = outer;
    flow.y = end;
    flow.atTop = atTop;
  }
}

// Keeps one TListState on lists_ for as long as the list is being laid out, where Paragraph and
// ListLabel find it. The numbers themselves are in counters_, under the list's key, so they
// outlive the list and a later one can continue them.
void TLetterLayout::List(const TKXNode* node, TScope scope, TFlow& flow) {
  const TDepth depth(depth_);
  TListState state;
  const std::string_view name = Attr(node, "text", "style-name");
  if (!lists_.empty()) {
    // A nested list starts from its parent's style and key, one level deeper. A style it names
    // itself replaces the inherited one if the sheet knows it.
    state = lists_.back();
    state.level++;
  }
  if (const TListStyle* own = name.empty() ? nullptr : sheet_.List(name)) state.style = own;
  if (!name.empty() || lists_.empty())
    state.key = name.empty() ? std::string("#list") : std::string(name);
  // Only an outermost list starts its numbering afresh, unless it asks to continue. Nested lists
  // are restarted by the items above them.
  if (lists_.empty() && Attr(node, "text", "continue-numbering") != "true" &&
      Attr(node, "text", "continue-list").empty())
    counters_.erase(state.key);
  lists_.push_back(state);
  ForChildren(node, [&](const TKXNode* item) {
    if (Is(item, "text", "list-header") || Is(item, "text", "list-item")) {
      if (Is(item, "text", "list-item")) {
        std::vector<int>& c = counters_[state.key];
        // Twelve counters cover the ten levels that lvl can name; resize keeps the numbers that
        // are already there.
        c.resize(12, 0);
        const size_t lvl = static_cast<size_t>(std::min(state.level, 9));
        const TListLevel* level = state.style ? &state.style->levels[lvl] : nullptr;
        // The counter is set to one less than the wanted number because the increment follows: a
        // start value of 5 is stored as 4 and shown as 5. The level's own start value applies
        // while the counter is 0, so it does not restart the count at later items.
        if (const std::string_view sv = Attr(item, "text", "start-value"); !sv.empty())
          c[lvl] = std::atoi(std::string(sv).c_str()) - 1;
        else if (c[lvl] == 0 && level)
          c[lvl] = level->start - 1;
        c[lvl]++;
        // A new item restarts the levels below it, so the first sub-item after 1.2 and 2 is 2.1
        // and not 2.3.
        for (size_t k = lvl + 1; k < c.size(); ++k) c[k] = 0;
      }
      // Paragraphs of the item before may have left the level in its negative form, so it is set
      // again.
      lists_.back().level = state.level;
      // The item's first paragraph carries the label; a list header has none.
      bool labelled = Is(item, "text", "list-item");
      ForChildren(item, [&](const TKXNode* c) {
        if (Is(c, "text", "p") || Is(c, "text", "h")) {
          // The negative form -1 - level marks a paragraph without a label and still holds the
          // level: 0 becomes -1 and 2 becomes -3. Plain negation could not mark level 0. Paragraph
          // turns it back with the same formula.
          lists_.back().level = labelled ? state.level : -1 - state.level;
          Paragraph(c, scope, flow, Is(c, "text", "h"));
          labelled = false;
        } else if (Is(c, "text", "list")) {
          List(c, scope, flow);
        } else if (Is(c, "table", "table")) {
          Table(c, scope, flow);
        }
      });
    }
  });
  lists_.pop_back();
}

// Needs a list on lists_, since the counters are found through the key of the innermost one. An
// image level, or one without a number format, gives an empty label.
std::string TLetterLayout::ListLabel(const TListStyle& list, int level) {
  const size_t lvl = static_cast<size_t>(std::min(level, 9));
  const TListLevel& l = list.levels[lvl];
  if (l.bullet) return Utf16ToUtf8(l.bulletChar);
  if (l.image || l.format.empty()) return std::string();
  std::u16string out = l.prefix;
  const std::vector<int>& c = counters_[lists_.back().key];
  // Shows as many levels as the style asks for, but not more than exist, so k does not fall below
  // 0. With counters 2, 1, 4 at lvl 2, a display of 3 gives "2.1.4" and a display of 2 gives
  // "1.4", between prefix and suffix.
  const int shown = std::min(l.display, static_cast<int>(lvl) + 1);
  for (int k = static_cast<int>(lvl) - shown + 1; k <= static_cast<int>(lvl); ++k) {
    const size_t kk = static_cast<size_t>(k);
    // A level that has had no item yet still has a 0 and is shown as 1.
    const int n = kk < c.size() ? std::max(1, c[kk]) : 1;
    out += Number(n, list.levels[kk].format);
    if (k < static_cast<int>(lvl)) out += u'.';
  }
  out += l.suffix;
  return Utf16ToUtf8(out);
}

// ---- paragraphs -------------------------------------------------------------------

void TLetterLayout::Inline(const TKXNode* node, TScope scope, const TTextStyle* style,
                           std::string link, std::vector<TRun>& runs, bool& space, TFlow& flow) {
  // Appends the runs of one element and calls itself for nested ones. The runs and the space flag
  // are passed by reference and shared by the whole paragraph, while style and link apply to the
  // element and what is inside it.
  const TDepth depth(depth_);
  // Text joins the last run when style and link are the same. The lambda sees style by reference,
  // so the placeholder case below can exchange it for one call.
  auto text = [&](std::string_view s) {
    if (runs.empty() || runs.back().kind != TRun::Kind::text || runs.back().style != style ||
        runs.back().link != link) {
      runs.push_back(TRun{});
      runs.back().style = style;
      runs.back().link = link;
    }
    runs.back().utf8 += s;
  };
  auto special = [&](TRun::Kind kind) {
    TRun r;
    r.kind = kind;
    r.style = style;
    r.link = link;
    runs.push_back(std::move(r));
  };
  ForChildren(node, [&](const TKXNode* c) {
    if (c->IsText()) {
      // Hidden text returns before the space flag is touched, so the spaces on both sides of it
      // still collapse into one.
      if (style->hidden) return;
      std::string s = c->data.str();
      DecodeXMLReferences(s);
      std::string out;
      out.reserve(s.size());
      // White space collapses across element borders because the flag outlives the element: "a "
      // followed by a span " b" gives "a " and "b". The tested characters are ASCII, so the bytes
      // of longer UTF-8 characters pass unchanged.
      for (const char ch : s) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
          if (!space) out += ' ';
          space = true;
        } else {
          out += ch;
          space = false;
        }
      }
      text(out);
      return;
    }
    const std::string_view p = c->nodetype, l = c->nodesubtype;
    if (p == "text") {
      if (l == "span" || l == "a" || l == "ruby" || l == "ruby-base") {
        const TTextStyle* inner = style;
        // The named style is applied on top of the surrounding one, so a span inside a span adds
        // to it.
        if (const std::string_view sn = Attr(c, "text", "style-name"); !sn.empty())
          inner = Keep(sheet_.Text(scope, sn, *style));
        // Elements other than a link hand on the link they are in, so styled text within a link
        // stays part of it.
        std::string href = l == "a" ? std::string(Attr(c, "xlink", "href")) : link;
        Inline(c, scope, inner, std::move(href), runs, space, flow);
      } else if (l == "s") {
        // Counts from 1 to 1000 are accepted, and a missing count means one space. These spaces
        // are explicit and do not collapse; clearing the flag lets an ordinary space after them
        // count as well.
        const int n = std::clamp(std::atoi(std::string(Attr(c, "text", "c")).c_str()), 1, 1000);
        text(std::string(static_cast<size_t>(Attr(c, "text", "c").empty() ? 1 : n), ' '));
        space = false;
      } else if (const TSpecial* sp = SpecialOf(l)) {
        special(sp->kind);
        space = sp->spaceAfter;
      } else if (l == "placeholder") {
        // A prompt: not drawn, but it keeps its room on the line.
        TTextStyle hidden = *style;
        hidden.invisible = true;
        const TTextStyle* was = style;
        // The invisible copy still gives the text its width and background in Lines; just the
        // letters are left out.
        style = Keep(std::move(hidden));
        text(TextOf(c));
        style = was;
        space = false;
      } else if (l == "bookmark" || l == "bookmark-start" || l == "bookmark-end" ||
                 l == "reference-mark" || l == "reference-mark-start" ||
                 l == "reference-mark-end" || l == "soft-page-break" || l == "change" ||
                 l == "change-start" || l == "change-end" || l == "toc-mark" ||
                 l == "toc-mark-start" || l == "toc-mark-end" || l == "alphabetical-index-mark" ||
                 l == "alphabetical-index-mark-start" || l == "alphabetical-index-mark-end" ||
                 l == "tracked-changes" || l == "sequence-decls" || l == "variable-decls" ||
                 l == "user-field-decls") {
        // Marks and prompts draw nothing.
      } else if (l == "note") {
        // The text shows the note's citation mark; the body of the note is not laid out.
        text(TextOf(Child(c, "text", "note-citation")));
        space = false;
      } else if (l == "title" || l == "subject" || l == "initial-creator" || l == "creator" ||
                 l == "author-name" || l == "description" || l == "keywords") {
        // The last value serves both the creator and the author-name field.
        const char* key = l == "title"             ? "dc:title"
                          : l == "subject"         ? "dc:subject"
                          : l == "initial-creator" ? "meta:initial-creator"
                          : l == "description"     ? "dc:description"
                          : l == "keywords"        ? "meta:keyword"
                                                   : "dc:creator";
        const auto it = meta_.find(key);
        text(it != meta_.end() && Attr(c, "text", "fixed") != "true" ? it->second : TextOf(c));
        space = false;
      } else if (l == "file-name") {
        std::string name = tmpl_.Template().FileName();
        const std::string_view display = Attr(c, "text", "display");
        // For "letters/offer.odt", full and path keep the name as it is, "name" gives "offer", and
        // other values give "offer.odt".
        if (display != "full" && display != "path") {
          if (const size_t slash = name.find_last_of('/'); slash != std::string::npos)
            name.erase(0, slash + 1);
          if (display == "name")
            if (const size_t dot = name.find_last_of('.'); dot != std::string::npos)
              name.resize(dot);
        }
        text(Attr(c, "text", "fixed") == "true" ? TextOf(c) : name);
        space = false;
      } else if (l == "date" || l == "time") {
        // A fixed field keeps its stored text; any other shows the conversion's date.
        // (A fixed field without stored text shows the date too: it would draw nothing.)
        // A letter made from a template is a new document: its fixed dates are set now.
        if (std::string stored = TextOf(c);
            Attr(c, "text", "fixed") == "true" && !stored.empty() && !tmpl_.NewDocument()) {
          text(stored);
        } else {
          const TDateTime when = settings_.Date ? *settings_.Date : NowLocal();
          text(FormatDate(sheet_.DataStyle(Attr(c, "style", "data-style-name")), when));
        }
        space = false;
      } else if (l == "user-field-get" || l == "variable-get" || l == "user-defined") {
        const std::string name(Attr(c, "text", "name"));
        // Values given for this letter come first, looked up by the lower-case name. Then follows
        // the text stored in the field, and last the value from the document's declarations, whose
        // names keep their case.
        std::string value = settings_.Values ? settings_.Values->Value(LowerCaseAscii(name)) : "";
        if (value.empty()) value = TextOf(c);
        if (value.empty())
          if (const auto it = userFields_.find(name); it != userFields_.end()) value = it->second;
        text(value);
        space = false;
      } else if (l.starts_with("sender-") && tmpl_.NewDocument() &&
                 Attr(c, "text", "fixed") != "true") {
        // A new document's sender fields take the sender's own data, which a conversion
        // has none of. Empty, a field still parts the spaces around it.
        space = false;
      } else {
        // Any other field shows its stored text.
        Inline(c, scope, style, link, runs, space, flow);
        if (l.starts_with("sender-")) space = false;
      }
    } else if (p == "draw" && l == "frame") {
      const TKXNode* image = FrameImage(c);
      const TKXNode* textBox = Child(c, "draw", "text-box");
      // A frame anchored as a character becomes a box that takes part in line breaking. Other
      // frames are collected in frames_, and Paragraph places them once its lines are set.
      if (AnchorType(c, scope) == "as-char" && (image || textBox)) {
        TRun r;
        r.kind = TRun::Kind::box;
        r.style = style;
        r.w = Length(Attr(c, "svg", "width"), 0);
        r.h = Length(Attr(c, "svg", "height"), 0);
        // A text box may have just a minimum height; the line needs some height to make room for
        // it.
        if (textBox && r.h <= 0) r.h = Length(Attr(textBox, "fo", "min-height"), 0);
        if (textBox) {
          r.frame = c;
          r.scope = scope;
        } else {
          r.picture = Attr(image, "xlink", "href");
        }
        r.rise = AsCharRise(c, scope, r.h);
        runs.push_back(std::move(r));
        space = false;
      } else {
        frames_.push_back(c);
      }
    } else if (p == "draw" && l == "a") {
      Inline(c, scope, style, std::string(Attr(c, "xlink", "href")), runs, space, flow);
    } else if (p == "office" && (l == "annotation" || l == "annotation-end")) {
      // Comments are not part of the letter.
    } else if (p == "draw" || p == "office" || p == "table" || p == "svg") {
      // Shapes are placed as frames are; other drawings are not drawn, and said so.
      if (IsShape(c))
        frames_.push_back(c);
      else if (p == "draw")
        ReportShape(c);
    } else {
      Inline(c, scope, style, link, runs, space, flow);
    }
  });
}

// A placeholder may be spread over several runs when part of it is styled, so the search runs over
// the joined text, with the owning run noted for each byte. The value goes to the run where the
// placeholder opens: "Dear %%na" and "me%%," with the value Ann become "Dear Ann" and ",".
void TLetterLayout::ReplacePlaceholders(std::vector<TRun>& runs) {
  std::string all;
  std::vector<uint32_t> owner;
  bool any = false;
  for (size_t r = 0; r < runs.size(); ++r) {
    // Tabs, breaks and boxes stand as one marker byte. It keeps the owner list in step with the
    // text and shows where a placeholder would cross such a run.
    if (runs[r].kind != TRun::Kind::text) {
      all += '\x01';
      owner.push_back(static_cast<uint32_t>(r));
      continue;
    }
    // A run ending in a single percent sign counts too, because the second sign may start the next
    // run.
    any = any || runs[r].utf8.find("%%") != std::string::npos ||
          (!runs[r].utf8.empty() && runs[r].utf8.back() == '%');
    all += runs[r].utf8;
    owner.insert(owner.end(), runs[r].utf8.size(), static_cast<uint32_t>(r));
  }
  if (!any || all.find("%%") == std::string::npos) return;
  std::vector<std::string> out(runs.size());
  size_t i = 0;
  static const TKXNameValueList kNone;
  const TKXNameValueList& values = settings_.Values ? *settings_.Values : kNone;
  while (i < all.size()) {
    const size_t p = all.find("%%", i);
    size_t q = p == std::string::npos ? p : all.find("%%", p + 2);
    // A closing mark behind a marker belongs to other text, so the placeholder counts as not
    // closed.
    if (q != std::string::npos && all.find('\x01', p) < q) q = std::string::npos;
    if (p == std::string::npos || q == std::string::npos) {
      if (p != std::string::npos && q == std::string::npos) {
        // Never closed in its paragraph: reported as written, drawn as it stands.
        const size_t end = std::min(all.find('\x01', p), all.size());
        result_.Misses.push_back(all.substr(p, end - p));
      }
      for (; i < all.size(); ++i)
        if (all[i] != '\x01') out[owner[i]] += all[i];
      break;
    }
    for (; i < p; ++i)
      if (all[i] != '\x01') out[owner[i]] += all[i];
    std::string_view key = std::string_view(all).substr(p + 2, q - p - 2);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    out[owner[p]] += PlaceholderValue(values, key, result_.Misses);
    // The search goes on behind the closing marks in the old text, and the value was written to
    // out. Percent signs inside a value are therefore not expanded again.
    i = q + 2;
  }
  for (size_t r = 0; r < runs.size(); ++r)
    if (runs[r].kind == TRun::Kind::text) runs[r].utf8 = std::move(out[r]);
}

// Lays out one paragraph in a fixed order: page or column break, label, space above, runs, lines,
// anchored frames, box, space below. The members it sets at the end tell the next paragraph how
// much space has been given and whether the two boxes can join.
void TLetterLayout::Paragraph(const TKXNode* node, TScope scope, TFlow& flow, bool heading) {
  const std::string_view styleName = Attr(node, "text", "style-name");
  TParaStyle para = sheet_.Paragraph(scope, styleName);
  if (flow.paginate && !headerPass_) {
    const TMasterPage* m = para.masterPage.empty() ? nullptr : sheet_.Master(para.masterPage);
    // A paragraph that names a master starts a page with it, unless the flow is already at the top
    // of such a page. That is the usual case for the first paragraph, whose master Run has used
    // for page one.
    if (m && !(flow.atTop && pages_.back().master == m)) {
      Restart(*m, flow);
    } else if (para.breakBefore && (!flow.atTop || flow.column > 0)) {
      NextPage(flow);
    } else if (para.columnBefore && !flow.columns.empty()) {
      Overflow(flow);
    }
  }
  // A list item's label and indents.
  std::u16string label;
  const TTextStyle* labelStyle = nullptr;
  double labelTab = 0;
  char follow = 'n';
  int outlineLevel = 0;
  if (heading) {
    outlineLevel = std::max(1, std::atoi(std::string(Attr(node, "text", "outline-level")).c_str()));
    // Headings inside a list take the list's label instead, and they do not advance the outline
    // numbers.
    if (const TListStyle* outline = sheet_.Outline(); outline && lists_.empty()) {
      std::vector<int>& c = counters_["#outline"];
      c.resize(12, 0);
      const size_t lvl = static_cast<size_t>(std::min(outlineLevel, 10) - 1);
      // The count goes up even if this level shows no number, and deeper levels restart as they do
      // in List.
      c[lvl]++;
      for (size_t k = lvl + 1; k < c.size(); ++k) c[k] = 0;
      const TListLevel& l = outline->levels[lvl];
      if (!l.format.empty() && !l.bullet) {
        std::u16string n = l.prefix;
        const int shown = std::min(l.display, static_cast<int>(lvl) + 1);
        for (int k = static_cast<int>(lvl) - shown + 1; k <= static_cast<int>(lvl); ++k) {
          n += Number(std::max(1, c[static_cast<size_t>(k)]), outline->levels[lvl].format);
          if (k < static_cast<int>(lvl)) n += u'.';
        }
        n += l.suffix;
        label = n;
        labelStyle = Keep(para.text);
        follow = l.follow;
        labelTab = l.tabAt;
      }
    }
  }
  // The list level decides the left margin and indent, replacing those of the paragraph's style. A
  // paragraph without a label loses the indent, so it lines up at the level's margin.
  if (!lists_.empty() && lists_.back().style) {
    const TListState& state = lists_.back();
    const int level = state.level >= 0 ? state.level : -1 - state.level;
    const TListLevel& l = state.style->levels[static_cast<size_t>(std::min(level, 9))];
    para.marginLeft = l.marginLeft;
    para.indent = state.level >= 0 ? l.indent : 0;
    if (state.level >= 0) {
      label = Utf8ToUtf16(ListLabel(*state.style, level));
      TTextStyle ls = para.text;
      // The label starts from the paragraph's text style and adds what the level sets for itself.
      sheet_.ApplyText(l.text, ls);
      labelStyle = Keep(ls);
      follow = l.follow;
      labelTab = l.labelAlignment ? l.tabAt : l.marginLeft;
      // In this case Lines starts the text directly where the label ends.
      if (!l.labelAlignment) follow = 'm';
    }
  }
  // Between two paragraphs of the same style both spaces go: the one below the last paragraph is
  // already in y and is taken back, and the one above this paragraph is not added.
  if (para.contextualSpacing && lastParaStyle_ == styleName && !flow.atTop) {
    flow.y -= pendingAfter_;
  } else if (flow.atTop) {
    // At the top of a page or a cell: the document says whether the space above counts.
    const bool firstPage =
        !flow.paginate || flow.page == 0 || para.breakBefore || !para.masterPage.empty();
    // After an automatic page break the space above is dropped. It can count on the first page,
    // after a forced break, with a named master, or in a flow without pages, such as a cell.
    if (tmpl_.SpacingAtTop() && firstPage) flow.y += para.before;
  } else if (tmpl_.SpacingSummed()) {
    // Suppose 10 below the last paragraph, already in y, and 14 above this one. Summing adds 14,
    // for 24 in total; the other branch adds just the missing 4, for 14.
    flow.y += para.before;
  } else {
    // The larger of the space below the paragraph before and the space above this one.
    flow.y += std::max(0.0, para.before - pendingAfter_);
  }
  // Borders and padding take room inside the margins; the background lies behind both.
  const double inset[4] = {
      para.padding[0] + para.borders[0].width, para.padding[1] + para.borders[1].width,
      para.padding[2] + para.borders[2].width, para.padding[3] + para.borders[3].width};
  // The four sides are indexed as top, bottom, left and right. A background below 0 means that
  // there is none.
  const bool boxed = para.background >= 0 || para.borders[0].width > 0 ||
                     para.borders[1].width > 0 || para.borders[2].width > 0 ||
                     para.borders[3].width > 0;
  // Paragraphs with the same borders and padding join into one box, as the office suite
  // draws them: the inner padding and borders between them go.
  auto sameBox = [](const TParaStyle& a, const TParaStyle& b) {
    // The background is not compared, so paragraphs of different colours can share a box.
    for (int i = 0; i < 4; ++i)
      if (a.borders[i].width != b.borders[i].width || a.borders[i].colour != b.borders[i].colour ||
          a.padding[i] != b.padding[i])
        return false;
    return a.marginLeft == b.marginLeft && a.marginRight == b.marginRight;
  };
  const bool joined = boxed && lastBoxed_ && !flow.atTop && sameBox(para, lastBox_);
  // Stored before the insets are added to the margins below, so that the next paragraph compares
  // its plain margins with plain ones.
  lastBox_ = para;
  if (joined) flow.y -= lastInsetBottom_;
  const double boxTop = flow.y;
  const int32_t boxPage = flow.page;
  // The height of the box is known only after the lines are set, but its rectangles have to be
  // drawn before the text. This index is where they are inserted later.
  const size_t boxAt = flow.ops->size();
  if (!joined) flow.y += inset[0];
  para.marginLeft += inset[2];
  para.marginRight += inset[3];
  std::vector<TRun> runs;
  // Starting as if after a space drops white space at the beginning of the paragraph.
  bool space = true;
  frames_.clear();
  Inline(node, scope, Keep(para.text), std::string(), runs, space, flow);
  std::vector<const TKXNode*> frames;
  // Taken into a local list because a page break within Lines lays out headers through this same
  // method, which clears frames_.
  frames.swap(frames_);
  ReplacePlaceholders(runs);
  // The areas that text keeps off must be known before Lines runs, as it narrows the lines beside
  // them.
  for (const TKXNode* f : frames)
    WrapZone(f, scope, flow, flow.left + para.marginLeft, flow.y, false, flow.page);
  const double startY = flow.y;
  const int32_t startPage = flow.page;
  Lines(para, runs, flow, 0, label, labelStyle, labelTab, follow, heading ? outlineLevel : 0);
  const double anchorY = flow.page == startPage ? startY : paraTop_;
  for (const TKXNode* f : frames) {
    TFlow ff = flow;
    ff.page = paraPage_;
    std::vector<TOp> ops;
    ff.ops = &ops;
    Frame(f, scope, ff, flow.left + para.marginLeft, anchorY, false);
    // In a cell, a text box or a header the frame moves with the flow's ops.
    std::vector<TOp>& to = flow.paginate ? pages_[static_cast<size_t>(paraPage_)].ops : *flow.ops;
    for (TOp& op : ops) {
      op.page = flow.paginate ? paraPage_ : flow.page;
      to.push_back(std::move(op));
    }
  }
  flow.y += inset[1];
  // The box needs its top and bottom on the same page; boxTop means nothing on another one.
  if (boxed && flow.page == boxPage) {
    // The margins include the insets by now, so these are taken out again: a margin of 20 with an
    // inset of 5 is stored as 25, and the box starts at 20.
    const double left = flow.left + para.marginLeft - inset[2];
    const double width = flow.width - para.marginLeft - para.marginRight + inset[2] + inset[3];
    std::vector<TOp> box;
    if (para.background >= 0)
      AddRect(box, flow.page, left, boxTop, width, flow.y - boxTop, para.background);
    const TBorder* b = para.borders;
    if (b[0].width > 0) AddRect(box, flow.page, left, boxTop, width, b[0].width, b[0].colour);
    if (b[1].width > 0)
      AddRect(box, flow.page, left, flow.y - b[1].width, width, b[1].width, b[1].colour);
    if (b[2].width > 0)
      AddRect(box, flow.page, left, boxTop, b[2].width, flow.y - boxTop, b[2].colour);
    if (b[3].width > 0)
      AddRect(box, flow.page, left + width - b[3].width, boxTop, b[3].width, flow.y - boxTop,
              b[3].colour);
    // Inserting at the start of the paragraph's ops puts the box behind its text, since ops are
    // drawn in list order.
    flow.ops->insert(
        flow.ops->begin() + static_cast<std::ptrdiff_t>(std::min(boxAt, flow.ops->size())),
        box.begin(), box.end());
  }
  // These members are set after Lines on purpose: a page break in there measures headers and
  // footers, and their paragraphs write to the same members.
  lastBoxed_ = boxed;
  lastInsetBottom_ = inset[1];
  flow.y += para.after;
  pendingAfter_ = para.after;
  lastParaStyle_ = styleName;
  if (para.breakAfter && flow.paginate && !headerPass_) NextPage(flow);
  if (para.columnAfter && flow.paginate && !flow.columns.empty() && !headerPass_) Overflow(flow);
}

namespace {

// A stretch of text in one style, or a box, at x from the start of its line. The label has word
// -1, which keeps it out of justification. The size already includes the style's scale, and field
// 2 marks a page count to be filled in when drawing. The box and link pointers lead into the
// paragraph's runs, so the runs must not be changed while lines exist.
struct TPiece {
  std::u16string text;
  double x = 0, width = 0;
  TFace* face = nullptr;
  const TTextStyle* style = nullptr;
  double size = 0;
  int word = 0;
  uint8_t field = 0;
  const TRun* box = nullptr;
  const std::string* link = nullptr;
  uint8_t level = 0;  // bidi embedding level: odd reads right to left
};

// Places the pieces of a line in visual order (UAX #9, rule L2, piece by piece): from the
// highest level down to the lowest odd one, every run of pieces at that level or above is
// mirrored within the room it takes on the line.
void ReorderLine(std::vector<TPiece>& pieces, double extraPerWord, int firstWord) {
  uint8_t highest = 0, lowestOdd = 255;
  for (const TPiece& p : pieces) {
    highest = std::max(highest, p.level);
    if (p.level % 2 == 1) lowestOdd = std::min(lowestOdd, p.level);
  }
  // Level 0 throughout means plain left-to-right text, which already stands in order.
  if (highest == 0) return;
  // The place where a piece will be seen, with the stretch of justified words included. Pieces
  // before firstWord do not move.
  auto left = [&](const TPiece& p) {
    return p.x + (p.word >= firstWord ? (p.word - firstWord) * extraPerWord : 0);
  };
  // Changes just the x of the pieces, while the list keeps its logical order. Two pieces of level
  // 1 with widths 30 and 40, at 0 and 30, span 0 to 70: the first moves to 70 - 30 = 40 and the
  // second to 70 - 70 = 0.
  for (int level = highest; level >= lowestOdd && level > 0; --level) {
    for (size_t a = 0; a < pieces.size();) {
      if (pieces[a].level < level) {
        ++a;
        continue;
      }
      size_t b = a;
      while (b + 1 < pieces.size() && pieces[b + 1].level >= level) ++b;
      const double from = left(pieces[a]), to = left(pieces[b]) + pieces[b].width;
      for (size_t k = a; k <= b; ++k) {
        // The mirrored place, kept free of the justification added again later.
        const double extra = left(pieces[k]) - pieces[k].x;
        pieces[k].x = from + to - (left(pieces[k]) + pieces[k].width) - extra;
      }
      a = b + 1;
    }
  }
}

// start is measured from the paragraph's left margin and avail is the room from there. width
// leaves out spaces at the end, which would disturb right and centred text. base is the distance
// from the line's top to its baseline.
struct TLine {
  std::vector<TPiece> pieces;
  double start = 0, avail = 0, width = 0;
  double asc = 0, desc = 0, h = 0, base = 0;
  int words = 0;      // words after the last tab
  int firstWord = 0;  // the first of those
  bool last = false;
  bool tabbed = false;
  double push = 0;  // room skipped above the line: a frame beside it left it none
};

// Changes the letters a to z and A to Z alone: 1 makes capitals, 2 small letters, and other values
// leave the text as it is.
std::u16string Transformed(std::string_view utf8, uint8_t transform) {
  std::u16string s = Utf8ToUtf16(utf8);
  if (transform == 1)
    for (char16_t& c : s) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    }
  else if (transform == 2)
    for (char16_t& c : s)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

}  // namespace

void TLetterLayout::Lines(const TParaStyle& para, std::vector<TRun>& runs, TFlow& flow,
                          double /*labelWidth*/, const std::u16string& label,
                          const TTextStyle* labelStyle, double labelTab, char follow,
                          int outlineLevel) {
  // The paragraph as one text, each code unit knowing its run.
  std::u16string u;
  std::vector<uint32_t> owner;
  // In a header pass the number is that of the page being drawn, set by DrawPages; in the body it
  // is the page where the paragraph begins.
  const int32_t pageNumber = (headerPass_ ? headerPage_ : flow.page) + 1;
  for (size_t r = 0; r < runs.size(); ++r) {
    std::u16string s;
    // Runs that are not text stand as one special character: a tab, U+2028 for a line break and
    // U+FFFC for a box. The loop that builds the lines recognises them by these.
    switch (runs[r].kind) {
      case TRun::Kind::text: s = Transformed(runs[r].utf8, runs[r].style->transform); break;
      case TRun::Kind::tab: s = u"\t"; break;
      case TRun::Kind::lineBreak: s = u"\u2028"; break;
      case TRun::Kind::pageNumber: s = Utf8ToUtf16(std::to_string(pageNumber)); break;
      // While the body is laid out the total is not known, so "1" holds the place and gives the
      // width. The piece is marked with field 2, and DrawOp writes the real number.
      case TRun::Kind::pageCount:
        s = Utf8ToUtf16(std::to_string(headerPass_ ? pages_.size() : 1));
        break;
      case TRun::Kind::box: s = u"\uFFFC"; break;
    }
    u += s;
    owner.insert(owner.end(), s.size(), static_cast<uint32_t>(r));
  }
  std::vector<TLineBreak> brk;
  // The entry at an index tells whether the line may break after that character, which is why the
  // word loop looks at brk[j - 1].
  FindLineBreaks(u, nullptr, brk);
  // The bidi levels of the paragraph's characters, for lines with right-to-left text.
  TItemizedText items;
  // (Most letters have no right-to-left text, and skip this.)
  const bool mayBeBidi =
      para.rtl || std::any_of(u.begin(), u.end(), [](char16_t c) { return MayNeedShaping(c); });
  const bool bidi = mayBeBidi && ItemizeText(u, para.rtl, items) && items.NeedsShaping();
  auto levelAt = [&](size_t at) -> uint8_t {
    if (!bidi) return 0;
    for (const TScriptItem& item : items.Items)
      if (static_cast<size_t>(item.iCharPos) <= at &&
          at < static_cast<size_t>(item.iCharPos + item.Length))
        return item.Level();
    return 0;
  };

  const double full = flow.width - para.marginLeft - para.marginRight;
  std::vector<TLine> lines(1);
  double x = 0;
  // A right, centre or decimal tab waiting for the text after it.
  int tabFrom = -1;
  double tabStop = 0, tabStart = 0;
  TTabKind tabKind = TTabKind::left;
  char16_t tabDecimal = u'.';
  int word = 0;
  // Text after a right, centre or decimal tab can be placed only when its width is known, so it is
  // moved here at the next tab or the end of the line. With a stop at 400 and text of width 60
  // beginning at 100, a right tab shifts it by 400 - 60 - 100 = 240 and a centre tab by 270.
  auto resolveTab = [&] {
    TLine& line = lines.back();
    if (tabFrom < 0) return;
    double group = x - tabStart;
    // A decimal tab puts its character at the stop: the text before it ends there (without
    // the character, the whole text does, as at a right tab).
    if (tabKind == TTabKind::decimal)
      for (size_t k = static_cast<size_t>(tabFrom); k < line.pieces.size(); ++k) {
        const TPiece& p = line.pieces[k];
        if (const size_t at = p.box ? std::u16string::npos : p.text.find(tabDecimal);
            at != std::u16string::npos) {
          // The group then counts just the width up to the decimal character, so that point lands
          // on the stop.
          group =
              p.x + p.face->Width(std::u16string_view(p.text).substr(0, at)) * p.size - tabStart;
          break;
        }
      }
    const double stopX = tabStop - line.start;
    double shift =
        tabKind == TTabKind::center ? stopX - group / 2 - tabStart : stopX - group - tabStart;
    // Text too long for its stop stays where it is; moved back, it would cover what stands before
    // the tab.
    if (shift < 0) shift = 0;
    for (size_t k = static_cast<size_t>(tabFrom); k < line.pieces.size(); ++k)
      line.pieces[k].x += shift;
    x += shift;
    tabFrom = -1;
  };
  // Closes the last line: settles a waiting tab, then works out height and baseline from its
  // pieces. It must be called before newLine, because both work on the last line in the list.
  auto finish = [&](bool last) {
    resolveTab();
    TLine& line = lines.back();
    line.last = last;
    double asc = 0, desc = 0, gap = 0;
    auto measure = [&](TFace& f, double size, double rise, bool withGap) {
      // Raised text needs more room above the baseline and less below; lowered text has a negative
      // rise and the opposite effect.
      asc = std::max(asc, f.Ascent() * size + rise);
      desc = std::max(desc, f.Descent() * size - rise);
      if (withGap) gap = std::max(gap, f.LineGap() * size);
    };
    // A line without text of its own (an empty paragraph, an empty list item beside its
    // label) is as tall as the paragraph's font, too; a label adds no line gap of its face.
    bool any = false;
    for (const TPiece& p : line.pieces) {
      if (p.box) {
        // A box stands on the baseline with its full height above, moved by its rise.
        asc = std::max(asc, p.box->h + p.box->rise);
        desc = std::max(desc, -p.box->rise);
        any = true;
        continue;
      }
      measure(*p.face, p.size, p.style->rise * p.style->size, p.word >= 0);
      any = any || p.word >= 0;
    }
    if (!any) {
      TFace& f = FaceFor(para.text.family, para.text.bold, para.text.italic);
      measure(f, para.text.size, 0, true);
    }
    // The office suite's line: ascent, descent and the face's line gap.
    if (!tmpl_.ExternalLeading()) gap = 0;
    const double normal = asc + desc + gap;
    // The line gap goes above the text, so it also lowers the baseline.
    asc += gap;
    line.asc = asc;
    line.desc = desc;
    switch (para.lineKind) {
      case TLineKind::normal:
        line.h = normal;
        line.base = asc;
        break;
      case TLineKind::percent:
        // Take ascent and gap of 11 and descent of 3, a normal height of 14. At 80 % the height is
        // 11.2 and the base 8.2, so the cut comes off above the text. At 150 % the height is 21
        // with the base at 11, the extra lying below. The former spacing keeps the first line at
        // 14 and gives later lines a base of 18.
        line.h = normal * para.lineValue;
        line.base = para.lineValue < 1 ? asc - (normal - line.h) : asc;
        // The former line spacing widens only the distance from the line above: a
        // paragraph's first line keeps its normal height, later ones gain above the text.
        if (tmpl_.FormerLineSpacing() && para.lineValue > 1) {
          if (lines.size() == 1)
            line.h = normal;
          else
            line.base = line.h - desc;
        }
        break;
      case TLineKind::fixed:
        // The descent sits at the bottom of the fixed height, so text that is too tall reaches up
        // into the line above.
        line.h = para.lineValue;
        line.base = line.h - desc;
        break;
      case TLineKind::atLeast:
        line.h = std::max(normal, para.lineValue);
        // Extra height goes above the text, because the base is counted from the bottom of the
        // line.
        line.base = line.h - desc;
        break;
      case TLineKind::leading:
        line.h = normal + para.lineValue;
        line.base = asc;
        break;
    }
  };
  // Lines beside a frame of the body that text keeps off are narrowed (where the line
  // will stand is foreseen from the lines before it).
  auto wrap = [&] {
    if (wrapZones_.empty() || !flow.paginate || headerPass_) return;
    // No line is placed yet, so the y of the new one is the sum of the heights before it. This
    // foresees the place as if the paragraph stayed on the current page.
    double y = flow.y;
    for (size_t k = 0; k + 1 < lines.size(); ++k) y += lines[k].h + lines[k].push;
    // The line's own height is not known until its words are set, so 1.15 times the font size
    // stands in for it.
    lines.back().push = WrapAround(flow.page, y, para.text.size * 1.15, flow.left + para.marginLeft,
                                   lines.back().start, lines.back().avail);
  };
  auto newLine = [&] {
    // Adding a line can move the others in memory, so a reference to a line must not be used
    // across this call. Lines after the first begin at the margin, without the indent.
    lines.emplace_back();
    lines.back().start = 0;
    lines.back().avail = full;
    x = 0;
    word = 0;
    wrap();
  };
  // A negative indent, as in a hanging first line, makes this line longer: 400 of width with an
  // indent of -20 leaves 420.
  lines.back().start = para.indent;
  lines.back().avail = full - para.indent;
  wrap();
  if (!label.empty() && labelStyle) {
    TFace& f = FaceFor(labelStyle->family, labelStyle->bold, labelStyle->italic);
    TPiece p;
    p.text = label;
    p.face = &f;
    p.style = labelStyle;
    p.size = labelStyle->size * labelStyle->scale;
    p.width = f.Width(label) * p.size;
    p.word = -1;
    lines.back().pieces.push_back(p);
    double end = para.indent + p.width;
    // Where the text begins after the label, from the paragraph's left margin.
    double textStart = end;
    // A label that ends before its tab lets the text start at the tab. A longer one goes to the
    // next multiple of the default distance: an end of 40 with a distance of 36 gives 72.
    if (follow == 't') {
      const double tab = labelTab - para.marginLeft;
      textStart =
          end < tab - 0.01 ? tab : std::ceil((end + 0.01) / para.tabDistance) * para.tabDistance;
    } else if (follow == 's') {
      textStart = end + f.Width(u" ") * p.size;
    } else if (follow == 'm') {
      textStart = std::max(0.0, end);
    }
    // textStart counts from the margin, but x counts from the start of the line, which begins at
    // the indent.
    x = textStart - para.indent;
  }
  const size_t n = u.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = u[i];
    if (c == u'\u2028') {
      // A line ended by hand counts as a last line, so it is not stretched when the paragraph is
      // justified.
      finish(true);
      newLine();
      ++i;
      continue;
    }
    if (c == u'\t') {
      // The tab before must be settled first, because settling it may move x, and the new stop is
      // searched from there.
      resolveTab();
      TLine& line = lines.back();
      const double p = line.start + x;
      const TTabStop* stop = nullptr;
      // Takes the first stop beyond the current place, which relies on the stops being sorted by
      // position. The small margin keeps a tab from stopping exactly where it already is.
      for (const TTabStop& t : para.tabs)
        if (t.position > p + 0.01) {
          stop = &t;
          break;
        }
      double at;
      if (stop) {
        at = stop->position;
        tabKind = stop->kind;
        tabDecimal = stop->decimal;
        // A stop beyond the end of the line (a narrow text box with the style's stops):
        // the text after it ends at the end of the line.
        if (tabKind != TTabKind::left && at > line.start + line.avail + 0.01) {
          at = line.start + line.avail;
          tabKind = TTabKind::right;
        }
      } else {
        const double d = para.tabDistance > 1 ? para.tabDistance : 35.45;
        // Goes to the next multiple of the default distance: from 50 with a distance of 36 it is
        // (1 + 1) * 36 = 72. From exactly 72 it is 108, so a tab moves the text on.
        at = (std::floor((p + 0.01) / d) + 1) * d;
        tabKind = TTabKind::left;
      }
      if (tabKind == TTabKind::left) {
        x = at - line.start;
      } else {
        // Remembers the first piece that belongs to the tab; resolveTab moves the pieces from here
        // on.
        tabFrom = static_cast<int>(line.pieces.size());
        tabStop = at;
        tabStart = x;
      }
      line.tabbed = true;
      // Justification stretches only the words after the last tab, otherwise the text would leave
      // its stops. The count therefore starts again.
      line.words = 0;
      line.firstWord = word;
      ++i;
      continue;
    }
    // A word: up to the next break opportunity, or a tab, a line break or a picture.
    size_t j = i + 1;
    if (c != u'\uFFFC')
      while (j < n && brk[j - 1] != TLineBreak::allowBreak && brk[j - 1] != TLineBreak::mustBreak &&
             u[j] != u'\t' && u[j] != u'\u2028' && u[j] != u'\uFFFC')
        ++j;
    // From here i to ce is the visible word and ce to j its trailing spaces. The spaces move x on
    // but do not count when testing whether the word fits, so they may hang over the end of the
    // line.
    size_t ce = j;
    while (ce > i && IsSpace(u[ce - 1])) --ce;
    // A word wider than a whole line is broken where the line is full (a character at
    // least on each line), as the office suite breaks it; words of shaped scripts are not.
    // A word less than 2 % too wide stays whole: kerning, which the office suite applies
    // and this layout does not, narrows words by about that much.
    if (ce > i + 1 && tabFrom < 0) {
      // With something already on the line besides the label, a long word would start a new line,
      // so it is measured against the full width. Otherwise it has just the rest of this line.
      const bool open =
          lines.back().pieces.size() > (label.empty() || lines.size() > 1 ? 0u : 1u) || x > 0.01;
      const double room = open ? full : lines.back().avail - x;
      double w = 0;
      size_t cut = ce;
      for (size_t k = i; k < ce; ++k) {
        const TRun& run = runs[owner[k]];
        if (run.kind == TRun::Kind::box || MayNeedShaping(u[k])) {
          cut = ce;
          break;
        }
        w += FaceFor(run.style->family, run.style->bold, run.style->italic)
                 .Width(std::u16string_view(u).substr(k, 1)) *
             run.style->size * run.style->scale;
        // Notes the first character that no longer fits. At least one character is taken, so the
        // loop moves on even in a very narrow column. The sum continues to the end of the word for
        // the test below.
        if (w > room + 0.01 && cut == ce) cut = std::max(k, i + 1);
      }
      // In a room of 400 a word of 405 stays whole, as the limit is 408; one of 420 is cut. The
      // rest is handled as a word of its own in the next turn.
      if (cut < ce && w > room * 1.02) j = ce = cut;
    }
    std::vector<TPiece> pieces;
    double wordWidth = 0, spaceWidth = 0;
    // A word may change its style midway, so it gets a piece for each run it touches. Until the
    // line is chosen, p.x counts from the start of the word.
    for (size_t k = i; k < ce;) {
      size_t e = k + 1;
      while (e < ce && owner[e] == owner[k]) ++e;
      const TRun& run = runs[owner[k]];
      TPiece p;
      p.style = run.style;
      p.size = run.style->size * run.style->scale;
      p.x = wordWidth;
      p.link = run.link.empty() ? nullptr : &run.link;
      if (run.kind == TRun::Kind::box) {
        p.box = &run;
        p.width = run.w;
      } else {
        p.face = &FaceFor(run.style->family, run.style->bold, run.style->italic);
        p.text = u.substr(k, e - k);
        p.level = levelAt(k);
        p.width = p.face->Width(p.text) * p.size;
        if (run.kind == TRun::Kind::pageCount && !headerPass_) p.field = 2;
      }
      wordWidth += p.width;
      pieces.push_back(std::move(p));
      k = e;
    }
    if (ce < j) {
      const TRun& run = runs[owner[ce]];
      TFace& f = FaceFor(run.style->family, run.style->bold, run.style->italic);
      spaceWidth = f.Width(u" ") * run.style->size * run.style->scale * static_cast<double>(j - ce);
    }
    // Wraps before the word unless the line is still empty, since a new line would offer nothing
    // better. While a tab waits for its text, x is not final and the word stays on the line.
    if (!pieces.empty() && x + wordWidth > lines.back().avail + 0.01 &&
        (lines.back().pieces.size() > (label.empty() || lines.size() > 1 ? 0u : 1u) || x > 0.01) &&
        tabFrom < 0) {
      finish(false);
      newLine();
    }
    // Fetched after the possible newLine, so that it names the line that will really take the
    // word. The pieces are then moved from word to line coordinates.
    TLine& line = lines.back();
    for (TPiece& p : pieces) {
      p.x += x;
      p.word = word;
      line.pieces.push_back(std::move(p));
    }
    if (!pieces.empty()) {
      ++word;
      ++line.words;
      line.width = x + wordWidth;
    }
    x += wordWidth + spaceWidth;
    i = j;
  }
  if (lines.back().width < 0) lines.back().width = 0;
  finish(true);

  // Placing the lines, page by page: the office suite's widows and orphans.
  const size_t count = lines.size();
  // For the lines already placed, the first op and the top are kept, so that some of them can be
  // taken along to the next page.
  std::vector<size_t> opStart(count);
  std::vector<double> lineTop(count);
  const size_t firstOp = flow.ops->size();
  bool startedHere = true;
  paraTop_ = flow.y;
  paraPage_ = flow.page;
  for (size_t k = 0; k < count; ++k) {
    TLine& line = lines[k];
    flow.y += line.push;
    // At the top of a page or column the line is placed even if it is too tall; moving on would
    // bring no more room and would not end.
    if (flow.paginate && flow.y + line.h > flow.bottom + 0.01 && !flow.atTop) {
      size_t back = 0;
      // Decides how many placed lines go along. With 2 orphans, a break before the second line
      // takes the first with it. With 5 lines, 2 widows and a break before the last, one more line
      // is taken, which leaves 3. If fewer than the orphans would remain, none is taken for the
      // widows.
      if (k > 0 && startedHere && k < static_cast<size_t>(std::max(1, para.orphans)))
        back = k;
      else if (k > 0 && count - k < static_cast<size_t>(para.widows)) {
        back = std::min(k, static_cast<size_t>(para.widows) - (count - k));
        if (k - back < static_cast<size_t>(para.orphans)) back = 0;
      }
      std::vector<TOp>* old = flow.ops;
      const double fromY = back ? lineTop[k - back] : flow.y;
      if (back == k && k > 0 && firstOp == 0 && flow.atTop) back = 0;
      const double fromX = flow.left;
      Overflow(flow);
      if (back) {
        const size_t from = opStart[k - back];
        // The shift that brings the first carried line to the flow's new place; the distances
        // between the carried lines stay as they were.
        const double dy = flow.y - fromY, dx = flow.left - fromX;
        for (size_t o = from; o < old->size(); ++o) {
          TOp op = (*old)[o];
          op.page = flow.page;
          op.x += dx;
          op.y += dy;
          flow.ops->push_back(std::move(op));
        }
        old->resize(from);
        flow.y += lineTop[k - 1] + lines[k - 1].h - fromY;
        if (back == k) {
          paraTop_ = flow.top;
          paraPage_ = flow.page;
        }
        for (size_t b = k - back; b < k; ++b) opStart[b] -= from;
      }
      // The rule for orphans applies where the paragraph begins, not on the pages it continues on.
      startedHere = false;
    }
    opStart[k] = flow.ops->size();
    lineTop[k] = flow.y;
    if (k == 0) {
      paraTop_ = flow.y;
      paraPage_ = flow.page;
    }
    const double free = line.avail - line.width;
    double shift = 0, extra = 0;
    // The last line of a justified paragraph has an alignment of its own.
    const TAlign align =
        line.last ? (para.align == TAlign::justify ? para.lastLine : para.align) : para.align;
    // In right-to-left paragraphs the start is the right edge.
    const TAlign effective = para.rtl && align == TAlign::start ? TAlign::end : align;
    if (effective == TAlign::center)
      shift = free / 2;
    else if (effective == TAlign::end)
      shift = free;
    else if (effective == TAlign::justify && line.words > 1 && free > 0)
      extra = free / (line.words - 1);
    // A line wider than its room gets no shift when aligned to the end, so it starts at the left
    // and does not stick out there. In a justified line with 12 to spare and 4 words, the three
    // gaps get 4 each, added word by word below.
    const double x0 = flow.left + para.marginLeft + line.start +
                      (free > 0 || effective != TAlign::end ? shift : 0);
    const double baseline = flow.y + line.base;
    // The stretch is passed in because mirroring must work with the places where the words will be
    // seen.
    if (bidi) ReorderLine(line.pieces, extra, line.firstWord);
    for (const TPiece& p : line.pieces) {
      const double wx =
          x0 + p.x + (p.word >= line.firstWord ? (p.word - line.firstWord) * extra : 0);
      if (p.box && p.box->frame) {
        FrameAt(p.box->frame, p.box->scope, flow, wx, baseline - p.box->h - p.box->rise, p.box->w,
                p.box->h);
        continue;
      }
      if (p.box) {
        TOp op;
        op.kind = TOp::Kind::picture;
        op.page = flow.page;
        op.x = wx;
        op.y = baseline - p.box->h - p.box->rise;
        op.w = p.box->w;
        op.h = p.box->h;
        op.text = Utf8ToUtf16(p.box->picture);
        flow.ops->push_back(std::move(op));
        continue;
      }
      const TTextStyle& st = *p.style;
      const double rise = st.rise * st.size;
      // The background goes in before the text so that it lies behind it, and before the test for
      // invisible text, which keeps its background.
      if (st.background >= 0)
        AddRect(*flow.ops, flow.page, wx, flow.y, p.width, line.h, st.background);
      if (st.invisible) continue;
      TOp op;
      op.page = flow.page;
      op.x = wx;
      op.y = baseline - rise;
      op.w = p.width;
      op.face = p.face;
      op.size = p.size;
      op.colour = st.colour;
      op.field = p.field;
      op.text = p.text;
      flow.ops->push_back(op);
      auto rule = [&](double dy) {
        TOp r;
        r.kind = TOp::Kind::line;
        r.page = flow.page;
        r.x = wx;
        r.y = baseline - rise + dy;
        r.w = p.width;
        // A rule is a twentieth of the font size thick, but at least 0.5: 0.6 for size 12, and 0.5
        // instead of 0.4 for size 8.
        r.h = std::max(0.5, p.size * 0.05);
        r.colour = st.colour;
        flow.ops->push_back(std::move(r));
      };
      if (st.underline) rule(p.size * 0.1);
      if (st.strike) rule(-p.size * 0.28);
      // Targets with a colon, as in a full address with its scheme, become links. A reference
      // without one, such as a place in the document, does not.
      if (p.link && p.link->find(':') != std::string::npos) {
        TOp l;
        l.kind = TOp::Kind::link;
        l.page = flow.page;
        l.x = wx;
        l.y = flow.y;
        l.w = p.width;
        l.h = line.h;
        l.text = Utf8ToUtf16(*p.link);
        flow.ops->push_back(std::move(l));
      }
    }
    // One outline entry for a heading, at its first line. Its text comes from the runs after
    // placeholders are filled in, without the number label, tabs or page fields.
    if (k == 0 && outlineLevel > 0 && settings_.Outline && !headerPass_) {
      TOp o;
      o.kind = TOp::Kind::outline;
      o.page = flow.page;
      o.y = flow.y;
      o.level = outlineLevel;
      for (const TRun& r : runs)
        if (r.kind == TRun::Kind::text) o.text += Utf8ToUtf16(r.utf8);
      flow.ops->push_back(std::move(o));
    }
    flow.y += line.h;
    // From now on a line that does not fit may move on, and space above the next paragraph counts
    // in the usual way.
    flow.atTop = false;
  }
}

// ---- drawing ----------------------------------------------------------------------

void TLetterLayout::DrawOp(const TOp& op, double pageHeight) {
  // PDF measures y upwards from the bottom of the page, so the cases here turn the layout's
  // downward y around with pageHeight.
  TPdfCanvas* canvas = doc_.Canvas();
  switch (op.kind) {
    case TOp::Kind::text: {
      if (op.text.empty()) break;
      // A reference into the map, so that the font found the first time is stored for the face. If
      // no font comes back, this text is left out and the next text of the face tries again.
      TPdfFont*& font = pdfFonts_[op.face];
      if (!font) {
        TPdfFontStyles style;
        if (op.face->Bold()) style.Include(pfsBold);
        if (op.face->Italic()) style.Include(pfsItalic);
        font = canvas->SetFont(op.face->Drawn(), static_cast<float>(op.size), style, -1, -1, false);
        if (!font) break;
      } else {
        canvas->SetPDFFont(font, static_cast<float>(op.size));
      }
      canvas->SetRGBFillColor(op.colour);
      std::u16string text = op.text;
      // Drawing starts after the whole body is laid out, so the number of pages is final here.
      if (op.field == 2) text = Utf8ToUtf16(std::to_string(pages_.size()));
      canvas->TextOutW(static_cast<float>(op.x), static_cast<float>(pageHeight - op.y),
                       text.c_str());
      break;
    }
    case TOp::Kind::line:
    case TOp::Kind::rect:
      if (op.w <= 0 || op.h <= 0) break;
      if (op.dash) {
        DrawDashed(op, pageHeight);
        break;
      }
      canvas->SetRGBFillColor(op.colour);
      // The rectangle is given by its lower edge: on a page of 842, a top of 100 and a height of
      // 20 give 722.
      canvas->Rectangle(static_cast<float>(op.x), static_cast<float>(pageHeight - op.y - op.h),
                        static_cast<float>(op.w), static_cast<float>(op.h));
      canvas->Fill();
      break;
    case TOp::Kind::picture: {
      const std::string name = Utf16ToUtf8(op.text);
      const TKXPicture* picture = nullptr;
      // A picture supplied with the letter replaces the template's picture of the same name.
      if (settings_.Pictures) {
        const auto own = settings_.Pictures->find(name);
        if (own != settings_.Pictures->end()) picture = &own->second;
      }
      if (!picture) picture = tmpl_.Template().Picture(name);
      // The first problem found is kept and prevents the drawing. It is reported in the result
      // beside the picture's name, so a bad picture does not stop the letter.
      std::string problem = picture ? picture->problem : std::string("not in the package");
      if (problem.empty() && (op.w <= 0 || op.h <= 0)) problem = "the frame has no size";
      if (problem.empty() && DetectPictureKind(picture->bytes) == pkUnknown)
        problem = "not a JPEG, PNG, GIF, WMF or EMF picture";
      if (problem.empty()) {
        try {
          const std::vector<std::string> left = DrawPictureInBox(
              doc_, picture->bytes,
              TPdfBox{static_cast<float>(op.x), static_cast<float>(pageHeight - op.y - op.h),
                      static_cast<float>(op.w), static_cast<float>(op.h)});
          // The picture was drawn, but with parts missing; these are joined into one message such
          // as "drawn without a, b".
          for (const std::string& part : left)
            problem += (problem.empty() ? "drawn without " : ", ") + part;
        } catch (const Exception& e) {
          problem = e.what();
        }
      }
      if (!problem.empty()) result_.Pictures.push_back(name + " (" + problem + ")");
      break;
    }
    case TOp::Kind::link:
      doc_.CreateHyperLink(
          TPdfRect{static_cast<float>(op.x), static_cast<float>(pageHeight - op.y),
                   static_cast<float>(op.x + op.w), static_cast<float>(pageHeight - op.y - op.h)},
          Utf16ToUtf8(op.text), abSolid, 0);
      break;
    case TOp::Kind::shape: DrawShape(op, pageHeight); break;
    case TOp::Kind::outline:
      if (doc_.UseOutlines())
        doc_.CreateOutline(op.text, op.level, static_cast<float>(pageHeight - op.y));
      break;
  }
}

// Lays out the header and footer of a page just before drawing it, when its number and the total
// are known. The body's ops were prepared earlier and are drawn after them.
void TLetterLayout::DrawPages(size_t firstPage) {
  for (size_t p = firstPage; p < pages_.size(); ++p) {
    TPageOut& out = pages_[p];
    const TMasterPage& master = *out.master;
    const TPageLayout& l = master.layout;
    master_ = &master;
    // The same rule as in StartPage, so that the header drawn is the one for which the body left
    // room.
    const bool first = p == 0 || pages_[p - 1].master != &master;
    // Even page numbers are left pages: index 1 is page 2.
    const bool left = (p + 1) % 2 == 0;
    std::vector<TOp> ops;
    headerPass_ = true;
    headerPage_ = static_cast<int32_t>(p);
    auto part = [&](bool header) {
      const THeaderFooter& hf = header ? l.header : l.footer;
      const TKXNode* node = header ? master.header : master.footer;
      // The first-page version goes before the left-page one, and the common one is used when
      // neither applies.
      if (header && first && master.headerFirst)
        node = master.headerFirst;
      else if (header && left && master.headerLeft)
        node = master.headerLeft;
      if (!header && first && master.footerFirst)
        node = master.footerFirst;
      else if (!header && left && master.footerLeft)
        node = master.footerLeft;
      if (!node || !hf.present) return;
      TFlow f;
      f.ops = &ops;
      f.page = static_cast<int32_t>(p);
      f.left = l.left + hf.marginLeft;
      f.width = l.width - l.left - l.right - hf.marginLeft - hf.marginRight;
      // A footer starts above the bottom margin by its height without the spacing, which lies
      // between body and footer. With a page of 842, a margin of 40, a footer height of 50 and a
      // spacing of 10, it starts at 842 - 40 - 40 = 762.
      f.y =
          header ? l.top : l.height - l.bottom - (HeaderHeight(master, false, first) - hf.spacing);
      Blocks(node, TScope::styles, f);
    };
    part(true);
    part(false);
    headerPass_ = false;
    TPdfPage* page = doc_.AddPage();
    page->SetPageWidth(static_cast<int32_t>(std::lround(l.width)));
    page->SetPageHeight(static_cast<int32_t>(std::lround(l.height)));
    // Page sizes are rounded to whole numbers, and the same rounded height is used to turn y
    // around. With 841.89 left unrounded, things would be slightly off on a page of 842.
    const double height = static_cast<double>(std::lround(l.height));
    // Later drawing covers earlier drawing, so the order is background, backdrops, border, header
    // and footer, then the body.
    if (l.background >= 0) {
      TOp bg;
      bg.kind = TOp::Kind::rect;
      bg.w = l.width;
      bg.h = l.height;
      bg.colour = l.background;
      DrawOp(bg, height);
    }
    DrawBackdrops(p, first, left, height);
    {
      // The page's border, at its margins.
      const TBorder* b = l.borders;
      const double* at = l.borderAt;
      // The distances are in the order top, bottom, left and right, measured from the edges of the
      // page. The border lines lie inside the rectangle they give.
      const double x0 = at[2], x1 = l.width - at[3], y0 = at[0], y1 = l.height - at[1];
      std::vector<TOp> border;
      if (b[0].width > 0) AddRect(border, 0, x0, y0, x1 - x0, b[0].width, b[0].colour);
      if (b[1].width > 0) AddRect(border, 0, x0, y1 - b[1].width, x1 - x0, b[1].width, b[1].colour);
      if (b[2].width > 0) AddRect(border, 0, x0, y0, b[2].width, y1 - y0, b[2].colour);
      if (b[3].width > 0) AddRect(border, 0, x1 - b[3].width, y0, b[3].width, y1 - y0, b[3].colour);
      for (const TOp& op : border) DrawOp(op, height);
    }
    for (const TOp& op : ops) DrawOp(op, height);
    for (const TOp& op : out.ops) DrawOp(op, height);
    // Frees the memory of a drawn page. The page itself stays in the list, because the next page
    // compares masters with it and page counts use the size of the list.
    out.ops.clear();
    out.ops.shrink_to_fit();
  }
}

}  // namespace styled

}  // namespace quillet
