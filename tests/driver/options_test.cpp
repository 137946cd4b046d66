/*
 * Checks how a list of arguments becomes either filled options or an error text, and how the texts
 * of dates are read. Two tables drive the command-line tests: one pairs arguments with a function
 * that inspects the resulting options, the other pairs them with a fragment the error must
 * contain. Both loops hand each row to ParseCommandLine afresh, so no row depends on another, and
 * both put a trace on the row so a failure tells which one it was. Read together, the tables also
 * mark the borders of the accepted ranges and the combinations that are refused.
 */
#include "service/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/datetime.h"

namespace quillet {
namespace {

using Args = std::vector<std::string>;

struct GoodCase {
  const char* name;
  Args args;
  // Runs only once the parse has given no error. An ASSERT inside such a function leaves just that
  // function, so the loop still goes on to the next row.
  std::function<void(const TQuilletOptions&)> check;
};

TEST(Options, SoundCommandLines) {
  const GoodCase cases[] = {
      {"no arguments is the demonstration",
       {},
       [](const TQuilletOptions& o) { EXPECT_EQ(o.Mode, TRunMode::rmDemo); }},
      {"a template alone keeps today's defaults",
       {"t.odt"},
       [](const TQuilletOptions& o) {
         EXPECT_EQ(o.Mode, TRunMode::rmConvert);
         EXPECT_EQ(o.TemplateFile, "t.odt");
         EXPECT_EQ(o.Output, "");
         EXPECT_EQ(o.Font, "Arial");
         EXPECT_EQ(o.FontSize, 9);
         EXPECT_EQ(o.Paper, psLetter);
         EXPECT_EQ(o.PdfVersion, pdf13);
         // The styled layout, its fonts embedded as subsets.
         EXPECT_EQ(o.Layout, TLayout::lyStyled);
         // The embedding default follows the layout and the input: subsets here, but none for the
         // fixed layout or for drawings, as rows further down show.
         EXPECT_EQ(o.EmbedFonts, TEmbedFonts::efSubset);
         EXPECT_FALSE(o.Outline);
         // Zero here means the option was not given; asking for it with "-j 0" is an error in the
         // table of bad lines.
         EXPECT_EQ(o.Jobs, 0);
         // Zero cannot be typed either: the bad lines refuse 0 and 13, while 12 is accepted below.
         EXPECT_EQ(o.CompressLevel, 0);  // the document's own default
         EXPECT_FALSE(o.Date.has_value());
       }},
      {"options before and after the template, sets in order",
       {"--set", "a=1", "t.odt", "-o", "-", "--set", "b=x=y", "--set=c="},
       [](const TQuilletOptions& o) {
         EXPECT_EQ(o.TemplateFile, "t.odt");
         EXPECT_EQ(o.Output, "-");
         // Stops here on a wrong count, since the lines below index three entries.
         ASSERT_EQ(o.Sets.size(), 3u);
         EXPECT_EQ(o.Sets[0], (std::pair<std::string, std::string>{"a", "1"}));
         // The text is split at its first "=" only, so "b=x=y" gives the key "b" and the value
         // "x=y".
         EXPECT_EQ(o.Sets[1], (std::pair<std::string, std::string>{"b", "x=y"}));
         // In "--set=c=" the first "=" ends the option's name, which leaves "c=": a key with an
         // empty value. An empty key, as in "=v", is refused.
         EXPECT_EQ(o.Sets[2], (std::pair<std::string, std::string>{"c", ""}));
       }},
      {"data format from the extension, any case",
       {"t.odt", "--data", "P.CSV"},
       [](const TQuilletOptions& o) { EXPECT_EQ(o.DataFormat, TDataFormat::dfCsv); }},
      {"standard input with its format",
       {"t.odt", "--data", "-", "--data-format", "json"},
       [](const TQuilletOptions& o) {
         // A dash has no extension to tell the format from, so the format must be given; the same
         // line without it is among the errors.
         EXPECT_EQ(o.DataFile, "-");
         EXPECT_EQ(o.DataFormat, TDataFormat::dfJson);
       }},
      {"NDJSON from its extension or told, a locale and picture directories",
       {"t.odt", "--data", "p.jsonl", "--locale", "de-CH", "--allow-pictures-from", "a",
        "--allow-pictures-from", "b"},
       [](const TQuilletOptions& o) {
         EXPECT_EQ(o.DataFormat, TDataFormat::dfNdjson);
         EXPECT_EQ(o.Locale, "de-CH");
         // Each repeat of the option adds a directory, in the order given, rather than replacing
         // the one before.
         EXPECT_EQ(o.PictureDirectories, (std::vector<std::string>{"a", "b"}));
       }},
      {"NDJSON told",
       {"t.odt", "--data", "-", "--data-format", "ndjson"},
       [](const TQuilletOptions& o) {
         EXPECT_EQ(o.DataFormat, TDataFormat::dfNdjson);
         EXPECT_EQ(o.Locale, "C");
       }},
      {"merge settings",
       {"t.odt", "--data", "p.json", "-j", "8", "--shard", "2/5", "--strict", "--quiet"},
       [](const TQuilletOptions& o) {
         EXPECT_EQ(o.Jobs, 8);
         // The index must stay below the count: "2/5" is read as 2 and 5, while "3/3" is refused.
         EXPECT_EQ(o.ShardIndex, 2);
         EXPECT_EQ(o.ShardCount, 5);
         EXPECT_TRUE(o.Strict);
         EXPECT_TRUE(o.Quiet);
       }},
      {"combine with a title key",
       {"t.odt", "--combine", "-o", "all.pdf", "--title-key", "who"},
       [](const TQuilletOptions& o) {
         EXPECT_TRUE(o.Combine);
         EXPECT_EQ(o.TitleKey, "who");
       }},
      {"check",
       {"--check", "t.odt", "--data", "p.csv"},
       [](const TQuilletOptions& o) {
         EXPECT_EQ(o.Mode, TRunMode::rmCheck);
         EXPECT_EQ(o.TemplateFile, "t.odt");
       }},
      {"document settings",
       {"t.odt",
        "--layout",
        "fixed",
        "--pdf-version",
        "1.4",
        "--pdfa",
        "--embed-fonts",
        "subset",
        "--paper",
        "A4",
        "--font",
        "Times New Roman",
        "--font-size",
        "11",
        "--title",
        "T",
        "--author",
        "A",
        "--subject",
        "S",
        "--keywords",
        "K",
        "--compress-level",
        "12"},
       [](const TQuilletOptions& o) {
         EXPECT_EQ(o.PdfVersion, pdf14);
         EXPECT_TRUE(o.PdfA);
         // The fixed layout alone would give efNone, so this value shows that the explicit option
         // wins over the layout's default.
         EXPECT_EQ(o.EmbedFonts, TEmbedFonts::efSubset);
         EXPECT_EQ(o.Paper, psA4);
         EXPECT_EQ(o.Font, "Times New Roman");
         EXPECT_EQ(o.FontSize, 11);
         // Each option was given one different letter, so the joined text is "TASK" only when all
         // four landed in their own fields.
         EXPECT_EQ(o.Title + o.Author + o.Subject + o.Keywords, "TASK");
         EXPECT_EQ(o.CompressLevel, 12);
       }},
      {"the fixed layout, its fonts not embedded unless asked",
       {"t.odt", "--layout", "fixed"},
       [](const TQuilletOptions& o) {
         EXPECT_EQ(o.Layout, TLayout::lyFixed);
         EXPECT_EQ(o.EmbedFonts, TEmbedFonts::efNone);
       }},
      {"the styled layout with its outline and fonts chosen",
       {"t.odt", "--layout", "styled", "--outline", "--embed-fonts", "none"},
       [](const TQuilletOptions& o) {
         EXPECT_EQ(o.Layout, TLayout::lyStyled);
         EXPECT_TRUE(o.Outline);
         // The opposite override: styled would embed subsets, and the option turns that off.
         EXPECT_EQ(o.EmbedFonts, TEmbedFonts::efNone);
       }},
      {"drawings keep their fonts out",
       {"a.emf", "-o", "x.pdf"},
       [](const TQuilletOptions& o) { EXPECT_EQ(o.EmbedFonts, TEmbedFonts::efNone); }},
      {"encryption",
       {"t.odt", "--encrypt", "--owner-password", "o", "--user-password", "u", "--permissions",
        "print,copy", "--key-length", "40"},
       [](const TQuilletOptions& o) {
         EXPECT_TRUE(o.Encrypt);
         EXPECT_EQ(o.OwnerPassword, "o");
         EXPECT_EQ(o.UserPassword, "u");
         EXPECT_EQ(o.Permissions, (TPdfEncryptionPermissions{epPrinting, epContentCopy}));
         // No method was named, so the length of 40 alone moves the choice from the AES-256
         // default to RC4.
         EXPECT_EQ(o.KeyLength, elRC4_40);
       }},
      {"encryption with the owner password in a file, all permissions by default",
       {"t.odt", "--encrypt", "--owner-password-file", "pw.txt"},
       [](const TQuilletOptions& o) {
         EXPECT_EQ(o.OwnerPasswordFile, "pw.txt");
         EXPECT_EQ(o.Permissions, TPdfEncryptionPermissions::All());
         EXPECT_EQ(o.KeyLength, elAES_256);
       }},
      {"AES-256 by name, before the template",
       {"--encrypt", "aes-256", "t.odt", "--owner-password", "o"},
       [](const TQuilletOptions& o) {
         // The word after --encrypt is optional. It is taken as the method when it names one, and
         // the next word is then the template.
         EXPECT_EQ(o.KeyLength, elAES_256);
         EXPECT_EQ(o.TemplateFile, "t.odt");
       }},
      {"--encrypt without a method leaves the template alone",
       {"--encrypt", "t.odt", "--owner-password", "o", "--user-password", ""},
       [](const TQuilletOptions& o) {
         EXPECT_EQ(o.KeyLength, elAES_256);
         // "t.odt" names no method, so it is left as the template. After "=" there is no such
         // choice: "--encrypt=des" is an error.
         EXPECT_EQ(o.TemplateFile, "t.odt");
         EXPECT_TRUE(o.UserPasswordGiven);
       }},
      {"RC4 by name is 128 bits",
       {"t.odt", "--encrypt", "RC4", "--owner-password", "o"},
       [](const TQuilletOptions& o) { EXPECT_EQ(o.KeyLength, elRC4_128); }},
      {"RC4 of 40 bits",
       {"t.odt", "--encrypt=rc4", "--key-length", "40", "--owner-password", "o"},
       [](const TQuilletOptions& o) {
         EXPECT_EQ(o.KeyLength, elRC4_40);
         // Tells a user password that was left out from one that was given, whatever its text.
         EXPECT_FALSE(o.UserPasswordGiven);
       }},
      {"a date with an offset is kept in UTC",
       {"t.odt", "--date", "2024-05-01T09:30:00+02:00"},
       [](const TQuilletOptions& o) {
         ASSERT_TRUE(o.Date.has_value());
         // 09:30 at two hours ahead of UTC is 07:30 UTC.
         EXPECT_NEAR(*o.Date, EncodeDateTime(2024, 5, 1, 7, 30, 0), 1e-9);
       }},
      {"drawings",
       {"a.emf", "b.EMF", "-o", "out.pdf"},
       [](const TQuilletOptions& o) {
         EXPECT_EQ(o.Mode, TRunMode::rmMetafiles);
         // The extension selects this mode in either case, and the names keep their spelling and
         // order. A template among the drawings is an error.
         EXPECT_EQ(o.Metafiles, (Args{"a.emf", "b.EMF"}));
         EXPECT_FALSE(o.MetafileForms);
       }},
      {"drawings as forms",
       {"a.emf", "--form", "-o", "out.pdf"},
       [](const TQuilletOptions& o) {
         EXPECT_EQ(o.Mode, TRunMode::rmMetafiles);
         EXPECT_TRUE(o.MetafileForms);
       }},
      {"version",
       {"--version"},
       [](const TQuilletOptions& o) { EXPECT_EQ(o.Mode, TRunMode::rmVersion); }},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    TParsedCommandLine parsed = ParseCommandLine(c.args);
    // Ends the whole test at the first row that fails to parse, so no check looks at the options
    // of a failed parse.
    ASSERT_EQ(parsed.Error, "");
    c.check(parsed.Options);
  }
  // Help is the mode both alone and after a template.
  EXPECT_EQ(ParseCommandLine({"--help"}).Options.Mode, TRunMode::rmHelp);
  EXPECT_EQ(ParseCommandLine({"t.odt", "--help"}).Options.Mode, TRunMode::rmHelp);
}

struct BadCase {
  Args args;
  // May be any part of the message: an option, a file name such as "b.odt", or words such as "no
  // template".
  const char* names;  // what the message must hold
};

TEST(Options, UsageErrorsNameTheOptionAndPointToHelp) {
  // Short options are reported by their long names, so "-j" expects "--jobs". The font size of 0
  // comes with "--layout fixed" because without that layout the size is refused for another
  // reason, as the row with 12 shows. "--quiet" alone lacks a template, although no arguments at
  // all start the demonstration.
  const BadCase cases[] = {
      {{"t.odt", "--bogus"}, "--bogus"},
      {{"t.odt", "-o"}, "--output"},
      {{"--quiet"}, "no template"},
      {{"a.odt", "b.odt"}, "b.odt"},
      {{"t.odt", "--data", "p.txt"}, "--data-format"},
      {{"t.odt", "--data", "-"}, "--data-format"},
      {{"t.odt", "--data", "p.csv", "--data-format", "xml"}, "--data-format"},
      {{"t.odt", "--data-format", "csv"}, "--data-format"},
      {{"t.odt", "--locale", "de CH"}, "--locale"},
      {{"t.odt", "--locale", ""}, "--locale"},
      {{"t.odt", "--set", "novalue"}, "--set"},
      {{"t.odt", "--set", "=v"}, "--set"},
      {{"t.odt", "-j", "0"}, "--jobs"},
      {{"t.odt", "-j", "x"}, "--jobs"},
      {{"t.odt", "--shard", "3/3"}, "--shard"},
      {{"t.odt", "--shard", "1"}, "--shard"},
      {{"t.odt", "--shard", "-1/2"}, "--shard"},
      {{"t.odt", "--pdf-version", "1.7"}, "--pdf-version"},
      {{"t.odt", "--embed-fonts", "all"}, "--embed-fonts"},
      {{"t.odt", "--paper", "tabloid"}, "--paper"},
      {{"t.odt", "--layout", "fixed", "--font-size", "0"}, "--font-size"},
      {{"t.odt", "--layout", "flow"}, "--layout"},
      {{"t.odt", "--font", "Arial"}, "--layout fixed"},
      {{"t.odt", "--font-size", "12"}, "--layout fixed"},
      {{"t.odt", "--layout", "fixed", "--font-size", "9.5"}, "--font-size"},
      {{"t.odt", "--compress-level", "0"}, "--compress-level"},
      {{"t.odt", "--compress-level", "13"}, "--compress-level"},
      {{"t.odt", "--compress-level", "fast"}, "--compress-level"},
      {{"t.odt", "--date", "yesterday"}, "--date"},
      {{"t.odt", "--date", "2024-02-30"}, "--date"},
      {{"t.odt", "--encrypt"}, "--owner-password"},
      {{"t.odt", "--owner-password", "x"}, "--encrypt"},
      {{"t.odt", "--encrypt", "--owner-password", "o", "--permissions", "print,fly"},
       "--permissions"},
      {{"t.odt", "--encrypt", "--owner-password", "o", "--key-length", "256"}, "--key-length"},
      {{"t.odt", "--encrypt", "--owner-password", "o", "--pdfa"}, "--pdfa"},
      {{"t.odt", "--pdfa", "--pdf-version", "1.5"}, "--pdfa and --pdf-version 1.5"},
      {{"t.odt", "--pdf-version", "1.6", "--pdfa"}, "--pdfa and --pdf-version 1.6"},
      {{"t.odt", "--encrypt", "aes-256", "--owner-password", "o", "--key-length", "128"},
       "--key-length"},
      {{"t.odt", "--encrypt=des", "--owner-password", "o"}, "'des' is not one of aes-256, rc4"},
      {{"t.odt", "--encrypt=", "--owner-password", "o"}, "--encrypt"},
      {{"t.odt", "--title-key", "k"}, "--combine"},
      {{"t.odt", "--combine"}, "-o"},
      {{"t.odt", "--combine", "-o", "a.pdf", "--shard", "0/2"}, "--shard"},
      {{"--check", "t.odt", "-o", "x.pdf"}, "-o"},
      {{"a.emf", "t.odt", "-o", "x.pdf"}, "t.odt"},
      {{"a.emf"}, "-o"},
      {{"t.odt", "--form"}, "--form"},
  };
  for (const BadCase& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    // These rows have no name, so the arguments themselves identify a failure.
    SCOPED_TRACE(joined);
    TParsedCommandLine parsed = ParseCommandLine(c.args);
    // Unlike the good lines, a failed expectation here does not stop the loop, so one run shows
    // every row that fails.
    EXPECT_NE(parsed.Error.find(c.names), std::string::npos) << parsed.Error;
    EXPECT_TRUE(parsed.Error.starts_with("quillet: ")) << parsed.Error;
    EXPECT_NE(parsed.Error.find("--help"), std::string::npos) << parsed.Error;
  }
}

TEST(Options, Dates) {
  EXPECT_NEAR(*ParseIso8601("2020-09-01"), EncodeDateTime(2020, 9, 1), 1e-9);
  EXPECT_NEAR(*ParseIso8601("2020-09-01T09:00Z"), EncodeDateTime(2020, 9, 1, 9), 1e-9);
  // An offset behind UTC is added: 23:30:15 plus 1:30 is 01:00:15 on the next day. A space may
  // stand for the "T", and the offset needs no colon.
  EXPECT_NEAR(*ParseIso8601("2020-09-01 23:30:15-0130"), EncodeDateTime(2020, 9, 2, 1, 0, 15),
              1e-9);
  // Refused in turn: nothing, a year alone, one-digit month and day, hour 25, a one-digit offset,
  // trailing text and the year 0.
  for (const char* bad : {"", "2020", "2020-9-1", "2020-09-01T25:00", "2020-09-01T10:00+5",
                          "2020-09-01x", "0000-01-01"})
    EXPECT_FALSE(ParseIso8601(bad).has_value()) << bad;
  // SOURCE_DATE_EPOCH counts seconds from 1970 in UTC.
  EXPECT_NEAR(*ParseSourceDateEpoch("0"), EncodeDateTime(1970, 1, 1), 1e-9);
  // 19675 whole days take 1699920000 seconds, and the remaining 80000 are 22 hours, 13 minutes and
  // 20 seconds.
  EXPECT_NEAR(*ParseSourceDateEpoch("1700000000"), EncodeDateTime(2023, 11, 14, 22, 13, 20), 1e-9);
  // Signs, spaces, letters and exponents are refused; the last text is all digits but lies
  // millions of years ahead.
  for (const char* bad : {"", "-1", "12a", " 5", "1e9", "99999999999999"})
    EXPECT_FALSE(ParseSourceDateEpoch(bad).has_value()) << bad;
}

}  // namespace
}  // namespace quillet
