// The kinds the document's navigation operations take: destination fits, annotation
// kinds and border styles. The classes behind them live in pdf/navigation.
#pragma once

namespace quillet {

enum TPdfDestinationType { dtXYZ, dtFit, dtFitH, dtFitV, dtFitR, dtFitB, dtFitBH, dtFitBV };

/// Annotation kinds ("Text", "Link") and border styles ("S", "D", "B", "I", "U").
enum TPdfAnnotationSubType { asTextNotes, asLink };
enum TPdfAnnotationBorder { abSolid, abDashed, abBeveled, abInset, abUnderline };

}  // namespace quillet
