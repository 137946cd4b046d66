#include <nettle/md5.h>

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "driver/letterdata.h"
#include "driver/outputfile.h"
#include "driver/reports_private.h"
#include "driver/runs_private.h"
#include "pdf/canvas/pdfcanvas.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace quillet {

int RunCombined(const TQuilletOptions& o, const TRunEnvironment& env, TLetterSettings s,
                const TData& data, int64_t count) {
  TProgress progress(*env.Err, env.ErrIsTerminal);
  const bool toStdout = o.Output == "-";
  std::ostream& report = toStdout ? *env.Err : *env.Out;
  int64_t missing = 0;
  // Written page by page as the letters are made, finished pages compacted, so that
  // memory stays flat however many letters there are; a file appears only when complete.
  TMemoryStream memory;
  std::unique_ptr<TOutputFile> file;
  try {
    TStream* out = &memory;
    if (!toStdout) {
      RemoveStaleTemporaryFiles(TOutputPattern::Literal(o.Output).FixedDirectory().value_or(""));
      file = std::make_unique<TOutputFile>(o.Output);
      out = file.get();
    }
    auto doc = NewDocument(s, true);
    doc->SetCompactFlushedPages(true);
    if (!s.Seed.empty()) {
      // The identifier covers every record's values: hashed as they are read, since
      // together they may be far larger than memory should hold.
      md5_ctx md5;
      md5_init(&md5);
      auto add = [&](std::string_view bytes) {
        md5_update(&md5, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
      };
      add(s.Seed);
      int64_t n = 0;
      data.Read([&](TRecord&& record) {
        if (n++ >= count) return false;
        std::string seed;
        AppendSeed(seed, record);
        add(seed);
        return true;
      });
      if (n != count) throw Exception(ChangedMessage(data));
      std::array<uint8_t, 16> digest{};
      md5_digest(&md5, MD5_DIGEST_SIZE, digest.data());
      doc->SetFileIDSeedDigest(digest);
    }
    int64_t i = 0;
    data.Read([&](TRecord&& record) {
      if (i >= count) {
        i = count + 1;
        return false;
      }
      progress.Update(i, count);
      const size_t firstPage = i == 0 ? 0 : doc->RawPages().size();
      FillValues(*doc, record);
      if (s.Data) FillLetterData(*doc, *s.Data, s.DataSettings, record);
      try {
        if (s.Styled) {
          TStyledResult styled = LayOutStyled(*doc, s, i == 0);
          doc->replacementserror = std::move(styled.Misses);
          doc->picturesskipped = std::move(styled.Pictures);
        } else if (i == 0) {
          doc->GeneratePDF();
        } else {
          doc->AppendLetter();
        }
      } catch (const std::exception& e) {
        const auto* known = dynamic_cast<const Exception*>(&e);
        throw Exception(RecordLabel(record.Line, i + 1) + ": " + e.what(),
                        known ? known->Context() : TErrorContext{});
      }
      if (i == 0) {
        SetInfo(*doc, s);
        doc->SaveToStreamDirectBegin(out, s.Date ? *s.Date : 0);
      }
      if (!doc->replacementserror.empty() || !doc->picturesskipped.empty()) {
        if (!doc->replacementserror.empty()) ++missing;
        if (!o.Quiet) {
          progress.Clear();
          report << o.Output << " (" << RecordLabel(record.Line, i + 1) << "):\n";
          if (!doc->replacementserror.empty()) ReportMisses(report, doc->replacementserror);
          ReportPictures(report, doc->picturesskipped);
        }
      }
      std::string title;
      if (!o.TitleKey.empty())
        if (const std::string* v = RecordValue(record, o.TitleKey)) title = *v;
      if (title.empty()) title = "Letter " + std::to_string(i + 1);
      // The entry leads to the letter's first page, which is not flushed yet.
      TPdfPage* last = doc->Canvas()->Page();
      doc->Canvas()->SetPage(doc->RawPages()[firstPage]);
      doc->CreateOutline(Utf8ToUtf16(title), 1, static_cast<float>(doc->DefaultPageHeight()));
      doc->Canvas()->SetPage(last);
      doc->SaveToStreamDirectPageFlush();
      ++i;
      return true;
    });
    progress.Clear();
    if (i != count) throw Exception(ChangedMessage(data));
    if (o.Strict && missing > 0) {
      *env.Err << "quillet: " << o.Output
               << ": not written, values are empty or missing (--strict)\n";
      return kExitMissing;
    }
    doc->SaveToStreamDirectEnd();
    doc->FreeTemplateState();
    if (file) file->Commit(!o.NoSync);
    if (toStdout) {
      env.Out->write(memory.Memory(), static_cast<std::streamsize>(memory.DataString().size()));
      env.Out->flush();
      if (!*env.Out) throw Exception("could not write the PDF to standard output");
    }
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << (IsTemplateError(e) ? o.TemplateFile : o.Output) << ": " << e.what()
             << '\n';
    return kExitFailed;
  }
  ReportSummary(*env.Err, count, toStdout ? "standard output" : o.Output, 0, missing,
                progress.Start());
  return kExitSuccess;
}

}  // namespace quillet
