/*
 * Turns one record into one PDF letter and holds the steps that a document of many letters shares
 * with it. MakeLetter() sets up a document from the settings, fills in the record's values, lays
 * it out by the styled or the plain path, and saves it unless the letter is held back. Failures
 * end up as text in the result. The seed functions collect what the file identifier depends on,
 * with separators between the parts, so equal input gives an equal seed.
 */
#include "service/letter.h"

#include <algorithm>
#include <exception>
#include <sstream>

#include "platform/base/codepage.h"
#include "service/letterdata.h"

namespace quillet {

std::string LetterSeed(const TQuilletOptions& o, const TKXTemplate& tmpl, TDateTime date) {
  std::ostringstream seed;
  // The default of six digits would write 45123.26 and 45123.29 both as 45123.3; seventeen tell
  // any two doubles apart.
  seed.precision(17);
  seed << "quillet\n"
       << tmpl.Bytes() << '\0' << o.Font << '\0' << o.FontSize << '\0' << o.Paper << '\0'
       << o.PdfVersion << '\0' << o.PdfA << '\0' << static_cast<int>(o.EmbedFonts) << '\0'
       << o.Encrypt << '\0' << o.KeyLength << '\0' << o.Title << '\0' << o.Author << '\0'
       << o.Subject << '\0' << o.Keywords << '\0' << o.CompressLevel << '\0' << date << '\0';
  // The defaults (every permission, no title key) add nothing, so that the files made
  // without these options keep the identifiers they have always had.
  if (o.Encrypt && !(o.Permissions == TPdfEncryptionPermissions::All())) {
    seed << "permissions";
    for (int p = epPrinting; p <= epPrintingHighResolution; ++p)
      seed << (o.Permissions.Contains(static_cast<TPdfEncryptionPermission>(p)) ? '1' : '0');
    seed << '\0';
  }
  if (!o.TitleKey.empty()) seed << "title-key" << o.TitleKey << '\0';
  // The styled layout makes other bytes of the same template.
  if (o.Layout == TLayout::lyStyled) seed << "styled" << '\0' << o.Outline << '\0';
  return seed.str();
}

bool IsTemplateError(const std::exception& e) {
  const auto* known = dynamic_cast<const Exception*>(&e);
  return known && known->Context().Kind == "template";
}

std::unique_ptr<TKXPDFDocument> NewDocument(const TLetterSettings& s, bool outlines,
                                            TPdfGraphStart start) {
  const TQuilletOptions& o = *s.Options;
  std::unique_ptr<TPdfEncryption> encryption;
  // The document takes ownership of its encryption object, so each one gets a clone and the
  // settings can serve further letters.
  if (o.Encrypt) encryption = s.Encryption->Clone();
  auto doc = std::make_unique<TKXPDFDocument>(outlines, 0, o.PdfA, std::move(encryption), start);
  doc->SetPaperSize(o.Paper);
  doc->Settings().font = o.Font;
  doc->Settings().fontsize = o.FontSize;
  if (s.Template) doc->UseTemplate(*s.Template);
  // The version is only ever raised: a requested one below what the document already has is
  // ignored.
  if (o.PdfVersion > doc->FileFormat()) doc->SetFileFormat(o.PdfVersion);
  doc->SetEmbeddedTTF(o.EmbedFonts != TEmbedFonts::efNone);
  doc->SetEmbeddedWholeTTF(o.EmbedFonts == TEmbedFonts::efWhole);
  if (o.CompressLevel != 0) doc->SetCompressionLevel(o.CompressLevel);
  return doc;
}

void FillValues(TKXPDFDocument& doc, const TRecord& record) {
  // A combined document fills the same object for each letter, so values of the previous record
  // must not linger.
  doc.replacements().Clear();
  doc.replacements().Reserve(record.Values.size());
  for (const auto& [key, value] : record.Values) doc.replacements().SetValue(key, value);
}

void AppendSeed(std::string& seed, const TRecord& record) {
  for (const auto& [key, value] : record.Values) {
    seed += key;
    seed += '\0';
    seed += value;
    seed += '\0';
  }
  // Marks the end of the record. Without it, two records holding a=1 and b=2 would add the same
  // bytes as one record holding both.
  seed += '\1';
}

void SetInfo(TPdfDocument& doc, const TLetterSettings& s) {
  const TQuilletOptions& o = *s.Options;
  TPdfInfo* info = doc.Info();
  if (!o.Title.empty()) info->SetTitle(Utf8ToUtf16(o.Title));
  if (!o.Author.empty()) info->SetAuthor(Utf8ToUtf16(o.Author));
  if (!o.Subject.empty()) info->SetSubject(Utf8ToUtf16(o.Subject));
  if (!o.Keywords.empty()) info->SetKeywords(Utf8ToUtf16(o.Keywords));
  if (s.Date) info->SetCreationDate(*s.Date);
}

namespace {

std::string LetterBytes(TKXPDFDocument& doc, const TLetterSettings& s) {
  SetInfo(doc, s);
  // The thread's stream keeps its room from letter to letter, and each letter's bytes are
  // copied out at their size: a copy of a few kilobytes costs less than making and
  // freeing the room the save asks for. A letter far larger than the others gives it back.
  constexpr size_t kKeptRoom = size_t{16} << 20;
  thread_local TMemoryStream stream;
  stream.Clear();
  doc.SaveToStream(&stream, s.Date ? *s.Date : 0);
  if (stream.DataString().capacity() > kKeptRoom) return stream.TakeData();
  return stream.DataString();
}

}  // namespace

TStyledResult LayOutStyled(TKXPDFDocument& doc, const TLetterSettings& s, bool first) {
  // Later letters of a combined document continue in the one already begun. NewDoc() has to come
  // before doc.top() is read below.
  if (first) {
    doc.SetScreenLogPixels(72);
    doc.NewDoc();
  }
  TStyledSettings settings;
  settings.Values = &doc.replacements();
  settings.Date = s.Date;
  settings.Outline = s.Options->Outline;
  settings.Content = doc.top();
  settings.Pictures = &doc.Pictures();
  return s.Styled->AppendLetter(doc, settings);
}

namespace {

// A value too large for any letter is the record's fault, and said so before the layout
// would meet it at the place of its placeholder.
void CheckValueSizes(const TRecord& record, uint64_t maxText) {
  for (const auto& [key, value] : record.Values)
    if (value.size() > maxText)
      throw EDataError("the value of \"" + Excerpt(key) + "\" holds " +
                       std::to_string(value.size()) + " bytes, more than the " +
                       std::to_string(maxText) + " bytes of text a letter may lay out");
}

}  // namespace

// With `save` false the letter is laid out but not written, which still yields its misses, skipped
// pictures and page count. A non-empty Error marks failure; fields set before the exception keep
// their values, so check Error first.
TLetter MakeLetter(const TLetterSettings& s, const TRecord& record, bool save) {
  TLetter letter;
  try {
    // Both layouts start the graph before anything reads it: it is built once.
    auto doc = NewDocument(s, false, TPdfGraphStart::atNewDoc);
    // Checked before the values are copied into the document. A value of exactly the limit passes.
    CheckValueSizes(record, doc->Settings().Limits.MaxText);
    FillValues(*doc, record);
    if (s.Data) FillLetterData(*doc, *s.Data, s.DataSettings, record);
    if (!s.Seed.empty()) {
      std::string seed = s.Seed;
      AppendSeed(seed, record);
      doc->SetFileIDSeed(std::move(seed));
    }
    if (s.Styled) {
      TStyledResult styled = LayOutStyled(*doc, s, true);
      letter.Misses = std::move(styled.Misses);
      letter.Pictures = std::move(styled.Pictures);
    } else {
      doc->GeneratePDF();
      letter.Misses = doc->replacementserror();
      letter.Pictures = doc->picturesskipped();
    }
    // A held letter keeps its page count and misses but gets no PDF bytes.
    letter.Held = s.Options->Strict && !letter.Misses.empty();
    letter.Pages = static_cast<int64_t>(doc->RawPages().size());
    if (save && !letter.Held) letter.Pdf = LetterBytes(*doc, s);
    doc->FreeTemplateState();
  } catch (const Exception& e) {
    // This handler must stand before the one for std::exception, the base class, which would
    // otherwise catch these too and lose their context.
    letter.Error = e.what();
    letter.ErrorContext = e.Context();
    // An empty message would make the failed letter look like a good one.
    if (letter.Error.empty()) letter.Error = "the conversion failed";
    letter.TemplateError = IsTemplateError(e);
  } catch (const std::exception& e) {
    letter.Error = e.what();
    if (letter.Error.empty()) letter.Error = "the conversion failed";
    letter.TemplateError = IsTemplateError(e);
  }
  return letter;
}

namespace {

std::string TrimmedKey(const std::string& miss) {
  // Cuts spaces and control characters at both ends. The cast keeps UTF-8 bytes above 127 from
  // turning negative where char is signed, which would trim them as well.
  size_t a = 0, b = miss.size();
  while (a < b && static_cast<unsigned char>(miss[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(miss[b - 1]) <= ' ') --b;
  return miss.substr(a, b - a);
}

}  // namespace

// Keeps the first spelling of each key, in order of appearance: " Name ", "name", "City" gives
// "Name", "City". Only ASCII letters are folded, so keys that differ in the case of an accented
// letter both stay.
std::vector<std::string> Distinct(const std::vector<std::string>& misses) {
  std::vector<std::string> keys;
  std::vector<std::string> seen;
  for (const std::string& miss : misses) {
    std::string key = TrimmedKey(miss);
    std::string folded = LowerCaseAscii(key);
    if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
    seen.push_back(std::move(folded));
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace quillet
