/*
 * Turns a loaded template, records and output options into PDFs, a ZIP of them or a list of
 * missing keys. Options must match a table of accepted names before the command line's parser sees
 * them. Each render or check bundles template and options into one TCall and makes its letters
 * with those settings. Letters made one by one carry a failure as text, which is raised afterwards
 * as an exception. RenderMany's threads share one TCall, so its settings must not change once they
 * run.
 */
#include "service/service.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <unordered_set>

#include "package/zipwrite.h"
#include "platform/base/codepage.h"
#include "platform/io/streams.h"
#include "service/combined.h"
#include "service/letter.h"
#include "service/outputnames.h"

namespace quillet {

namespace {

// The options of the command line that a caller of the service may give, and which of
// them are flags.
struct TKnownOption {
  const char* name;
  // A flag's value is judged by Truth and never reaches the parser; the other options pass theirs
  // on as an argument.
  bool flag;
  bool secret;
};

// Names stand here with underscores and are matched exactly. An option left out of this table is
// refused as unknown even if the command line has it.
constexpr TKnownOption kKnown[] = {
    {"layout", false, false},      {"locale", false, false},       {"pdfa", true, false},
    {"pdf_version", false, false}, {"embed_fonts", false, false},  {"date", false, false},
    {"encrypt", true, false},      {"user_password", false, true}, {"owner_password", false, true},
    {"permissions", false, false}, {"key_length", false, false},   {"paper", false, false},
    {"font", false, false},        {"font_size", false, false},    {"compress_level", false, false},
    {"title", false, false},       {"author", false, false},       {"subject", false, false},
    {"keywords", false, false},    {"strict", true, false},        {"title_key", false, false},
};

const TKnownOption* Find(const std::string& name) {
  for (const TKnownOption& k : kKnown)
    if (name == k.name) return &k;
  return nullptr;
}

// Letter case is ignored and an empty value counts as true, so naming a flag without a value
// switches it on. Anything outside the two lists raises instead of counting as false.
bool Truth(const std::string& name, const std::string& value) {
  const std::string v = LowerCaseAscii(value);
  if (v.empty() || v == "true" || v == "1" || v == "yes" || v == "on") return true;
  if (v == "false" || v == "0" || v == "no" || v == "off") return false;
  throw EOptionsError(name + ": '" + value + "' is not true or false", ContextOf("options"));
}

Exception DataError(const std::string& message, int64_t record) {
  TErrorContext c;
  c.Kind = "data";
  c.Record = record;
  return Exception(message, c);
}

// Everything a letter of one call is made with.
struct TCall {
  // Keeps pointers into tmpl and o, not copies, so both must outlive the call and the letters
  // being made with it.
  TCall(const TServiceTemplate& tmpl, const TRenderOptions& o) {
    const TQuilletOptions& opts = o.Options();
    s.Options = &opts;
    s.Template = &tmpl.Template();
    s.Data = &tmpl.Data();
    s.Styled = opts.Layout == TLayout::lyStyled ? &tmpl.Styled() : nullptr;
    // The fixed flow lays out content.xml and nothing else.
    if (!s.Styled && !tmpl.Template().HasContent())
      throw Exception("content.xml not found in file",
                      ContextOf("template", tmpl.Template().FileName()));
    s.DataSettings.Locale = opts.Locale;
    // Pictures named by a path are not read for a caller: a directory that cannot exist
    // refuses them all (data: pictures are drawn).
    s.DataSettings.DataDirectory = "/\x01no pictures by path";
    s.Date = opts.Date;
    if (s.Date) s.Seed = LetterSeed(opts, tmpl.Template(), *s.Date);
    // The handler is made once; every letter copies it.
    if (opts.Encrypt)
      s.Encryption = TPdfEncryption::New(opts.KeyLength, Utf8ToUtf16(opts.UserPassword),
                                         Utf8ToUtf16(opts.OwnerPassword), opts.Permissions);
  }
  TLetterSettings s;
};

// Looks at the error first, then at the strict hold, and moves the PDF out only when neither
// applies. The letter is emptied by this, so it can be used once.
TRendered Rendered(TLetter&& letter, int64_t number) {
  if (!letter.Error.empty()) {
    TErrorContext c = letter.ErrorContext;
    // RenderLetter passes -1 when its caller gives no number, and the letter's own context then
    // stands.
    if (number > 0) c.Record = number;
    throw Exception(letter.Error, c);
  }
  TRendered r;
  r.Missing = Distinct(letter.Misses);
  if (letter.Held) {
    std::string keys;
    for (const std::string& k : r.Missing) keys += (keys.empty() ? "" : ", ") + k;
    throw DataError("values are empty or missing (strict): " + keys, number);
  }
  r.Pdf = std::move(letter.Pdf);
  r.Pictures = std::move(letter.Pictures);
  r.Pages = letter.Pages;
  return r;
}

}  // namespace

bool TRenderOptions::Known(const std::string& name) { return Find(name) != nullptr; }

bool TRenderOptions::Secret(const std::string& name) {
  const TKnownOption* k = Find(name);
  return k && k->secret;
}

// Rewrites the options as command line arguments: "pdf_version" with "1.7" becomes --pdf-version
// and 1.7, "pdfa" with "true" becomes --pdfa alone, and a false flag adds nothing. An unknown name
// raises before the parser runs.
TRenderOptions::TRenderOptions(const TOptionList& options) {
  // The template's name only makes the parser see a conversion; nothing is read.
  std::vector<std::string> args{"template.odt"};
  for (const auto& [name, value] : options) {
    const TKnownOption* k = Find(name);
    if (!k) throw EOptionsError("unknown option '" + name + "'", ContextOf("options"));
    std::string flag = "--" + name;
    std::replace(flag.begin(), flag.end(), '_', '-');
    if (k->flag) {
      if (Truth(name, value)) args.push_back(flag);
      continue;
    }
    args.push_back(flag);
    args.push_back(value);
  }
  TParsedCommandLine parsed = ParseCommandLine(args);
  if (!parsed.Error.empty()) {
    std::string message = parsed.Error;
    // The parser points to --help, which a caller of the service has not got.
    if (size_t see = message.find("; see 'quillet --help'"); see != std::string::npos)
      message.erase(see);
    if (message.rfind("quillet: ", 0) == 0) message.erase(0, 9);
    throw EOptionsError(message, ContextOf("options"));
  }
  options_ = std::move(parsed.Options);
}

TRendered RenderLetter(const TServiceTemplate& tmpl, const TRecord& record, const TRenderOptions& o,
                       int64_t recordNumber) {
  TCall call(tmpl, o);
  return Rendered(MakeLetter(call.s, record, true), recordNumber);
}

// The TCall is built before the records are counted, so option and template errors come ahead of
// "no records".
TMerged RenderMany(const TServiceTemplate& tmpl, const TRecordSet& records, const TRenderOptions& o,
                   bool combine, const std::string& pattern, int32_t jobs) {
  TCall call(tmpl, o);
  const auto count = static_cast<int64_t>(records.Size());
  if (count == 0) throw DataError("no records", -1);
  TMerged out;
  out.Combined = combine;
  if (combine) {
    TMemoryStream stream;
    TCombinedLetters letters(call.s, &stream);
    // The seed of a combined PDF covers every record, so a whole pass over them comes before the
    // first letter is added.
    if (!call.s.Seed.empty()) {
      TCombinedSeed seed(call.s.Seed);
      for (size_t i = 0; i < records.Size(); ++i) seed.Add(records.Record(i));
      letters.SetSeedDigest(seed.Digest());
    }
    for (size_t i = 0; i < records.Size(); ++i) {
      const TRecord record = records.Record(i);
      const auto number = static_cast<int64_t>(i) + 1;
      try {
        letters.Add(record, number);
      } catch (Exception& e) {
        e.Context().Record = number;
        throw;
      }
      std::vector<std::string> missing = Distinct(letters.Misses());
      // The letter is already in the stream here, but the throw drops stream and result together,
      // so no partial PDF is returned.
      if (o.Options().Strict && !missing.empty()) {
        std::string keys;
        for (const std::string& k : missing) keys += (keys.empty() ? "" : ", ") + k;
        throw DataError("values are empty or missing (strict): " + keys, number);
      }
      out.Missing.push_back(std::move(missing));
    }
    letters.Finish();
    out.Combination = stream.DataString();
    return out;
  }

  const TOutputPattern names(pattern.empty() ? "letter-{n}.pdf" : pattern);
  // Sized up front: each worker writes only the slots whose index it drew from next, so the vector
  // never grows under the threads and needs no lock.
  std::vector<TLetter> made(records.Size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < made.size(); i = next++)
      made[i] = MakeLetter(call.s, records.Record(i), true);
  };
  // count is at least 1 here, which clamp needs for its bounds. With jobs 8 and 3 records it gives
  // 3 threads: two in the pool and the calling one.
  const auto threads = static_cast<size_t>(std::clamp<int64_t>(jobs, 1, count));
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();

  std::unordered_set<std::string> seen;
  // Runs after the threads have joined and in record order, so names do not depend on timing and
  // the failure raised is that of the lowest failing record.
  for (size_t i = 0; i < made.size(); ++i) {
    const auto number = static_cast<int64_t>(i) + 1;
    TRendered r = Rendered(std::move(made[i]), number);
    std::string name = names.Expand(records.Record(i), number, count);
    // Names from values may repeat; the archive keeps each entry under a name of its own.
    if (seen.count(name))
      name = WithExtension(name, std::string(1, '-').append(std::to_string(number)).append(".pdf"));
    seen.insert(name);
    out.Names.push_back(std::move(name));
    out.Letters.push_back(std::move(r.Pdf));
    out.Missing.push_back(std::move(r.Missing));
  }
  return out;
}

// Names and Letters are matched by index. A combined merge fills neither, so it gives an archive
// without entries.
std::string ZipLetters(const TMerged& merged) {
  TMemoryStream stream;
  TZipWrite zip(&stream);
  for (size_t i = 0; i < merged.Letters.size(); ++i) zip.Add(merged.Names[i], merged.Letters[i]);
  zip.Finish();
  return stream.DataString();
}

// The misses of an empty record give the template's keys; each given record is then tried in turn.
// Held is not looked at, so strict options do not make missing keys an error here.
TChecked CheckTemplate(const TServiceTemplate& tmpl, const TRecordSet* records,
                       const TRenderOptions& o) {
  TCall call(tmpl, o);
  TChecked out;
  TLetter bare = MakeLetter(call.s, TRecord{}, false);
  if (!bare.Error.empty()) throw Exception(bare.Error, bare.ErrorContext);
  out.Keys = Distinct(bare.Misses);
  if (!records) return out;
  for (size_t i = 0; i < records->Size(); ++i) {
    const auto number = static_cast<int64_t>(i) + 1;
    TLetter letter = MakeLetter(call.s, records->Record(i), false);
    if (!letter.Error.empty()) {
      TErrorContext c = letter.ErrorContext;
      c.Record = number;
      throw Exception(letter.Error, c);
    }
    std::vector<std::string> keys = Distinct(letter.Misses);
    if (!keys.empty()) out.Lacking.emplace_back(number, std::move(keys));
  }
  return out;
}

namespace {

// The analysis of a loaded template, its errors told as the template's.
TServiceTemplatePtr Prepared(std::shared_ptr<const TKXTemplate> tmpl) {
  // Copied before the pointer is moved away, since the handler below still needs it.
  const std::string name = tmpl->FileName();
  try {
    return std::make_shared<const TServiceTemplate>(std::move(tmpl));
  } catch (Exception& e) {
    // Only empty fields are filled, so a more exact kind or file set deeper down survives.
    if (e.Context().Kind.empty()) e.Context().Kind = "template";
    if (e.Context().File.empty()) e.Context().File = name;
    throw;
  }
}

}  // namespace

// Members are initialised in the order the class declares them, tmpl_ first. The others must read
// tmpl_, as the parameter is null once moved from.
TServiceTemplate::TServiceTemplate(std::shared_ptr<const TKXTemplate> tmpl)
    : tmpl_(std::move(tmpl)),
      data_(std::make_unique<TDataTemplate>(tmpl_->Content(), tmpl_->Styles())),
      styled_(TStyledTemplate::Make(tmpl_)) {}

TServiceTemplate::~TServiceTemplate() = default;

TServiceTemplatePtr LoadTemplateFile(const std::string& path) {
  return Prepared(TKXTemplate::LoadFromFile(path));
}

TServiceTemplatePtr LoadTemplateBytes(std::string bytes, const std::string& name) {
  // A package starts with a local header; anything else is taken for flat XML.
  if (bytes.size() >= 4 && bytes.compare(0, 4, "PK\3\4") == 0) {
    // LoadFromBytes runs as an argument, before Prepared enters its own try, so its errors get
    // their context here.
    try {
      return Prepared(TKXTemplate::LoadFromBytes(std::move(bytes), name));
    } catch (Exception& e) {
      if (e.Context().Kind.empty()) e.Context().Kind = "template";
      if (e.Context().File.empty()) e.Context().File = name;
      throw;
    }
  }
  throw Exception(name + ": not an OpenDocument package", ContextOf("template", name));
}

std::string Sha256Hex(const std::string& bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Two digits per byte, high half first: 0xAF gives "af", and the 32 bytes make 64 characters.
  for (uint8_t b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace quillet
