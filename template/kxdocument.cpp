#include "template/kxdocument.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "package/zipread.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/io/streams.h"
#include "template/kxlayout_private.h"

namespace quillet {

TKXPDFDocument::TKXPDFDocument(bool AUSEOUTLINES, int32_t ACodePage, bool APDFA1,
                               std::unique_ptr<TPdfEncryption> AEncryption, TPdfGraphStart AStart)
    : TKXDocumentBase(AUSEOUTLINES, ACodePage, APDFA1, std::move(AEncryption), AStart),
      layout_(std::make_unique<TKXLayout>(*this, settings_, replacements_)) {
  // Right-to-left and complex-script words of a letter are shaped (words the code page
  // holds never reach the Unicode path, so this changes nothing for them).
  SetUseUniscribe(true);
}

TKXPDFDocument::~TKXPDFDocument() {
  // A destructor cannot raise; owners that want the table check call FreeTemplateState
  // first. Whatever it could not release is freed with the members.
  try {
    FreeTemplateState();
  } catch (const Exception&) {
  }
}

void TKXPDFDocument::FreeTemplateState() {
  replacements_.Clear();
  layout_->Free();
  top_.reset();
}

TKXLayout::TKXLayout(TKXDocumentBase& pdf, const TKXLetterSettings& settings,
                     const TKXNameValueList& values)
    : pdf_(pdf), settings_(settings), replacements_(values) {}

void TKXLayout::Free() {
  replacementserror.clear();
  kxstyles.Clear();
  drawlatertable.Clear();
  deferredtextbytes = 0;
  if (curtable) {
    curtable->curcol = nullptr;
    curtable->columns.Clear();
    curtable->currow.reset();
    if (curtable->safety != kTableSafety) throw Exception("curtable safety sig");
    curtable->curcell.reset();
    curtable.reset();
  }
  somewords.clear();
  pictures.clear();
  picturesskipped.clear();
}

void TKXLayout::SetSource(std::string file, std::string entry) {
  sourcefile = std::move(file);
  sourceentry = std::move(entry);
}

namespace {

// The last part of a path.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Parses `text` read from `entry`; the place of an error of the reader is that entry's.
TKXTreePtr ParseEntryText(std::string_view text, const TKXParseLimits& limits,
                          const std::string& file, const std::string& entry) {
  try {
    return ParseXMLText(text, limits);
  } catch (const Exception& e) {
    TErrorContext context = e.Context();
    if (context.File.empty()) context.File = file;
    if (context.Entry.empty()) context.Entry = entry;
    std::string message = e.what();
    if (e.Context().Line >= 0 && !entry.empty()) message += " of " + entry;
    RaiseAgain(e, message, std::move(context));
  }
}

}  // namespace

void TKXPDFDocument::UseTemplate(const TKXTemplate& tmpl) {
  top_.reset();
  sharedtop_ = tmpl.Content();
  layout_->UseSharedPictures(&tmpl.Pictures());
  layout_->SetSource(tmpl.FileName(), tmpl.IsFlat() ? BaseName(tmpl.FileName()) : "content.xml");
}

void TKXPDFDocument::SetTree(TKXTreePtr tree) {
  top_ = std::move(tree);
  sharedtop_ = nullptr;
}

void TKXPDFDocument::UseTree(TKXNode* tree) {
  top_.reset();
  sharedtop_ = tree;
}

void TKXPDFDocument::LoadFromODT(const std::string& filename) {
  TZipRead zip(filename);
  layout_->SetSource(filename, "");
  LoadContent(zip);
}

void TKXPDFDocument::LoadFromODTBytes(const uint8_t* data, size_t size) {
  TZipRead zip(data, size);
  layout_->SetSource("", "");
  LoadContent(zip);
}

void TKXPDFDocument::LoadContent(TZipRead& zip) {
  int32_t index = zip.NameToIndex("content.xml");
  if (index < 0) throw Exception("content.xml not found in file");
  // A damaged entry is an error: read as far as it goes it would give a damaged or
  // blank letter that looks like a success.
  if (!zip.FullSize(index))
    throw EZipReadError("Error decompressing content.xml: its sizes cannot be found");
  zip.SetMaxEntrySize(settings_.Limits.MaxContentSize);
  ZipString text = zip.UnZip(index);
  // One character per byte: the UTF-8 of content.xml is kept as it is stored.
  const std::string file = layout_->sourcefile;
  layout_->SetSource(file, "content.xml");
  TKXTreePtr tree = ParseEntryText(text, settings_.Limits.Parse, file, "content.xml");
  top_ = std::move(tree);
  // Most letters have no picture: their tree is not walked for one.
  if (text.find("draw:image") != std::string::npos)
    LoadPictures(zip);
  else
    layout_->ClearPictures();
}

namespace {

// The text of a file as its lines joined by CR LF, each line ended by one. A UTF-8
// byte-order mark is dropped and UTF-16 is turned into UTF-8, so that the text has the
// form of content.xml; any other file is taken byte for byte (the ANSI code page).
std::string ReadTextLines(const std::string& filename) {
  std::string bytes = ReadFileBytes(filename);
  std::string text;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    text = bytes.substr(3);
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    bool little = bytes[0] == '\xFF';
    std::u16string wide;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
      auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
      wide += static_cast<char16_t>(lo | (hi << 8));
    }
    text = Utf16ToUtf8(wide);
  } else {
    text = std::move(bytes);
  }
  std::string joined;
  joined.reserve(text.size() + text.size() / 16);
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) end = text.size();
    joined.append(text, i, end - i);
    joined += "\r\n";
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    i = end + 1;
  }
  return joined;
}

}  // namespace

void TKXPDFDocument::LoadFromXMLFile(const std::string& filename) {
  struct stat st;
  if (::stat(filename.c_str(), &st) == 0 &&
      static_cast<uint64_t>(st.st_size) > settings_.Limits.MaxContentSize)
    throw Exception(Format("%s: %u bytes, more than the limit of %u bytes", filename,
                           static_cast<uint64_t>(st.st_size), settings_.Limits.MaxContentSize));
  layout_->SetSource(filename, BaseName(filename));
  // The reader's places are those of the file itself, which errors name first.
  TKXTreePtr tree = ParseEntryText(ReadTextLines(filename), settings_.Limits.Parse, filename, "");
  top_ = std::move(tree);
  layout_->ClearPictures();  // a flat file holds its pictures inline
}

void TKXPDFDocument::dumpkx(const std::string& indent, TKXNode* x) {
  if (!x) return;
  // Depth first with a stack of its own, so that a deep tree cannot exhaust the stack.
  struct Visit {
    TKXNode* node;
    size_t depth;
  };
  std::vector<Visit> pending{{x, 0}};
  while (!pending.empty()) {
    Visit v = pending.back();
    pending.pop_back();
    for (const auto& a : v.node->attributes) (void)a;
    // Children pushed in reverse come off the stack in document order, one level deeper
    // ("   " more indent than their parent).
    for (size_t i = v.node->subnodes.Count(); i-- > 0;)
      if (TKXNode* child = v.node->subnodes.Object(i)) pending.push_back({child, v.depth + 1});
  }
  (void)indent;
}

std::string TKXPDFDocument::GeneratePDF() {
  // One canvas unit is one point.
  SetScreenLogPixels(72);
  NewDoc();
  layout_->LayOutLetter(LaidOutTree());
  return LetterReport(replacementserror(), picturesskipped());
}

std::string TKXPDFDocument::AppendLetter() {
  layout_->ResetForNextLetter();
  layout_->LayOutLetter(LaidOutTree());
  return LetterReport(replacementserror(), picturesskipped());
}

std::string LetterReport(const TKXStringList& misses, const TKXStringList& pictures) {
  std::string report;
  const auto list = [&report](const char* heading, const TKXStringList& lines) {
    report += heading;
    for (const std::string& line : lines) report += "   " + line + '\n';
  };
  if (misses.empty())
    report = "No concerns\n";
  else
    list("The following replacements were empty or missing:\n", misses);
  if (!pictures.empty()) list("The following pictures could not be drawn:\n", pictures);
  return report;
}

// The named members, read from the layout.
const TKXStringList& TKXPDFDocument::replacementserror() const {
  return layout_->replacementserror;
}
const TKXStringList& TKXPDFDocument::picturesskipped() const { return layout_->picturesskipped; }
const std::map<std::string, TKXPicture>& TKXPDFDocument::Pictures() const {
  return layout_->pictures;
}
void TKXPDFDocument::SetPicture(const std::string& name, TKXPicture picture) {
  layout_->SetPicture(name, std::move(picture));
}
int32_t TKXPDFDocument::curx() const { return layout_->curx; }
int32_t TKXPDFDocument::cury() const { return layout_->cury; }
int32_t TKXPDFDocument::curpage() const { return layout_->curpage; }
int32_t TKXPDFDocument::tempcurpage() const { return layout_->tempcurpage; }
TKXNode* TKXPDFDocument::ourKXNode() const { return layout_->ourKXNode; }
TKXTable* TKXPDFDocument::curtable() const { return layout_->curtable.get(); }
const TKXRecordList<TKXDrawLater>& TKXPDFDocument::drawlatertable() const {
  return layout_->drawlatertable;
}
int32_t TKXPDFDocument::lastpage() const { return layout_->lastpage; }
int32_t TKXPDFDocument::lasty() const { return layout_->lasty; }
int32_t TKXPDFDocument::maxlineheight() const { return layout_->maxlineheight; }
bool TKXPDFDocument::insidereplacements() const { return layout_->insidereplacements; }
const std::string& TKXPDFDocument::insideSpanReplace() const { return layout_->insideSpanReplace; }
int32_t TKXPDFDocument::leftmargin() const { return layout_->leftmargin; }
int32_t TKXPDFDocument::rightmargin() const { return layout_->rightmargin; }
int32_t TKXPDFDocument::topmargin() const { return layout_->topmargin; }
int32_t TKXPDFDocument::bottommargin() const { return layout_->bottommargin; }
const TKXSortedObjectList<TKXStyle>& TKXPDFDocument::kxstyles() const { return layout_->kxstyles; }
const std::string& TKXPDFDocument::curstyle() const { return layout_->curstyle; }
const TKXStringList& TKXPDFDocument::somewords() const { return layout_->somewords; }
int32_t TKXPDFDocument::lineheight() const { return layout_->lineheight; }
int32_t TKXPDFDocument::fontheight() const { return layout_->fontheight; }

// The layout's operations, as the document names them.
TKXStyle* TKXPDFDocument::AddStyle(const std::string& name, const std::string& family,
                                   TKXNode* kx) {
  return layout_->AddStyle(name, family, kx);
}
TKXStyle* TKXPDFDocument::GetStyle(std::string_view stylename) const {
  return layout_->GetStyle(stylename);
}
std::string TKXPDFDocument::GetSubAttrSub(const TKXNode* kx, std::string_view name,
                                          std::string_view nametype) {
  return TKXLayout::GetSubAttrSub(kx, name, nametype);
}
std::string TKXPDFDocument::GetSubAttr(std::string_view stylename, std::string_view name,
                                       std::string_view nametype) const {
  return layout_->GetSubAttr(stylename, name, nametype);
}
std::string TKXPDFDocument::ReplacePlaceholders(std::string s) {
  return layout_->ReplacePlaceholders(std::move(s), static_cast<int>(CodePage()));
}
std::string TKXPDFDocument::ReplacePlaceholders(std::string s, int codepage) {
  return layout_->ReplacePlaceholders(std::move(s), codepage);
}
void TKXPDFDocument::EndParagraphPlaceholder(int codepage) {
  layout_->EndParagraphPlaceholder(codepage);
}
void TKXPDFDocument::NewPage() { layout_->NewPage(); }
void TKXPDFDocument::AddDeferredText(int32_t page, int32_t x, int32_t y, std::string text,
                                     bool bold, int32_t fontsize, bool unicode) {
  layout_->AddDeferredText(page, x, y, std::move(text), bold, fontsize, unicode);
}
void TKXPDFDocument::AddDeferredLine(int32_t page, int32_t x, int32_t y, int32_t x2, int32_t y2,
                                     TPdfColor col) {
  layout_->AddDeferredLine(page, x, y, x2, y2, col);
}
void TKXPDFDocument::AddDeferredPicture(int32_t page, int32_t x, int32_t y, std::string name,
                                        float width, float height) {
  layout_->AddDeferredPicture(page, x, y, std::move(name), width, height);
}
void TKXPDFDocument::DrawDeferred() { layout_->DrawDeferred(); }
void TKXPDFDocument::LoadPictures(const TZipRead& zip) { layout_->LoadPictures(zip, top_.get()); }
bool TKXPDFDocument::FrameNode(TKXNode* node) { return layout_->FrameNode(node); }
void TKXPDFDocument::NewTable() { layout_->NewTable(); }
void TKXPDFDocument::NewRow(const std::string& namex) { layout_->NewRow(namex); }
void TKXPDFDocument::NewCol(const std::string& namex) { layout_->NewCol(namex); }
void TKXPDFDocument::NewCell(const std::string& namex) { layout_->NewCell(namex); }
void TKXPDFDocument::CheckTable(const TKXTable* table, const char* where) {
  TKXLayout::CheckTable(table, where);
}
void TKXPDFDocument::SpanCells(int32_t span) { layout_->SpanCells(span); }
void TKXPDFDocument::DrawColumnLines() { layout_->DrawColumnLines(); }
void TKXPDFDocument::WalkNode(TKXNode* node) { layout_->WalkNode(node); }
void TKXPDFDocument::NewLine(int32_t h) { layout_->NewLine(h); }
std::string TKXPDFDocument::KeepPrintable(std::string_view s) {
  return TKXLayout::KeepPrintable(s);
}

}  // namespace quillet
