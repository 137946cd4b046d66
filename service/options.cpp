/*
 * Turns the command line into TQuilletOptions or a single error message. ParseCommandLine first
 * takes the method of --encrypt out of the arguments, lets CLI11 split the rest, then checks the
 * values in order: mode and inputs, data, output, encryption, layout, and last the combinations
 * that exclude each other. The first failure ends the reading. Names become enumerators through
 * the TChoice tables and Choose, numbers go through ParseInt, and the two date readers give a
 * count of days in UTC. Files named by options are not opened here.
 */
#include "service/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/base/codepage.h"

namespace quillet {

namespace {

// Appended by the fail lambda of ParseCommandLine, so messages built elsewhere must not carry it
// themselves.
constexpr const char* kSeeHelp = "; see 'quillet --help'";

// The length is compared first because the subtraction is unsigned and would wrap for a text
// shorter than the suffix.
bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && SameTextAscii(s.substr(s.size() - suffix.size()), suffix);
}

// A whole decimal number from `lo` to `hi`, nothing else around it.
bool ParseInt(std::string_view s, int64_t lo, int64_t hi, int64_t& value) {
  // The caller's value is written on success only; an empty text, a bad number or one out of range
  // leaves it as it was.
  if (s.empty()) return false;
  int64_t v = 0;
  // from_chars skips no blanks and takes no plus sign, and it reports overflow in ec. It stops at
  // the first character that is not a digit, so comparing end with the end of the text is what
  // refuses 12x.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return false;
  value = v;
  return true;
}

// The value is a plain int so that one Choose serves enumerations of different types; the caller
// casts it back to the type its table was made from.
struct TChoice {
  const char* name;
  int value;
};

// The value of `name` among `choices`, or an error naming the option and the choices.
template <size_t N>
bool Choose(const std::string& option, const std::string& text, const TChoice (&choices)[N],
            int& value, std::string& error) {
  // Names match as a whole, without regard to ASCII case. A match leaves error untouched, and a
  // failure leaves value untouched.
  for (const TChoice& c : choices)
    if (SameTextAscii(text, c.name)) {
      value = c.value;
      return true;
    }
  // The table itself supplies the list in the message, so a new entry shows up there without
  // further work: 2.0 for --pdf-version ends in "is not one of 1.3, 1.4, 1.5, 1.6".
  std::string names;
  for (const TChoice& c : choices) names += std::string(names.empty() ? "" : ", ") + c.name;
  error = option + ": '" + text + "' is not one of " + names;
  return false;
}

constexpr TChoice kPdfVersions[] = {{"1.3", pdf13}, {"1.4", pdf14}, {"1.5", pdf15}, {"1.6", pdf16}};
constexpr TChoice kEmbedModes[] = {{"none", static_cast<int>(TEmbedFonts::efNone)},
                                   {"subset", static_cast<int>(TEmbedFonts::efSubset)},
                                   {"whole", static_cast<int>(TEmbedFonts::efWhole)}};
// These are the names --data-format takes; the file extensions are matched separately in
// ParseCommandLine, where .jsonl also means ndjson.
constexpr TChoice kDataFormats[] = {{"json", static_cast<int>(TDataFormat::dfJson)},
                                    {"csv", static_cast<int>(TDataFormat::dfCsv)},
                                    {"ndjson", static_cast<int>(TDataFormat::dfNdjson)}};
// Both lengths select RC4, which is why --key-length is refused beside an explicit aes-256.
constexpr TChoice kKeyLengths[] = {{"40", elRC4_40}, {"128", elRC4_128}};
// Searched twice: once to see whether the argument after --encrypt is a method, and once to turn
// the method into a level. Here rc4 stands for 128 bits, which --key-length may change afterwards.
constexpr TChoice kEncryptMethods[] = {{"aes-256", elAES_256}, {"rc4", elRC4_128}};
constexpr TChoice kPapers[] = {{"letter", psLetter}, {"legal", psLegal}, {"a0", psA0},
                               {"a1", psA1},         {"a2", psA2},       {"a3", psA3},
                               {"a4", psA4},         {"a5", psA5}};
constexpr TChoice kPermissions[] = {{"print", epPrinting},
                                    {"edit", epGeneralEditing},
                                    {"copy", epContentCopy},
                                    {"annotate", epAuthoringComment},
                                    {"fill-forms", epFillingForms},
                                    {"extract", epContentExtraction},
                                    {"assemble", epDocumentAssembly},
                                    {"print-high", epPrintingHighResolution}};

// Reads all, none or a comma list into out. The words all and none count only when they are the
// whole text; inside a list they are unknown names and fail. A failure can leave out holding the
// items before the bad one, so the caller must give up on it.
bool ParsePermissions(const std::string& list, TPdfEncryptionPermissions& out, std::string& error) {
  out = TPdfEncryptionPermissions();
  if (SameTextAscii(list, "all")) {
    out = TPdfEncryptionPermissions::All();
    return true;
  }
  // The set was reset above, so none has nothing to add.
  if (SameTextAscii(list, "none")) return true;
  size_t start = 0;
  // The bound includes list.size() so that an empty item at the end is still looked at: "print,"
  // has size 6, start becomes 6 after the comma, and the empty name is refused. For "print,copy",
  // of size 10, the second item sets start to 11 and the loop ends.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    int p = 0;
    // Items are not trimmed, so a blank after a comma makes the name unknown.
    if (!Choose("--permissions", list.substr(start, comma - start), kPermissions, p, error))
      return false;
    out.Include(static_cast<TPdfEncryptionPermission>(p));
    start = comma + 1;
  }
  return true;
}

// Digits at s[i..i+n), advancing i.
bool Digits(const std::string& s, size_t& i, size_t n, int& v) {
  // The index moves only when all n digits are there, but v may already hold part of the number
  // after a failure.
  if (i + n > s.size()) return false;
  v = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  i += n;
  return true;
}

}  // namespace

// Takes YYYY-MM-DD, optionally followed by a time HH:MM or HH:MM:SS and then Z or an offset. A
// time without a zone is taken as UTC, and a date alone is its midnight. Anything else gives no
// value.
std::optional<TDateTime> ParseIso8601(const std::string& s) {
  TDateTimeParts parts;
  size_t i = 0;
  // The bounds test stands before each s[i++], so a short text such as 2024-03 stops the chain
  // before a character past its end is read.
  if (!Digits(s, i, 4, parts.Year) || i >= s.size() || s[i++] != '-' ||
      !Digits(s, i, 2, parts.Month) || i >= s.size() || s[i++] != '-' ||
      !Digits(s, i, 2, parts.Day))
    return std::nullopt;
  int offsetMinutes = 0;
  // Once the separator is there, hours and minutes must follow; 2024-03-05T gives no value.
  if (i < s.size() && (s[i] == 'T' || s[i] == 't' || s[i] == ' ')) {
    ++i;
    if (!Digits(s, i, 2, parts.Hour) || i >= s.size() || s[i++] != ':' ||
        !Digits(s, i, 2, parts.Minute))
      return std::nullopt;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!Digits(s, i, 2, parts.Second)) return std::nullopt;
    }
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
      ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      const int sign = s[i++] == '-' ? -1 : 1;
      int hours = 0, minutes = 0;
      if (!Digits(s, i, 2, hours)) return std::nullopt;
      // The colon in the offset is optional, so +0230 and +02:30 read alike, but the two digits of
      // the minutes are required.
      if (i < s.size() && s[i] == ':') ++i;
      if (!Digits(s, i, 2, minutes) || hours > 23 || minutes > 59) return std::nullopt;
      offsetMinutes = sign * (hours * 60 + minutes);
    }
  }
  // Whatever was not consumed makes the text invalid, for example fractions of a second or an
  // offset after a date without a time.
  if (i != s.size() || parts.Year < 1) return std::nullopt;
  TDateTime local = 0;
  // Digits checks the form alone and lets 99 through as a month; the encoding decides whether the
  // parts make a date and time.
  if (!TryEncodeDateTime(parts, local)) return std::nullopt;
  // The offset is what local time is ahead of UTC, so it is subtracted, as a fraction of the 1440
  // minutes of a day. 10:30+02:00 has an offset of 120 minutes and becomes 08:30; 10:30-05:30 has
  // -330 and becomes 16:00.
  return local - offsetMinutes / 1440.0;
}

// Gives no value for an empty text, a sign of minus before a number above zero, or anything but
// digits around it. As an example, 129600 seconds are 1 whole day and 43200 seconds, which gives
// 25569 + 1 + 0.5 = 25570.5.
std::optional<TDateTime> ParseSourceDateEpoch(const std::string& text) {
  int64_t seconds = 0;
  // Up to the year 9999, the last one a PDF date can hold.
  if (!ParseInt(text, 0, 253402300799, seconds)) return std::nullopt;
  // 1970-01-01 is day 25569 of the date-time count; whole days and the seconds of the
  // last one are added apart, so that the time of day comes out exact.
  return 25569.0 + static_cast<double>(seconds / 86400) +
         static_cast<double>(seconds % 86400) / 86400.0;
}

// Nothing ties this text to the options registered in ParseCommandLine: a new option, default or
// range there has to be written here by hand as well.
std::string UsageText() {
  return R"(Usage:
  quillet                         the demonstration: sample.odt here into sample.pdf
  quillet TEMPLATE.odt [options]  one letter, or one per record of --data
  quillet --check TEMPLATE.odt [--data FILE]
                                  list the placeholders, and what each record lacks
  quillet --verify-manifest --data FILE MANIFEST...
                                  every record in exactly one line of the manifests
  quillet serve [options]         letters over HTTP (see 'quillet serve --help')
  quillet DRAWING.emf [MORE.emf ...] [--form] -o OUT.pdf
                                  drawings into one PDF, a page each, sized to its frame;
                                  with --form each drawing a form, held once however
                                  often it is named

Values:
  --data FILE            records from JSON (an object, or an array of objects) or CSV
                         (a header row of keys); FILE "-" is standard input
  --data-format json|csv|ndjson
                         the format of --data when its extension does not tell
                         (ndjson: one JSON object a line, read as the merge goes)
  --locale NAME          numbers, currencies and dates of formats as NAME writes them
                         (de-CH, fr-FR, ...; default C)
  --allow-pictures-from DIR
                         pictures named by the data may come from DIR too (repeatable)
  --set KEY=VALUE        a value for every record, over the data (repeatable)

Output:
  -o, --output NAME      the PDF (default: the template with .pdf); "-" is standard
                         output. With many records a pattern of {n} (the record's
                         number) and {KEY} (a value of the record). NAME.zip: every
                         letter into one ZIP archive, as is "-" with many records
  --zip-pattern PATTERN  the names of the letters in the archive (default {n}.pdf)
  --combine              every letter into the one PDF of -o, an outline entry each
  --title-key KEY        the value that titles a letter's outline entry ("Letter N")
  -j, --jobs N           letters made on N threads (default: one per processor)
  --shard K/N            only the records whose number minus one modulo N is K; K
                         "auto" takes JOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID
  --manifest FILE        a JSON line per letter written: record, output, pages,
                         bytes, sha256, missing
  --verify-manifest      with --data, the inputs are manifests: every record in
                         exactly one of their lines (exit status 3 when not)
  --strict               a letter with an empty or missing value is not written
  --quiet                no report of missing values
  --check                write nothing; list placeholders and missing values
  --no-sync              do not flush the files to disk: faster, but a crash or power
                         loss may leave a letter empty or partly written (for scratch
                         directories and build steps)
  --no-follow-links      refuse an output name that is a symbolic link (links that
                         another user owns in a shared directory are always refused)

Document:
  --pdf-version 1.3|1.4|1.5|1.6   (default 1.3; 1.5 and up compress the cross-reference)
  --pdfa                 PDF/A-1 (fonts embedded; with --pdf-version 1.3 or 1.4 only)
  --embed-fonts none|subset|whole (default subset, none with --layout fixed)
  --encrypt [aes-256|rc4]  encryption (default aes-256, which every current reader
                         opens; rc4 for old readers), with
    --owner-password PW, --owner-password-file FILE (required)
    --user-password PW, --user-password-file FILE   (to open the file; a file holds
                         one line, UTF-8, its byte-order mark and line end dropped)
    --permissions LIST   all, none, or a comma list of print, edit, copy, annotate,
                         fill-forms, extract, assemble, print-high (default all)
    --key-length 40|128  RC4 of that many bits (rc4 alone: 128); RC4 passwords
                         are Windows-1252 characters only
  --paper letter|legal|a0|a1|a2|a3|a4|a5 (default letter)
  --layout styled|fixed  the template's own styles, pages, headers and footers
                         (default), or one font in one flow on --paper
  --outline              the headings as the PDF outline (styled)
  --font NAME            (fixed; default Arial)
  --font-size N          (fixed; default 9)
  --compress-level N     deflate level of the streams, 1 (default, fastest) to 12
                         (smallest file, slowest)
  --title, --author, --subject, --keywords TEXT
  --date ISO8601         the creation date; with it, or with SOURCE_DATE_EPOCH set,
                         two runs give the same bytes

  --help, --version

Exit status: 0 success, 1 a conversion failed, 2 usage error, 3 values missing
(with --strict or --check).

Example:
  quillet letter.odt --data people.csv -o 'letters/{n}-{surname}.pdf'
)";
}

// The length test keeps a bare .zip, which has no name before its extension, from counting as an
// archive.
bool IsZipOutput(const std::string& output) {
  return output.size() > 4 && EndsWithNoCase(output, ".zip");
}

// Returns the options with an empty Error, or with the message of the first check that failed.
// After a failure the options may be half filled, so Error has to be looked at first. The order of
// the checks matters: Mode, DataFile and Combine are set early, and later checks read them.
TParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TParsedCommandLine result;
  TQuilletOptions& o = result.Options;
  if (args.empty()) return result;  // the demonstration

  CLI::App app{"quillet"};
  // Called without a name, this takes away CLI11's own help flag, so that --help can be an
  // ordinary flag answered with UsageText.
  app.set_help_flag();
  bool help = false, version = false, check = false, verifyManifest = false;
  std::vector<std::string> inputs;
  std::string output, data, dataFormat, titleKey, jobs, shard, pdfVersion, embedFonts;
  std::string userPassword, ownerPassword, userPasswordFile, ownerPasswordFile, permissions;
  std::string keyLength, paper, font, fontSize, compressLevel, date;
  std::vector<std::string> sets;
  // Takes an option's value as text. Numbers and choices are converted further down, where the
  // message can quote what was typed and an option that was not given leaves the default in o
  // alone.
  auto one = [&](const char* name, std::string& into) {
    return app.add_option(name, into)->type_name("");
  };
  app.add_option("inputs", inputs);
  app.add_flag("--help", help);
  app.add_flag("--version", version);
  app.add_flag("--check", check);
  app.add_flag("--verify-manifest", verifyManifest);
  one("--manifest", o.Manifest);
  one("-o,--output", output);
  one("--data", data);
  one("--data-format", dataFormat);
  std::string locale;
  one("--locale", locale);
  // An option bound to a vector would go on taking the arguments after its value. With one value
  // per use and no extra arguments, the template in "--allow-pictures-from pics letter.odt" stays
  // an input, and TakeAll gathers the values of repeated uses. --set below needs the same.
  app.add_option("--allow-pictures-from", o.PictureDirectories)
      ->type_name("")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--set", sets)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--combine", o.Combine);
  std::string zipPattern;
  one("--zip-pattern", zipPattern);
  app.add_flag("--no-sync", o.NoSync);
  app.add_flag("--no-follow-links", o.NoFollowLinks);
  app.add_flag("--form", o.MetafileForms);
  one("--title-key", titleKey);
  one("-j,--jobs", jobs);
  one("--shard", shard);
  app.add_flag("--strict", o.Strict);
  app.add_flag("--quiet", o.Quiet);
  one("--pdf-version", pdfVersion);
  app.add_flag("--pdfa", o.PdfA);
  one("--embed-fonts", embedFonts);
  app.add_flag("--encrypt", o.Encrypt);
  one("--user-password", userPassword);
  one("--owner-password", ownerPassword);
  one("--user-password-file", userPasswordFile);
  one("--owner-password-file", ownerPasswordFile);
  one("--permissions", permissions);
  one("--key-length", keyLength);
  one("--paper", paper);
  one("--font", font);
  one("--font-size", fontSize);
  std::string layout;
  one("--layout", layout);
  app.add_flag("--outline", o.Outline);
  one("--compress-level", compressLevel);
  one("--title", o.Title);
  one("--author", o.Author);
  one("--subject", o.Subject);
  one("--keywords", o.Keywords);
  one("--date", date);

  // "--encrypt" takes a method when one of them follows it, or after "=".
  std::vector<std::string> reversed;
  std::string encryptMethod;
  bool encryptMethodGiven = false;
  // CLI11 sees --encrypt as a flag without a value, so the method is removed here: "--encrypt rc4
  // letter.odt" leaves --encrypt and letter.odt for the parser and rc4 in encryptMethod. An
  // argument that is no method, as in "--encrypt letter.odt", stays in the list and becomes an
  // input.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    int method = 0;
    std::string unused;
    if (a == "--encrypt" && i + 1 < args.size() &&
        Choose("--encrypt", args[i + 1], kEncryptMethods, method, unused)) {
      encryptMethod = args[++i];
    } else if (a.starts_with("--encrypt=")) {
      // The text after the equals sign, 10 characters in, is kept unchecked; it is compared with
      // the known methods further down, where an unknown one can be reported.
      encryptMethod = a.substr(10);
    } else {
      reversed.push_back(a);
      continue;
    }
    reversed.push_back("--encrypt");
    // Reached by the two forms that name a method, since the branch for other arguments continues
    // the loop. A bare --encrypt therefore leaves this false.
    encryptMethodGiven = true;
  }
  // The vector overload of CLI11's parse takes its arguments from the back, so they have to be in
  // reverse order.
  std::reverse(reversed.begin(), reversed.end());
  std::string& error = result.Error;
  // The message comes by value, which makes fail(error) work although error is the very string
  // being written. The result is returned as a copy, so each check can end with return fail(...).
  auto fail = [&](std::string message) {
    error = "quillet: " + message + kSeeHelp;
    return result;
  };
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return fail(e.what());
  }
  // Tells an option that was not given from one given with an empty value, which the strings alone
  // cannot show.
  auto given = [&](const char* name) { return app.count(name) > 0; };

  // Help and version are answered before any check of inputs, so they need no template; the
  // arguments must still have passed the parser.
  if (help) {
    o.Mode = TRunMode::rmHelp;
    return result;
  }
  if (version) {
    o.Mode = TRunMode::rmVersion;
    return result;
  }

  if (verifyManifest) {
    if (inputs.empty()) return fail("--verify-manifest: no manifest given");
    if (!given("--data")) return fail("--verify-manifest needs the --data of the merge");
    o.Mode = TRunMode::rmVerifyManifest;
    o.Manifests = inputs;
    // The manifests have been moved to o.Manifests. A single name ending in .odt sends the code
    // below into the template branch, which leaves Mode and TemplateFile alone in this mode.
    inputs = {"manifest.odt"};  // the data options are checked as for a merge
  }
  // The inputs: one template, or drawings.
  if (inputs.empty()) return fail("no template given");
  // The first input decides the kind. After a drawing, the others must be drawings too; after
  // anything else, a second input is refused.
  const bool drawings = EndsWithNoCase(inputs.front(), ".emf");
  if (drawings) {
    for (const std::string& in : inputs)
      if (!EndsWithNoCase(in, ".emf")) return fail("'" + in + "' is not an .emf drawing");
    o.Mode = TRunMode::rmMetafiles;
    o.Metafiles = inputs;
    if (!given("--output")) return fail("drawings need -o OUT.pdf");
  } else {
    if (inputs.size() > 1) return fail("one template at a time, got '" + inputs[1] + "' too");
    if (!verifyManifest) {
      o.Mode = check ? TRunMode::rmCheck : TRunMode::rmConvert;
      o.TemplateFile = inputs.front();
    }
  }
  o.Output = output;
  // Without this an empty name could not be told from a missing -o in o.Output.
  if (given("--output") && output.empty()) return fail("-o: an empty name");

  int choice = 0;
  if (given("--data")) {
    if (data.empty()) return fail("--data: an empty name");
    o.DataFile = data;
  }
  if (given("--data-format")) {
    if (!Choose("--data-format", dataFormat, kDataFormats, choice, error)) return fail(error);
    o.DataFormat = static_cast<TDataFormat>(choice);
  }
  // An explicit --data-format wins over the extension: people.csv with json is read as JSON.
  // Standard input has no extension, so it needs the option.
  if (!o.DataFile.empty() && o.DataFormat == TDataFormat::dfNone) {
    if (EndsWithNoCase(o.DataFile, ".json"))
      o.DataFormat = TDataFormat::dfJson;
    else if (EndsWithNoCase(o.DataFile, ".csv"))
      o.DataFormat = TDataFormat::dfCsv;
    else if (EndsWithNoCase(o.DataFile, ".ndjson") || EndsWithNoCase(o.DataFile, ".jsonl"))
      o.DataFormat = TDataFormat::dfNdjson;
    else if (o.DataFile == "-")
      return fail("--data -: standard input needs --data-format json|csv|ndjson");
    else
      return fail("--data " + o.DataFile + ": tell its format with --data-format json|csv|ndjson");
  }
  if (o.DataFile.empty() && given("--data-format")) return fail("--data-format without --data");
  if (given("--locale")) {
    // Checks the characters, not whether the locale exists. A dot or a slash is refused, so de_CH
    // passes and de_CH.UTF-8 does not.
    if (locale.empty() ||
        locale.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_@=") !=
            std::string::npos)
      return fail("--locale: '" + locale + "' is not a locale name such as de-CH");
    o.Locale = locale;
  }
  for (const std::string& s : sets) {
    // Splits at the first equals sign: a=b=c sets a to "b=c", a= sets it to an empty value, and =b
    // is refused for want of a key.
    size_t eq = s.find('=');
    if (eq == std::string::npos || eq == 0) return fail("--set " + s + ": expected KEY=VALUE");
    o.Sets.emplace_back(s.substr(0, eq), s.substr(eq + 1));
  }

  if (given("--title-key")) {
    if (!o.Combine) return fail("--title-key works with --combine only");
    o.TitleKey = titleKey;
  }
  if (given("--zip-pattern")) {
    // The pattern names entries of an archive, so the output must be one: a .zip name, or standard
    // output.
    if (o.Combine || !given("--output") || (!IsZipOutput(output) && output != "-"))
      return fail("--zip-pattern works with -o NAME.zip or -o - only");
    if (zipPattern.empty()) return fail("--zip-pattern: an empty pattern");
    o.ZipPattern = zipPattern;
  }
  // Shared by the numeric options below; each use follows a ParseInt that succeeded, whose upper
  // bound fits an int32_t.
  int64_t n = 0;
  if (given("--jobs")) {
    if (!ParseInt(jobs, 1, 1024, n)) return fail("--jobs: '" + jobs + "' is not a count from 1");
    o.Jobs = static_cast<int32_t>(n);
  }
  if (given("--shard")) {
    size_t slash = shard.find('/');
    int64_t k = 0;
    // Without a slash substr returns the whole text, so this may be set for a plain auto; the
    // missing slash then fails just below.
    o.ShardAuto = shard.substr(0, slash) == "auto";
    // N has to be read before K, because n - 1 is the upper bound of K. For 2/4, n is 4 and K may
    // be 0 to 3, so k becomes 2, while 4/4 is refused. With auto/8, k stays 0 and ShardAuto marks
    // the index as still to be found.
    if (slash == std::string::npos || !ParseInt(shard.substr(slash + 1), 1, 1000000, n) ||
        (!o.ShardAuto && !ParseInt(shard.substr(0, slash), 0, n - 1, k)))
      return fail("--shard: '" + shard + "' is not K/N with 0 <= K < N, or auto/N");
    o.ShardIndex = static_cast<int32_t>(k);
    o.ShardCount = static_cast<int32_t>(n);
  }
  // A count of 1 takes in all records, so 0/1 may stand beside --combine.
  if (o.Combine && o.ShardCount > 1) return fail("--combine and --shard do not go together");
  if (given("--manifest")) {
    if (o.Manifest.empty()) return fail("--manifest: an empty name");
    if (o.Combine) return fail("--manifest lists letters in files of their own, not --combine");
  }

  if (given("--pdf-version")) {
    if (!Choose("--pdf-version", pdfVersion, kPdfVersions, choice, error)) return fail(error);
    o.PdfVersion = static_cast<TPdfFileFormat>(choice);
  }
  // PDF/A-1 forbids the compressed cross-reference that 1.5 and 1.6 bring.
  if (o.PdfA && o.PdfVersion >= pdf15)
    return fail("--pdfa and --pdf-version " + pdfVersion +
                " do not go together (PDF/A-1 keeps the classic cross-reference of 1.4)");
  if (given("--embed-fonts")) {
    if (!Choose("--embed-fonts", embedFonts, kEmbedModes, choice, error)) return fail(error);
    o.EmbedFonts = static_cast<TEmbedFonts>(choice);
  }
  // Passwords from a file keep them out of the process list; the file is read later.
  const bool anyEncryptOption = given("--user-password") || given("--owner-password") ||
                                given("--user-password-file") || given("--owner-password-file") ||
                                given("--permissions") || given("--key-length");
  // These values are copied into the options in the encryption block only; without this check they
  // would be dropped silently and the letter written without encryption.
  if (anyEncryptOption && !o.Encrypt)
    return fail("the password, --permissions and --key-length options need --encrypt");
  if (given("--user-password") && given("--user-password-file"))
    return fail("--user-password and --user-password-file do not go together");
  if (given("--owner-password") && given("--owner-password-file"))
    return fail("--owner-password and --owner-password-file do not go together");
  if (o.Encrypt) {
    if (o.PdfA) return fail("--encrypt and --pdfa do not go together (PDF/A-1 forbids encryption)");
    if (!given("--owner-password") && !given("--owner-password-file"))
      return fail("--encrypt needs --owner-password or --owner-password-file");
    if (given("--owner-password") && ownerPassword.empty())
      return fail("--owner-password: an empty password");
    o.UserPassword = userPassword;
    o.OwnerPassword = ownerPassword;
    o.UserPasswordFile = userPasswordFile;
    o.OwnerPasswordFile = ownerPasswordFile;
    if (given("--permissions") && !ParsePermissions(permissions, o.Permissions, error))
      return fail(error);
    // Keeps a user password that was given as empty apart from one that was not given.
    o.UserPasswordGiven = given("--user-password");
    // The method sets the level first and --key-length may then replace it: "--encrypt rc4
    // --key-length 40" goes from 128 to 40 bits. With a bare --encrypt the level keeps its default
    // unless --key-length picks RC4.
    if (encryptMethodGiven) {
      if (!Choose("--encrypt", encryptMethod, kEncryptMethods, choice, error)) return fail(error);
      o.KeyLength = static_cast<TPdfEncryptionLevel>(choice);
    }
    if (given("--key-length")) {
      // The second condition matters: a level of AES-256 that nobody asked for by name gives way
      // to --key-length.
      if (o.KeyLength == elAES_256 && encryptMethodGiven)
        return fail("--key-length chooses RC4; it does not go with --encrypt aes-256");
      if (!Choose("--key-length", keyLength, kKeyLengths, choice, error)) return fail(error);
      o.KeyLength = static_cast<TPdfEncryptionLevel>(choice);
    }
  }
  if (given("--paper")) {
    if (!Choose("--paper", paper, kPapers, choice, error)) return fail(error);
    o.Paper = static_cast<TPDFPaperSize>(choice);
  }
  if (given("--font")) {
    if (font.empty()) return fail("--font: an empty name");
    o.Font = font;
  }
  if (given("--font-size")) {
    // Whole numbers only, so 9.5 is refused.
    if (!ParseInt(fontSize, 1, 1000, n))
      return fail("--font-size: '" + fontSize + "' is not a size from 1 to 1000");
    o.FontSize = static_cast<int32_t>(n);
  }
  if (given("--layout")) {
    // Records that a layout was named, even when it is the styled one; the name is compared
    // exactly, with case.
    o.LayoutChosen = true;
    if (layout == "fixed")
      o.Layout = TLayout::lyFixed;
    else if (layout != "styled")
      return fail("--layout: '" + layout + "' is not styled or fixed");
  }
  // Drawings are not laid out by a template's styles, so neither the font check nor the embedding
  // default below applies to them. Mode and Layout must both be settled by now.
  const bool styled = o.Layout == TLayout::lyStyled && o.Mode != TRunMode::rmMetafiles;
  if (styled && (given("--font") || given("--font-size")))
    return fail("--font and --font-size work with --layout fixed only");
  // A styled letter looks the same on every machine: its fonts go with it.
  if (styled && !given("--embed-fonts")) o.EmbedFonts = TEmbedFonts::efSubset;
  if (given("--compress-level")) {
    if (!ParseInt(compressLevel, 1, 12, n))
      return fail("--compress-level: '" + compressLevel + "' is not a level from 1 to 12");
    o.CompressLevel = static_cast<int32_t>(n);
  }
  if (given("--date")) {
    // Stays unset without --date, which lets the caller tell a chosen date from none.
    o.Date = ParseIso8601(date);
    if (!o.Date) return fail("--date: '" + date + "' is not an ISO 8601 date");
  }

  // The remaining checks compare options with the final mode, so they come after all of the
  // assignments above.
  if (o.Mode == TRunMode::rmCheck && (given("--output") || o.Combine))
    return fail("--check writes nothing: no -o or --combine");
  if (o.MetafileForms && o.Mode != TRunMode::rmMetafiles)
    return fail("--form works with .emf drawings only");
  if (o.Mode == TRunMode::rmMetafiles && (!o.DataFile.empty() || !o.Sets.empty() || o.Combine))
    return fail("drawings take no --data, --set or --combine");
  if (o.Combine && !given("--output")) return fail("--combine needs -o OUT.pdf");
  return result;
}

}  // namespace quillet
