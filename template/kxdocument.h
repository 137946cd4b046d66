// The template document: a PDF document that also carries the whole state of the
// template layout engine, from the loaded node tree to the deferred drawing records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "template/kxdocumentbase.h"
#include "template/kxdrawlater.h"
#include "template/kxlists.h"
#include "template/kxnode.h"
#include "template/kxstyle.h"
#include "template/kxtable.h"

namespace quillet {

class TKXPDFDocument : public TKXDocumentBase {
 public:
  TKXPDFDocument(bool AUSEOUTLINES, int32_t ACodePage, bool APDFA1);
  ~TKXPDFDocument() override;

  // Releases the template state in its fixed order: replacement and miss lists, styles,
  // deferred records, the table (checking its safety value), words, the node tree.
  // Raises "curtable safety sig" when the table record was damaged; what is left is
  // still freed with the document.
  void FreeTemplateState();

  // Loads content.xml of an OpenDocument package into `top`.
  void LoadFromODT(const std::string& filename);
  // Loads a plain XML file into `top`.
  void LoadFromXMLFile(const std::string& filename);
  // Visits every attribute of `x` and, depth first, every subnode; writes nothing.
  void dumpkx(const std::string& indent, TKXNode* x);

  // Lays out and draws the loaded tree; returns an empty string.
  std::string GeneratePDF();

  // Write-only property: the size of pages added afterwards.
  void SetPaperSize(TPDFPaperSize Value) { SetDefaultPaperSize(Value); }

  int32_t curx = 0;
  int32_t cury = 0;
  int32_t curpage = 0;
  int32_t tempcurpage = 0;
  TKXNode* ourKXNode = nullptr;
  std::unique_ptr<TKXTable> curtable;
  TKXObjectList<TKXDrawLater> drawlatertable;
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
  std::unique_ptr<TKXNode> top;
  TKXSortedObjectList<TKXStyle> kxstyles;
  std::string curstyle;
  TKXStringList somewords;
  TKXNameValueList replacements;
  TKXStringList replacementserror;
  int32_t lineheight = 0;
  int32_t fontheight = 0;
  int32_t fontsize = 9;
  bool fixedfontsize = false;
  std::string font;
};

}  // namespace quillet
