// The template document: a PDF document that also carries the whole state of the
// template layout engine, from the loaded node tree to the deferred drawing records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "template/kxdocumentbase.h"
#include "template/kxdrawlater.h"
#include "template/kxlists.h"
#include "template/kxnode.h"
#include "template/kxstyle.h"
#include "template/kxtable.h"
#include "template/kxtemplate.h"

namespace quillet {

class TZipRead;

class TKXPDFDocument : public TKXDocumentBase {
 public:
  /// The document owns AEncryption (none: not encrypted).
  TKXPDFDocument(bool AUSEOUTLINES, int32_t ACodePage, bool APDFA1,
                 std::unique_ptr<TPdfEncryption> AEncryption = nullptr);
  ~TKXPDFDocument() override;

  /// Releases the template state in its fixed order: replacement and miss lists, styles,
  /// deferred records, the table (checking its safety value), words, the node tree.
  /// Raises "curtable safety sig" when the table record was damaged; what is left is
  /// still freed with the document.
  void FreeTemplateState();

  /// Loads content.xml of an OpenDocument package into `top`. An entry that is damaged,
  /// encrypted or larger than `limits` allows raises EZipReadError naming it.
  void LoadFromODT(const std::string& filename);
  /// Loads a plain XML file into `top`.
  void LoadFromXMLFile(const std::string& filename);
  /// Loads the package held in memory at `data` (as LoadFromODT does a file).
  void LoadFromODTBytes(const uint8_t* data, size_t size);
  TKXLimits limits;
  /// Visits every attribute of `x` and, depth first, every subnode; writes nothing.
  void dumpkx(const std::string& indent, TKXNode* x);

  /// Lays out and draws the loaded tree; returns an empty string.
  std::string GeneratePDF();
  /// Lays the tree out once more after the pages made so far, from a new page, as a
  /// letter of its own (misses, styles and deferred records start empty); the document
  /// and its pages are kept. Returns an empty string.
  std::string AppendLetter();

  /// Styles and measurements (kxstyles.cpp).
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

  /// Placeholders (kxplaceholders.cpp).
  /// `s` with every complete %%key%% replaced by its value; an unfinished one waits in
  /// insideSpanReplace for the next word.
  std::string ReplacePlaceholders(std::string s);
  /// The same for words in another code page (CP_UTF8 for the flow's own words).
  std::string ReplacePlaceholders(std::string s, int codepage);
  /// At the end of a paragraph: a placeholder still unfinished goes to the miss list as
  /// written (`codepage` is that of the words), and nothing waits any more.
  void EndParagraphPlaceholder(int codepage);

  /// Pages and deferred drawing (kxdrawlater.cpp).
  void NewPage();
  /// `unicode`: text is the UTF-8 of a word the code page cannot hold.
  void AddDeferredText(int32_t page, int32_t x, int32_t y, std::string text, bool bold,
                       int32_t fontsize, bool unicode = false);
  void AddDeferredLine(int32_t page, int32_t x, int32_t y, int32_t x2, int32_t y2, TPdfColor col);
  void AddDeferredPicture(int32_t page, int32_t x, int32_t y, std::string name, float width,
                          float height);
  /// Adds the pages after the first and draws every text and picture record on its page.
  void DrawDeferred();

  /// Pictures (kxpictures.cpp).
  /// Reads the package entries that the tree's draw:image elements name into `pictures`.
  void LoadPictures(const TZipRead& zip);
  /// A draw:frame holding a draw:image: the picture placed in the flow. False for other
  /// frames, which are walked as any element.
  bool FrameNode(TKXNode* node);

  /// Tables (kxtables.cpp).
  void NewTable();
  void NewRow(const std::string& namex);
  void NewCol(const std::string& namex);
  void NewCell(const std::string& namex);
  /// Raises "ERROR: doing sanity " when `table` is missing or one of its records is
  /// damaged; `where` names the caller for a debugger only.
  static void CheckTable(const TKXTable* table, const char* where);
  void SpanCells(int32_t span);
  void DrawColumnLines();

  /// The content walker and text flow (kxflow.cpp).
  /// Lays out `node` and its subtree, depth first in document order.
  void WalkNode(TKXNode* node);
  void NewLine(int32_t h);
  /// The bytes of `s` up to its first control character.
  static std::string KeepPrintable(std::string_view s);

  /// Measures a word for the flow: the width in points of the code-page bytes `word` (the
  /// UTF-8 of a word the code page cannot hold) in the document's font at `size` points.
  /// Empty: the canvas measures (the production path); tests give a known width function.
  std::function<double(const std::string& word, int32_t size, bool bold)> wordmeasure;

  /// Lays out `tmpl` (kept alive by the caller) instead of a tree of its own: its content
  /// and pictures are shared, never changed.
  void UseTemplate(const TKXTemplate& tmpl);

  /// Write-only property: the size of pages added afterwards.
  void SetPaperSize(TPDFPaperSize Value) { SetDefaultPaperSize(Value); }

  int32_t curx = 0;
  int32_t cury = 0;
  int32_t curpage = 0;
  int32_t tempcurpage = 0;
  TKXNode* ourKXNode = nullptr;
  std::unique_ptr<TKXTable> curtable;
  TKXRecordList<TKXDrawLater> drawlatertable;
  int32_t lastpage = 0;
  int32_t lasty = 0;
  int32_t maxlineheight = 0;
  bool insidereplacements = false;
  std::string insideSpanReplace;
  int32_t leftmargin = 0;
  int32_t rightmargin = 0;
  int32_t topmargin = 0;
  int32_t bottommargin = 0;
  bool DrawPageNumber = false;
  std::string DrawPageNumberText;
  TKXTreePtr top;
  /// Without `top`, the tree laid out: one that the caller owns and keeps alive, such as
  /// the template that every letter of a merge shares.
  TKXNode* sharedtop = nullptr;
  TKXSortedObjectList<TKXStyle> kxstyles;
  std::string curstyle;
  TKXStringList somewords;
  TKXNameValueList replacements;    // name=value lines, UTF-8
  TKXStringList replacementserror;  // keys without a value as the template spells them, UTF-8
  int32_t lineheight = 0;
  int32_t fontheight = 0;
  int32_t fontsize = 9;
  bool fixedfontsize = false;
  std::string font;
  /// The pictures the template's frames name, by name; pictures that were not drawn, each
  /// as "name (reason)", in the order the layout met them.
  std::map<std::string, TKXPicture> pictures;
  /// Pictures looked up after `pictures`: those of a template that the caller loaded once
  /// and keeps alive for every letter, as `sharedtop`.
  const std::map<std::string, TKXPicture>* sharedpictures = nullptr;
  TKXStringList picturesskipped;

 private:
  void NoteLowestPoint(int32_t page, int32_t y);
  /// skip: the subnodes are not walked.
  enum class TKXAfter : uint8_t { none, column, table, skip, paragraph };
  /// From the margins and the first page to the drawn words, into the current document.
  void LayOutLetter();
  void DrawDeferredPicture(const TKXDrawLater& record);
  /// The picture of that name in `pictures`, else in `sharedpictures`; none when absent.
  const TKXPicture* FindPicture(const std::string& name) const;
  /// The walker's steps before and after the subnodes of one node.
  TKXAfter VisitNode(TKXNode* node);
  void LeaveNode(TKXAfter after);
  void TextRun(TKXNode* node);
  /// text:s: its text:c spaces (one by default), which move the flow but draw nothing and
  /// never wrap it (at most to the cell's right edge).
  void SpaceRun(TKXNode* node);
  /// The size and weight of the words of a run whose parent element is `parent`.
  void RunStyle(const TKXNode* parent, int32_t& size, bool& bold) const;
  /// Places a measured word: wrapped when it does not fit the rest of the line, recorded
  /// when visible, and the flow moved past it.
  void FlowWord(std::string word, int32_t width, int32_t size, bool bold, bool unicode);
  /// Records a visible word; right-to-left words that follow one another on a line are
  /// gathered and placed right to left once the run ends.
  void PlaceWord(std::string word, int32_t width, int32_t size, bool bold, bool unicode);
  void EndRightToLeftRun();
  void StyleNode(TKXNode* node);
  void TableNode(TKXNode* node);
  void EndTable();
  /// A word of the spaced form (in `codepage`): the value of its key, in that code page.
  std::string SpacedKeyValue(const std::string& word, int codepage);
  /// The width of a word as the flow counts it (whole points): code-page bytes, or with
  /// `unicode` UTF-8 measured with the face's Unicode widths.
  int32_t MeasureWord(const std::string& word, int32_t size, bool bold, bool unicode = false);

  /// SetFont with the document's font, `size` and bold or not; the canvas's font, or none.
  TPdfFont* SelectFont(int32_t size, bool bold);

  /// content.xml of an opened package into `top`.
  void LoadContent(TZipRead& zip);
  /// What the tree laid out was read from, for errors: the template's file (empty when
  /// not known) and the entry or file that holds the tree ("content.xml").
  std::string sourcefile;
  std::string sourceentry;

  /// The font selected last, on which page, and its weight: a word in the same size and
  /// weight needs no new selection.
  uint64_t deferredtextbytes = 0;  // bytes of the words recorded for drawing

  /// The right-to-left run of the current line: each word's record, the width of its
  /// leading spaces and of the rest without trailing spaces, and whether it has no letter
  /// (it stays in the run only when a right-to-left word follows); where the next word of
  /// the run would start.
  struct TKXRtlWord {
    size_t record;
    int32_t lead;
    int32_t glyphs;
    bool neutral;
  };
  std::vector<TKXRtlWord> rtlrun;
  int32_t rtlnext = 0;

  TPdfFont* selectedfont = nullptr;
  TPdfPage* selectedpage = nullptr;
  bool selectedbold = false;
  /// The fonts the document's family resolved to, regular and bold, in this layout.
  TPdfFont* resolvedfonts[2] = {};
};

}  // namespace quillet
