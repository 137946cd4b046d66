#include "template/kxdocument.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "package/zipread.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/io/streams.h"

namespace quillet {

TKXPDFDocument::TKXPDFDocument(bool AUSEOUTLINES, int32_t ACodePage, bool APDFA1,
                               std::unique_ptr<TPdfEncryption> AEncryption)
    : TKXDocumentBase(AUSEOUTLINES, ACodePage, APDFA1, std::move(AEncryption)) {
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
  replacements.Clear();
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
  top.reset();
  pictures.clear();
  picturesskipped.clear();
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
  top.reset();
  sharedtop = tmpl.Content();
  sharedpictures = &tmpl.Pictures();
  sourcefile = tmpl.FileName();
  sourceentry = tmpl.IsFlat() ? BaseName(tmpl.FileName()) : "content.xml";
}

void TKXPDFDocument::LoadFromODT(const std::string& filename) {
  TZipRead zip(filename);
  sourcefile = filename;
  LoadContent(zip);
}

void TKXPDFDocument::LoadFromODTBytes(const uint8_t* data, size_t size) {
  TZipRead zip(data, size);
  sourcefile.clear();
  LoadContent(zip);
}

void TKXPDFDocument::LoadContent(TZipRead& zip) {
  int32_t index = zip.NameToIndex("content.xml");
  if (index < 0) throw Exception("content.xml not found in file");
  // A damaged entry is an error: read as far as it goes it would give a damaged or
  // blank letter that looks like a success.
  TFileInfo info;
  if (!zip.RetrieveFileInfo(index, info))
    throw EZipReadError("Error decompressing content.xml: its sizes cannot be found");
  zip.SetMaxEntrySize(limits.MaxContentSize);
  ZipString text = zip.UnZip(index);
  // One character per byte: the UTF-8 of content.xml is kept as it is stored.
  sourceentry = "content.xml";
  TKXTreePtr tree = ParseEntryText(text, limits.Parse, sourcefile, sourceentry);
  top = std::move(tree);
  // Most letters have no picture: their tree is not walked for one.
  if (text.find("draw:image") != std::string::npos)
    LoadPictures(zip);
  else
    pictures.clear();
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
      static_cast<uint64_t>(st.st_size) > limits.MaxContentSize)
    throw Exception(Format("%s: %u bytes, more than the limit of %u bytes", filename,
                           static_cast<uint64_t>(st.st_size), limits.MaxContentSize));
  sourcefile = filename;
  sourceentry = BaseName(filename);
  // The reader's places are those of the file itself, which errors name first.
  TKXTreePtr tree = ParseEntryText(ReadTextLines(filename), limits.Parse, sourcefile, "");
  top = std::move(tree);
  pictures.clear();  // a flat file holds its pictures inline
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

}  // namespace quillet
