/*
 * Makes one PDF of all the records' letters, writing it to a file, straight to standard output, or
 * to memory when --strict may still refuse it. If there is a seed, the data is read twice: first
 * for a digest, which is set before any letter is added, then for the letters themselves. Both
 * passes must find exactly count records. Finish completes the PDF before the file is committed or
 * the held bytes are sent, and an exception on the way skips the commit.
 */
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "driver/outputfile.h"
#include "driver/reports_private.h"
#include "driver/runs_private.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/io/streams.h"
#include "service/combined.h"
#include "service/letterdata.h"
#include "service/outputnames.h"

namespace quillet {

int RunCombined(const TQuilletOptions& o, const TRunEnvironment& env, TLetterSettings s,
                const TData& data, int64_t count) {
  TProgress progress(*env.Err, env.ErrIsTerminal);
  const bool toStdout = o.Output == "-";
  // With the PDF on standard output, the report of misses has to go to the error stream, or it
  // would end up among the PDF's bytes.
  std::ostream& report = toStdout ? *env.Err : *env.Out;
  int64_t missing = 0;
  // Written page by page as the letters are made, finished pages compacted, so that
  // memory stays flat however many letters there are; a file appears only when complete.
  // Standard output gets the bytes as they come, unless --strict may hold them all back.
  TMemoryStream memory;
  std::unique_ptr<TOutputFile> file;
  std::unique_ptr<TForwardOutput> forward;
  try {
    TStream* out = &memory;
    if (toStdout && !o.Strict) {
      forward = std::make_unique<TForwardOutput>(*env.Out);
      out = forward.get();
    } else if (!toStdout) {
      RemoveStaleTemporaryFiles(TOutputPattern::Literal(o.Output).FixedDirectory().value_or(""));
      file = std::make_unique<TOutputFile>(o.Output);
      out = file.get();
    }
    TCombinedLetters letters(s, out);
    letters.SetDeflateThreads(o.Jobs > 0 ? o.Jobs : env.Processors);
    if (!s.Seed.empty()) {
      TCombinedSeed seed(s.Seed);
      int64_t n = 0;
      data.Read([&](TRecord&& record) {
        // n reaches count + 1 when there is a record too many, so the test after the read catches
        // more records as well as fewer.
        if (n++ >= count) return false;
        seed.Add(record);
        return true;
      });
      if (n != count) throw Exception(ChangedMessage(data));
      letters.SetSeedDigest(seed.Digest());
    }
    int64_t i = 0;
    data.Read([&](TRecord&& record) {
      if (i >= count) {
        i = count + 1;
        return false;
      }
      progress.Update(i, count);
      std::string title;
      if (!o.TitleKey.empty())
        if (const std::string* v = RecordValue(record, o.TitleKey)) title = *v;
      try {
        letters.Add(record, i + 1, title);
      } catch (const std::exception& e) {
        // The new exception names the record but keeps the context of an Exception; other types
        // get an empty one.
        const auto* known = dynamic_cast<const Exception*>(&e);
        throw Exception(RecordLabel(record.Line, i + 1) + ": " + e.what(),
                        known ? known->Context() : TErrorContext{});
      }
      const std::vector<std::string>& misses = letters.Misses();
      if (!misses.empty() || !letters.Pictures().empty()) {
        if (!misses.empty()) ++missing;
        if (!o.Quiet) {
          progress.Clear();
          report << o.Output << " (" << RecordLabel(record.Line, i + 1) << "):\n";
          if (!misses.empty()) ReportMisses(report, misses);
          ReportPictures(report, letters.Pictures());
        }
      }
      ++i;
      return true;
    });
    progress.Clear();
    if (i != count) throw Exception(ChangedMessage(data));
    // Decided only after every letter is added, so that the misses of all records can be reported
    // first; returning here skips both Finish and the commit.
    if (o.Strict && missing > 0) {
      *env.Err << "quillet: " << o.Output
               << ": not written, values are empty or missing (--strict)\n";
      return kExitMissing;
    }
    letters.Finish();
    if (file) file->Commit(!o.NoSync);
    if (toStdout) {
      // Without a forwarder the whole PDF was held in memory for --strict, and goes out only now.
      if (!forward)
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
