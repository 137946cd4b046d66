// The demonstration run of the quillet program: its fixed replacement table.
#pragma once

#include "template/kxdocument.h"

namespace quillet {

// The demonstration record of the offer letter, in the order it is set.
inline constexpr const char* kDemoReplacements[][2] = {
    {"salutation", "Dr"},
    {"firstname", "Arlen"},
    {"surname", "Vossberg"},
    {"employeeid", "123345"},
    {"dobmmddyy", "090266"},
    {"street", "41 Larchmont Road"},
    {"city", "Eastholm"},
    {"province", "Northvale"},
    {"country", "Freeland"},
    {"postalcode", "K7Q 2B9"},
    {"startdatemmddyyyy", "09232020"},
    {"chairdirector", "Marit Olsby"},
    {"salary", "$100,000"},
    {"dutiesdescription", "Fun job"},
};

// Empties the document's replacement list and sets the demonstration rows.
inline void FillDemoReplacements(TKXPDFDocument& document) {
  document.replacements().Clear();
  for (const auto& row : kDemoReplacements) document.replacements().SetValue(row[0], row[1]);
}

}  // namespace quillet
