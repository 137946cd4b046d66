// TPdfPage: a page dictionary that also carries the page's size and the text state the
// canvas works with, and measures text in the current font. TPdfPageOwner is the
// document as its pages and its canvas see it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "pdf/objects/pdfdocumentbase.h"
#include "pdf/objects/pdfobjects.h"

namespace quillet {

class TPdfDocument;
class TPdfFont;
class TPdfFontRegistry;
class TPdfXObject;

/// What pages and the canvas need of their document beyond the object layer; TPdfDocument
/// implements it.
class TPdfPageOwner : public TPdfDocumentBase {
 public:
  /// The document itself, as callers know it.
  virtual TPdfDocument* OwnerDocument() = 0;
  /// The fonts that font selection and measuring read.
  virtual TPdfFontRegistry& OwnerFonts() = 0;
  /// The size of new pages.
  virtual uint32_t DefaultPageWidth() const = 0;
  virtual uint32_t DefaultPageHeight() const = 0;
  /// The resolution that device units of the metafile player map from.
  virtual int32_t ScreenLogPixels() const = 0;
  /// The character set of byte strings (0: ANSI, single-byte).
  virtual int32_t CharSet() const = 0;
  /// A registered XObject by name, or none.
  virtual TPdfXObject* GetXObject(std::string_view AName) const = 0;
  /// A copy of a compacted page's syntax that stays where it is until the document is
  /// freed.
  virtual std::string_view KeepCompactBody(std::string_view Bytes) = 0;
};

/// The widths of the 256 single-byte codes in a few text states (font, size, horizontal
/// scaling, character spacing), kept by a caller that measures many texts, such as a
/// layout switching between a regular and a bold font: the page makes the table of a
/// state that none holds, in place of the oldest one.
struct TPdfCharWidths {
  struct TTable {
    const TPdfFont* Font = nullptr;
    float Size = 0, Scaling = 0, CharSpace = 0;
    float Width[256] = {};
  };
  static constexpr unsigned kTables = 4;
  TTable Tables[kTables];
  unsigned Oldest = 0;
};

class TPdfPage : public TPdfDictionary {
 public:
  /// A dictionary managed by the document's table with /MediaBox from the document's
  /// default page size; held back until the final save. Not registered yet.
  explicit TPdfPage(TPdfPageOwner* AOwner);
  /// The page class of plain documents.
  static std::unique_ptr<TPdfPage> Make(TPdfPageOwner* AOwner);

  int32_t PageWidth() const;
  int32_t PageHeight() const;
  /// Both raise EPdfInvalidOperation ("SetPageWidth", "SetPageHeight") once compacted.
  virtual void SetPageWidth(int32_t Value);
  virtual void SetPageHeight(int32_t Value);
  bool PageLandscape() const { return PageHeight() < PageWidth(); }
  void SetPageLandscape(bool Value);

  float WordSpace() const { return FWordSpace; }
  void SetWordSpace(float Value);  // raises "SetWordSpace" below 0
  float CharSpace() const { return FCharSpace; }
  void SetCharSpace(float Value);  // raises "SetCharSpace" outside -30 .. 300
  float FontSize() const { return FFontSize; }
  void SetFontSize(float Value);  // raises "SetFontSize" outside 0 .. 2000
  float Leading() const { return FLeading; }
  void SetLeading(float Value);  // raises "SetLeading" outside 0 .. 300
  float HorizontalScaling() const { return FHorizontalScaling; }
  void SetHorizontalScaling(float Value);  // clamped into 10 .. 300
  TPdfFont* Font() const { return FFont; }
  void SetFont(TPdfFont* Value) { FFont = Value; }

  /// The entry AKey of /Resources, or none.
  TPdfObject* GetResources(std::string_view AKey) const;

  /// Keeps the page's syntax as bytes and frees its items (a page flush does this to
  /// finished pages when the document's CompactFlushedPages is on); a page already written
  /// keeps nothing. The page keeps its number and size, is written from those bytes, and
  /// takes no new item. Lookups of its items find none.
  void Compact();
  bool Compacted() const { return FCompacted; }
  void WriteBody(TPdfWrite& W) override;

  /// Width of Text in the current font and text state, in points; a font must be set.
  float TextWidth(std::string_view Text) const;
  /// How many leading bytes of Text fit entirely into Width.
  int32_t MeasureText(std::string_view Text, float Width) const;
  /// TextWidth with the widths of single-byte codes looked up once per text state in
  /// Cache: the same result, bit for bit.
  float TextWidth(std::string_view Text, TPdfCharWidths& Cache) const;

 private:
  TPdfPageOwner* fOwner;
  TPdfArray* FMediaBox;
  float FWordSpace = 0;
  float FCharSpace = 0;
  float FFontSize = 0;
  TPdfFont* FFont = nullptr;
  float FLeading = 0;
  float FHorizontalScaling = 0;
  /// Once compacted: the syntax kept (held by the document), and the size the media box
  /// held.
  std::string_view fCompactBody;
  int32_t fCompactWidth = 0;
  int32_t fCompactHeight = 0;

  float CharWidth(std::string_view Text, size_t i) const;
  size_t NextChar(std::string_view Text, size_t i) const;
};

/// The class AddPage instantiates: a factory of the page kind.
using TPdfPageClass = std::unique_ptr<TPdfPage> (*)(TPdfPageOwner* AOwner);

}  // namespace quillet
