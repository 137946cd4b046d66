// TEmfPlusPlayer: the EMF+ records of a metafile whose drawing they hold (its EMF+ header
// does not call it dual, or it has no drawing EMF records), played onto the replay's page:
// the object table (solid brushes, pens, paths, fonts, images), the world and page
// transforms and the clip rectangles with their saved states, and the records that draw lines,
// rectangles, ellipses, polygons, paths and strings with solid colours, and images. Records it does
// not draw are counted by name for the replay's notes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdf/canvas/pdfcanvas.h"
#include "platform/emf/metafile.h"

namespace quillet {

class TPdfEnum;

class TEmfPlusPlayer {
 public:
  explicit TEmfPlusPlayer(TPdfEnum& AEnum) : fEnum(&AEnum) {}

  // The records of one comment, after its "EMF+" signature.
  void Play(const uint8_t* AData, size_t ALength);
  // Whether a record drew anything.
  bool Drew() const { return fDrew; }
  // What was not drawn, a line a kind of record.
  std::vector<std::string> Notes() const;

 private:
  struct TPoint2 {
    double X = 0, Y = 0;
  };
  // A 2-D affine transform: x' = M11 x + M21 y + Dx, y' = M12 x + M22 y + Dy.
  struct TMatrix {
    double M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
  };
  // One figure of a path: its points in world units, which are curve points (three per
  // Bézier segment after the first point), and whether it is closed.
  struct TFigure {
    std::vector<TPoint2> Points;
    std::vector<bool> Curve;
    bool Closed = false;
  };
  struct TObject {
    int Kind = 0;        // 0 none, 1 brush, 2 pen, 3 path, 5 image, 6 font, 7 string format
    uint32_t Color = 0;  // ARGB of a solid brush or a pen
    bool Solid = false;  // a brush of one colour
    double Width = 0;    // a pen's, in world units
    uint32_t Cap = 0, LineStyle = 0;  // a pen's start cap and line style
    std::vector<TFigure> Path;
    double EmSize = 0;                  // a font's, in world units
    uint32_t Style = 0;                 // a font's: bold 1, italic 2, underline 4, strike-out 8
    uint32_t Align = 0, LineAlign = 0;  // a string format's: near, centre, far
    std::u16string Family;
    // An image's: its picture file (PNG, JPEG, GIF), or its pixels.
    std::string Picture;
    std::shared_ptr<const TMetafileBitmap> Pixels;
  };

  void Record(uint16_t AType, uint16_t AFlags, const uint8_t* P, size_t N);
  void MakeObject(uint16_t AFlags, const uint8_t* P, size_t N);
  // The colour of a fill: the record's own (flag S) or its brush object's; false when
  // there is none that can be drawn.
  bool FillColor(uint16_t AFlags, uint32_t ABrush, uint32_t& AColor);
  // Points of a record: 16-bit integers (flag C) or floats.
  static std::vector<TPoint2> Points(const uint8_t* P, size_t N, uint32_t ACount, bool ACompressed);
  // World units to device pixels, and the figures drawn through the replay's device.
  TPoint2 ToDevice(TPoint2 APoint) const;
  void Trace(const std::vector<TFigure>& AFigures);
  void Fill(const std::vector<TFigure>& AFigures, uint32_t AColor);
  void Stroke(const std::vector<TFigure>& AFigures, const TObject& APen);
  static std::vector<TFigure> Rectangles(const std::vector<TPoint2>& ACorners);
  static TFigure Ellipse(double x, double y, double w, double h);
  void DrawString(uint16_t AFlags, const uint8_t* P, size_t N);
  void MakeImage(TObject& AObject, const uint8_t* P, size_t N);
  // An image object drawn into the device box of world points (x0, y0) to (x1, y1).
  void DrawImage(const TObject& AImage, TPoint2 A, TPoint2 B);
  // The pieces of an object continued over several records, by object id.
  void Continue(uint16_t AFlags, const uint8_t* P, size_t N);
  void Skipped(const std::string& AName) { ++fSkipped[AName]; }
  // Saves the world transform and, with the device context's state, the clip; false when
  // too deep.
  bool Save();
  // The page box around a world rectangle from A to B.
  TPdfBox PageBox(TPoint2 A, TPoint2 B) const;

  TPdfEnum* fEnum;
  std::array<TObject, 64> fObjects{};
  TMatrix fWorld;
  uint32_t fPageUnit = 2;  // pixels
  double fPageScale = 1;
  double fDpiX = 96, fDpiY = 96;
  std::vector<TMatrix> fSaved;
  std::map<std::string, uint32_t> fSkipped;
  uint32_t fOneColour = 0;  // fills of a hatch or gradient brush
  std::string fPieces;
  int fPiecesOf = -1;  // the object id they belong to
  bool fDrew = false;
};

}  // namespace quillet
