// The template document: a PDF document that lays a template out as letters. It keeps the
// loaded tree, the letter settings and the placeholder values; the layout's own state
// lives in a class of the library, behind the named members below.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "template/kxdocumentbase.h"
#include "template/kxsettings.h"
#include "template/kxtemplate.h"
#include "template/kxtree.h"
#include "template/kxvalues.h"

namespace quillet {

class TZipRead;
class TKXNode;
class TKXStyle;
class TKXTable;
class TKXDrawLater;
template <class T>
class TKXRecordList;
template <class T>
class TKXSortedObjectList;
class TKXLayout;

/// What a letter lacked, as lines for its reader: "No concerns", or "The following
/// replacements were empty or missing:" and each of `misses`; then, when there are any,
/// "The following pictures could not be drawn:" and each of `pictures`. Listed lines are
/// indented by three spaces; every line ends with a line feed.
std::string LetterReport(const TKXStringList& misses, const TKXStringList& pictures);

class TKXPDFDocument : public TKXDocumentBase {
 public:
  /// The document owns AEncryption (none: not encrypted).
  /// TPdfGraphStart::atNewDoc suits a document whose next step after its settings is
  /// GeneratePDF (which starts the graph afresh).
  TKXPDFDocument(bool AUSEOUTLINES, int32_t ACodePage, bool APDFA1,
                 std::unique_ptr<TPdfEncryption> AEncryption = nullptr,
                 TPdfGraphStart AStart = TPdfGraphStart::now);
  ~TKXPDFDocument() override;

  /// Releases the template state in its fixed order: replacement and miss lists, styles,
  /// deferred records, the table (checking its safety value), words, the node tree.
  /// Raises "curtable safety sig" when the table record was damaged; what is left is
  /// still freed with the document.
  void FreeTemplateState();

  /// Loads content.xml of an OpenDocument package into `top`. An entry that is damaged,
  /// encrypted or larger than the limits allow raises EZipReadError naming it.
  void LoadFromODT(const std::string& filename);
  /// Loads a plain XML file into `top`.
  void LoadFromXMLFile(const std::string& filename);
  /// Loads the package held in memory at `data` (as LoadFromODT does a file).
  void LoadFromODTBytes(const uint8_t* data, size_t size);
  /// Lays out `tree` as `top`, a tree of the document's own (for a tree built in memory).
  void SetTree(TKXTreePtr tree);
  /// Lays out `tree` (kept alive by the caller) instead of a tree of its own, such as the
  /// template that every letter of a merge shares; none: the document's own tree.
  void UseTree(TKXNode* tree);
  /// Lays out `tmpl` (kept alive by the caller) instead of a tree of its own: its content
  /// and pictures are shared, never changed.
  void UseTemplate(const TKXTemplate& tmpl);
  /// Visits every attribute of `x` and, depth first, every subnode; writes nothing.
  void dumpkx(const std::string& indent, TKXNode* x);

  /// Lays out and draws the loaded tree; returns the letter's report (LetterReport of its
  /// misses and of the pictures it could not draw).
  std::string GeneratePDF();
  /// Lays the tree out once more after the pages made so far, from a new page, as a
  /// letter of its own (misses, styles and deferred records start empty); the document
  /// and its pages are kept. Returns that letter's report, as GeneratePDF does.
  std::string AppendLetter();

  /// The letter settings: font, sizes, page-number text, limits and word measure.
  TKXLetterSettings& Settings() { return settings_; }
  const TKXLetterSettings& Settings() const { return settings_; }
  /// Write-only property: the size of pages added afterwards.
  void SetPaperSize(TPDFPaperSize Value) { SetDefaultPaperSize(Value); }

  /// The placeholder values: name=value lines, UTF-8, names in any ASCII letter case.
  TKXNameValueList& replacements() { return replacements_; }
  const TKXNameValueList& replacements() const { return replacements_; }
  /// The keys without a value as the template spells them (UTF-8), in the order met.
  const TKXStringList& replacementserror() const;
  /// The pictures that were not drawn, each as "name (reason)", in the order met.
  const TKXStringList& picturesskipped() const;
  /// The letter's own pictures by name: those of its package and inline ones.
  const std::map<std::string, TKXPicture>& Pictures() const;
  /// Adds a picture of the letter's own, looked up before the template's.
  void SetPicture(const std::string& name, TKXPicture picture);

  /// The layout's state as the letter left it.
  int32_t curx() const;
  int32_t cury() const;
  int32_t curpage() const;
  int32_t tempcurpage() const;
  TKXNode* ourKXNode() const;
  /// The current table layout state, or none.
  TKXTable* curtable() const;
  const TKXRecordList<TKXDrawLater>& drawlatertable() const;
  int32_t lastpage() const;
  int32_t lasty() const;
  int32_t maxlineheight() const;
  bool insidereplacements() const;
  const std::string& insideSpanReplace() const;
  int32_t leftmargin() const;
  int32_t rightmargin() const;
  int32_t topmargin() const;
  int32_t bottommargin() const;
  bool DrawPageNumber() const { return settings_.DrawPageNumber; }
  const std::string& DrawPageNumberText() const { return settings_.DrawPageNumberText; }
  /// The root of the document's own tree, or none.
  TKXNode* top() const { return top_.get(); }
  const TKXSortedObjectList<TKXStyle>& kxstyles() const;
  const std::string& curstyle() const;
  const TKXStringList& somewords() const;
  int32_t lineheight() const;
  int32_t fontheight() const;
  int32_t fontsize() const { return settings_.fontsize; }
  bool fixedfontsize() const { return settings_.fixedfontsize; }
  const std::string& font() const { return settings_.font; }

  /// Styles and measurements.
  /// The style registered under `name`, made from `family` and `kx` when it is new.
  TKXStyle* AddStyle(const std::string& name, const std::string& family, TKXNode* kx);
  /// None for an unknown or empty name.
  TKXStyle* GetStyle(std::string_view stylename) const;
  /// The value of the first attribute of `kx` named name:nametype (any letter case).
  static std::string GetSubAttrSub(const TKXNode* kx, std::string_view name,
                                   std::string_view nametype);
  /// The attribute on the style's element, or else on its first child that has it.
  std::string GetSubAttr(std::string_view stylename, std::string_view name,
                         std::string_view nametype) const;

  /// Placeholders.
  /// `s` with every complete %%key%% replaced by its value; an unfinished one waits in
  /// insideSpanReplace for the next word.
  std::string ReplacePlaceholders(std::string s);
  /// The same for words in another code page (CP_UTF8 for the flow's own words).
  std::string ReplacePlaceholders(std::string s, int codepage);
  /// At the end of a paragraph: a placeholder still unfinished goes to the miss list as
  /// written (`codepage` is that of the words), and nothing waits any more.
  void EndParagraphPlaceholder(int codepage);

  /// Pages and deferred drawing.
  void NewPage();
  /// `unicode`: text is the UTF-8 of a word the code page cannot hold.
  void AddDeferredText(int32_t page, int32_t x, int32_t y, std::string text, bool bold,
                       int32_t fontsize, bool unicode = false);
  void AddDeferredLine(int32_t page, int32_t x, int32_t y, int32_t x2, int32_t y2, TPdfColor col);
  void AddDeferredPicture(int32_t page, int32_t x, int32_t y, std::string name, float width,
                          float height);
  /// Adds the pages after the first and draws every text and picture record on its page.
  void DrawDeferred();

  /// Pictures.
  /// Reads the package entries that the tree's draw:image elements name.
  void LoadPictures(const TZipRead& zip);
  /// A draw:frame holding a draw:image: the picture placed in the flow. False for other
  /// frames, which are walked as any element.
  bool FrameNode(TKXNode* node);

  /// Tables.
  void NewTable();
  void NewRow(const std::string& namex);
  void NewCol(const std::string& namex);
  void NewCell(const std::string& namex);
  /// Raises "ERROR: doing sanity " when `table` is missing or one of its records is
  /// damaged; `where` names the caller for a debugger only.
  static void CheckTable(const TKXTable* table, const char* where);
  void SpanCells(int32_t span);
  void DrawColumnLines();

  /// The content walker and text flow.
  /// Lays out `node` and its subtree, depth first in document order.
  void WalkNode(TKXNode* node);
  void NewLine(int32_t h);
  /// The bytes of `s` up to its first control character.
  static std::string KeepPrintable(std::string_view s);

 private:
  /// content.xml of an opened package into `top`.
  void LoadContent(TZipRead& zip);
  /// The tree laid out: the document's own, else the one the caller shares.
  TKXNode* LaidOutTree() const { return top_ ? top_.get() : sharedtop_; }

  TKXLetterSettings settings_;
  TKXNameValueList replacements_;
  TKXTreePtr top_;
  TKXNode* sharedtop_ = nullptr;
  std::unique_ptr<TKXLayout> layout_;
};

}  // namespace quillet
