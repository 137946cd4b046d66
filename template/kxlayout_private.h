// The state of the letter being laid out: cursor, page, margins, the current table, the
// style cache and the deferred drawing records, with the walk, flow, table, style,
// placeholder, picture and deferred-drawing steps that change it. The template document
// owns one and keeps it across the letters it appends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "template/kxdocumentbase.h"
#include "template/kxdrawlater_private.h"
#include "template/kxlists_private.h"
#include "template/kxnode_private.h"
#include "template/kxsettings.h"
#include "template/kxstyle_private.h"
#include "template/kxtable_private.h"
#include "template/kxtemplate.h"

namespace quillet {

class TKXPDFDocument;
class TPdfFont;
class TPdfPage;
class TZipRead;

class TKXLayout {
 public:
  /// Draws into `pdf` with `settings`, filling placeholders from `values`; all three are
  /// the owner's and outlive the layout.
  TKXLayout(TKXDocumentBase& pdf, const TKXLetterSettings& settings,
            const TKXNameValueList& values);

  /// The misses, styles, deferred records, table (its safety value checked: raises
  /// "curtable safety sig"), words and pictures of the letter, released in that order.
  void Free();
  /// Forgets what the letter before left behind, so that the next starts afresh on the
  /// pages made so far.
  void ResetForNextLetter();
  /// From the margins and the first page to the drawn words of the tree at `root`.
  void LayOutLetter(TKXNode* root);
  /// Where the tree laid out was read from, for errors: the template's file (empty when
  /// not known) and the entry or file that holds the tree.
  void SetSource(std::string file, std::string entry);

  // Styles and measurements (kxstyles.cpp).
  TKXStyle* AddStyle(const std::string& name, const std::string& family, TKXNode* kx);
  TKXStyle* GetStyle(std::string_view stylename) const;
  static std::string GetSubAttrSub(const TKXNode* kx, std::string_view name,
                                   std::string_view nametype);
  std::string GetSubAttr(std::string_view stylename, std::string_view name,
                         std::string_view nametype) const;

  // Placeholders (kxplaceholders.cpp).
  std::string ReplacePlaceholders(std::string s, int codepage);
  void EndParagraphPlaceholder(int codepage);

  // Pages and deferred drawing (kxdrawlater.cpp).
  void NewPage();
  void AddDeferredText(int32_t page, int32_t x, int32_t y, std::string text, bool bold,
                       int32_t size, bool unicode);
  void AddDeferredLine(int32_t page, int32_t x, int32_t y, int32_t x2, int32_t y2, TPdfColor col);
  void AddDeferredPicture(int32_t page, int32_t x, int32_t y, std::string name, float width,
                          float height);
  void DrawDeferred();

  // Pictures (kxpictures.cpp).
  /// The package entries that the draw:image elements under `root` name, into `pictures`.
  void LoadPictures(const TZipRead& zip, const TKXNode* root);
  /// Forgets the pictures read from a package.
  void ClearPictures() { pictures.clear(); }
  /// A picture of the letter's own, looked up before the shared ones.
  void SetPicture(const std::string& name, TKXPicture picture);
  /// Pictures looked up after the letter's own: those of a template that the caller keeps
  /// alive for every letter.
  void UseSharedPictures(const std::map<std::string, TKXPicture>* shared) {
    sharedpictures = shared;
  }
  bool FrameNode(TKXNode* node);

  // Tables (kxtables.cpp).
  void NewTable();
  void NewRow(const std::string& namex);
  void NewCol(const std::string& namex);
  void NewCell(const std::string& namex);
  static void CheckTable(const TKXTable* table, const char* where);
  void SpanCells(int32_t span);
  void DrawColumnLines();

  // The content walker and text flow (kxflow.cpp).
  void WalkNode(TKXNode* node);
  void NewLine(int32_t h);
  static std::string KeepPrintable(std::string_view s);

 private:
  // The owner reads the layout's state for its named members.
  friend class TKXPDFDocument;

  /// skip: the subnodes are not walked.
  enum class TKXAfter : uint8_t { none, column, table, skip, paragraph };
  void NoteLowestPoint(int32_t page, int32_t y);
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
  /// SetFont with the letter's font, `size` and bold or not; the canvas's font, or none.
  TPdfFont* SelectFont(int32_t size, bool bold);

  TKXDocumentBase& pdf_;
  const TKXLetterSettings& settings_;
  const TKXNameValueList& replacements_;  // name=value lines, UTF-8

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
  TKXSortedObjectList<TKXStyle> kxstyles;
  std::string curstyle;
  TKXStringList somewords;
  TKXStringList replacementserror;  // keys without a value as the template spells them, UTF-8
  int32_t lineheight = 0;
  int32_t fontheight = 0;
  /// The pictures the template's frames name, by name; pictures that were not drawn, each
  /// as "name (reason)", in the order the layout met them.
  std::map<std::string, TKXPicture> pictures;
  const std::map<std::string, TKXPicture>* sharedpictures = nullptr;
  TKXStringList picturesskipped;

  std::string sourcefile;
  std::string sourceentry;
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

  /// The font selected last, on which page, and its weight: a word in the same size and
  /// weight needs no new selection.
  TPdfFont* selectedfont = nullptr;
  TPdfPage* selectedpage = nullptr;
  bool selectedbold = false;
  /// The fonts the letter's family resolved to, regular and bold, in this layout.
  TPdfFont* resolvedfonts[2] = {};
};

}  // namespace quillet
