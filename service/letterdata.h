// A record's values, nested ones and formats, repeats and pictures put into a letter's
// document through the template's data analysis.
#pragma once

#include "service/options.h"
#include "service/records.h"
#include "template/data/expand.h"
#include "template/kxdocument.h"

namespace quillet {

/// The settings of a run's expansions: the locale, the data file's directory and the
/// directories pictures may also come from.
TDataSettings DataSettingsOf(const TQuilletOptions& o);

/// After the flat values are in `doc`: the values of a template that uses nested values,
/// formats or repeats, and its own tree when it repeats. Raises EDataValueError for a
/// value of the wrong kind.
void FillLetterData(TKXPDFDocument& doc, const TDataTemplate& data, const TDataSettings& settings,
                    const TRecord& record);

}  // namespace quillet
