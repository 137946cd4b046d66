#include "driver/merge.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "driver/outputfile.h"
#include "pdf/canvas/pdfcanvas.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "template/kxdocument.h"

namespace quillet {

// ---- output names -------------------------------------------------------------------

TOutputPattern::TOutputPattern(const std::string& pattern) {
  size_t i = 0;
  while (i < pattern.size()) {
    size_t open = pattern.find('{', i);
    size_t close = pattern.find('}', i);
    if (close < open) throw EDataError("-o " + pattern + ": a \"}\" without its \"{\"");
    if (open == std::string::npos) {
      parts_.push_back({pattern.substr(i), false});
      break;
    }
    if (open > i) parts_.push_back({pattern.substr(i, open - i), false});
    close = pattern.find('}', open);
    if (close == std::string::npos) throw EDataError("-o " + pattern + ": a \"{\" is not closed");
    std::string key = pattern.substr(open + 1, close - open - 1);
    if (key.empty() || key.find('{') != std::string::npos)
      throw EDataError("-o " + pattern + ": \"{" + key + "}\" names no key");
    parts_.push_back({std::move(key), true});
    ++fields_;
    i = close + 1;
  }
}

TOutputPattern TOutputPattern::Literal(const std::string& text) {
  TOutputPattern p;
  p.parts_ = {{text, false}};
  return p;
}

TOutputPattern TOutputPattern::Numbered(const std::string& prefix, const std::string& suffix) {
  TOutputPattern p;
  p.parts_ = {{prefix, false}, {"n", true}, {suffix, false}};
  p.fields_ = 1;
  return p;
}

std::vector<std::string> TOutputPattern::Keys() const {
  std::vector<std::string> keys;
  for (const TPart& p : parts_)
    if (p.field && p.text != "n") keys.push_back(p.text);
  return keys;
}

std::string TOutputPattern::Expand(const TRecord& record, int64_t number, int64_t count) const {
  std::string name;
  for (const TPart& p : parts_) {
    if (!p.field) {
      name += p.text;
    } else if (p.text == "n") {
      std::string digits = std::to_string(number);
      const size_t width = std::to_string(count).size();
      if (digits.size() < width) name.append(width - digits.size(), '0');
      name += digits;
    } else {
      const std::string* value = RecordValue(record, p.text);
      name += SafeFileNamePart(value ? *value : std::string());
    }
  }
  return name;
}

std::string SafeFileNamePart(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    out += (c == '/' || c == '\\' || b < 0x20 || b == 0x7F) ? '_' : c;
  }
  if (!out.empty() && out.front() == '.') out.front() = '_';
  constexpr size_t kMaxPart = 200;
  if (out.size() > kMaxPart) {
    size_t cut = kMaxPart;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  if (out.empty()) out = "_";
  return out;
}

const std::string* RecordValue(const TRecord& record, const std::string& key) {
  for (auto it = record.Values.rbegin(); it != record.Values.rend(); ++it)
    if (SameTextAscii(it->first, key)) return &it->second;
  return nullptr;
}

namespace {

// ---- one letter ---------------------------------------------------------------------

// What every letter of a run shares; read-only while letters are made.
struct TLetterSettings {
  const TQuilletOptions* Options = nullptr;
  TKXNode* Tree = nullptr;
  // The pictures of the template, loaded with it.
  const std::map<std::string, TKXPicture>* Pictures = nullptr;
  std::string Seed;  // empty: output not reproducible
  std::optional<TDateTime> Date;
  std::u16string UserPassword;
  std::u16string OwnerPassword;
};

struct TLetter {
  std::vector<std::string> Misses;
  std::vector<std::string> Pictures;  // not drawn, with the reason
  std::string Pdf;
  std::string Error;                      // empty when the letter was made
  bool Held = false;                      // not written: values missing with --strict
  int64_t Line = 0;                       // of the record, for messages
  std::string Name;                       // of its file
  std::unique_ptr<TSafeFileStream> File;  // written, waiting for its batch
  bool InBatch = false;                   // File handed to the batch
};

std::unique_ptr<TKXPDFDocument> NewDocument(const TLetterSettings& s, bool outlines) {
  const TQuilletOptions& o = *s.Options;
  std::unique_ptr<TPdfEncryption> encryption;
  if (o.Encrypt)
    encryption = TPdfEncryption::New(o.KeyLength, s.UserPassword, s.OwnerPassword, o.Permissions);
  auto doc = std::make_unique<TKXPDFDocument>(outlines, 0, o.PdfA, std::move(encryption));
  doc->SetPaperSize(o.Paper);
  doc->font = o.Font;
  doc->fontsize = o.FontSize;
  doc->sharedtop = s.Tree;
  doc->sharedpictures = s.Pictures;
  if (o.PdfVersion > doc->FileFormat()) doc->SetFileFormat(o.PdfVersion);
  doc->SetEmbeddedTTF(o.EmbedFonts != TEmbedFonts::efNone);
  doc->SetEmbeddedWholeTTF(o.EmbedFonts == TEmbedFonts::efWhole);
  return doc;
}

void FillValues(TKXPDFDocument& doc, const TRecord& record) {
  doc.replacements.Clear();
  for (const auto& [key, value] : record.Values) doc.replacements.SetValue(key, value);
}

// The values of a record as they go into the file identifier.
void AppendSeed(std::string& seed, const TRecord& record) {
  for (const auto& [key, value] : record.Values) {
    seed += key;
    seed += '\0';
    seed += value;
    seed += '\0';
  }
  seed += '\1';
}

void SetInfo(TKXPDFDocument& doc, const TLetterSettings& s) {
  const TQuilletOptions& o = *s.Options;
  TPdfInfo* info = doc.Info();
  if (!o.Title.empty()) info->SetTitle(Utf8ToUtf16(o.Title));
  if (!o.Author.empty()) info->SetAuthor(Utf8ToUtf16(o.Author));
  if (!o.Subject.empty()) info->SetSubject(Utf8ToUtf16(o.Subject));
  if (!o.Keywords.empty()) info->SetKeywords(Utf8ToUtf16(o.Keywords));
  if (s.Date) info->SetCreationDate(*s.Date);
}

std::string SaveToBytes(TKXPDFDocument& doc, const TLetterSettings& s) {
  SetInfo(doc, s);
  TMemoryStream stream;
  doc.SaveToStream(&stream, s.Date ? *s.Date : 0);
  return stream.DataString();
}

// Lays out one letter and, when `save`, writes it to bytes. Never raises.
TLetter MakeLetter(const TLetterSettings& s, const TRecord& record, bool save) {
  TLetter letter;
  try {
    auto doc = NewDocument(s, false);
    FillValues(*doc, record);
    if (!s.Seed.empty()) {
      std::string seed = s.Seed;
      AppendSeed(seed, record);
      doc->SetFileIDSeed(std::move(seed));
    }
    doc->GeneratePDF();
    letter.Misses = doc->replacementserror;
    letter.Pictures = doc->picturesskipped;
    letter.Held = s.Options->Strict && !letter.Misses.empty();
    if (save && !letter.Held) letter.Pdf = SaveToBytes(*doc, s);
    doc->FreeTemplateState();
  } catch (const std::exception& e) {
    letter.Error = e.what();
    if (letter.Error.empty()) letter.Error = "the conversion failed";
  }
  return letter;
}

// ---- reports ------------------------------------------------------------------------

// Today's report of the demonstration run.
void ReportMisses(std::ostream& out, const std::vector<std::string>& misses) {
  if (misses.empty()) {
    out << "No concerns\n";
    return;
  }
  out << "The following replacements were empty or missing:\n";
  for (const std::string& miss : misses) out << "   " << miss << '\n';
}

// The pictures a letter lacks, after its misses; nothing when it has them all.
void ReportPictures(std::ostream& out, const std::vector<std::string>& pictures) {
  if (pictures.empty()) return;
  out << "The following pictures could not be drawn:\n";
  for (const std::string& picture : pictures) out << "   " << picture << '\n';
}

std::string TrimmedKey(const std::string& miss) {
  size_t a = 0, b = miss.size();
  while (a < b && static_cast<unsigned char>(miss[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(miss[b - 1]) <= ' ') --b;
  return miss.substr(a, b - a);
}

// Each placeholder once, in order of first use, spelled as first met.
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

std::string RecordLabel(int64_t line, int64_t number) {
  std::string label = "record " + std::to_string(number);
  if (line > 0) label += ", line " + std::to_string(line);
  return label;
}

// ---- the run ------------------------------------------------------------------------

// The progress line: letters done of all, letters per second, time left.
void ShowProgress(std::ostream& err, size_t done, size_t total,
                  std::chrono::steady_clock::time_point start) {
  using namespace std::chrono;
  const double seconds = duration<double>(steady_clock::now() - start).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
  char line[160];
  std::snprintf(line, sizeof line,
                "\rquillet: %zu of %zu letters, %.0f letters/s, %.0f s left\x1b[K", done, total,
                rate, left);
  err << line << std::flush;
}

class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string ReadInput(const std::string& file, const TRunEnvironment& env) {
  if (file != "-") return ReadFileBytes(file);
  std::string text((std::istreambuf_iterator<char>(*env.In)), std::istreambuf_iterator<char>());
  return text;
}

std::u16string ReadPassword(const std::string& inline_, const std::string& file,
                            const TRunEnvironment& env) {
  if (file.empty()) return Utf8ToUtf16(inline_);
  std::string text = ReadInput(file, env);
  size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return Utf8ToUtf16(text);
}

// The template's path with its extension changed to `extension`.
std::string WithExtension(const std::string& path, const std::string& extension) {
  size_t slash = path.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= base) return path + extension;
  return path.substr(0, dot) + extension;
}

// The letters of one run on `jobs` threads, reported in record order on the calling
// thread as they are done.
class TMergeRun {
 public:
  TMergeRun(const TQuilletOptions& o, const TRunEnvironment& env, const TLetterSettings& s,
            const TRecordSet& records)
      : o_(o), env_(env), s_(s), records_(records) {}

  int Run() {
    const auto start = std::chrono::steady_clock::now();
    const int64_t count = static_cast<int64_t>(records_.Size());
    const bool many = count > 1;
    if (!Name()) return kExitUsage;
    batched_ = many && !toStdout_;

    for (int64_t i = o_.ShardIndex; i < count; i += o_.ShardCount) mine_.push_back(i);
    if (mine_.empty()) {
      *env_.Err << "quillet: no records to convert\n";
      return kExitSuccess;
    }
    results_.resize(mine_.size());

    // The first letter alone: once the tree has been laid out, the layout only reads it,
    // and the others can share it on every thread. Should it fail, they all run here.
    Work(0);
    int32_t jobs = o_.Jobs > 0 ? o_.Jobs : std::max(1, env_.Processors);
    if (!results_[0]->Error.empty()) jobs = 1;
    jobs = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(jobs), mine_.size() - 1));
    next_ = 1;
    std::vector<std::thread> threads;
    // Joined however this ends: a thread still joinable would end the process.
    struct TJoin {
      std::vector<std::thread>& threads;
      ~TJoin() {
        for (std::thread& t : threads)
          if (t.joinable()) t.join();
      }
    } join{threads};
    // `jobs` threads make the letters while this one reports; on one thread this one
    // makes each letter just before reporting it.
    try {
      for (int32_t t = 0; jobs > 1 && t < jobs; ++t) threads.emplace_back([this] { Worker(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for.
    }
    inline_ = threads.empty();
    // The files are put in place on a thread of their own, while letters are made.
    // Stopped before the workers are joined, which it lets go too.
    struct TStopCommitter {
      TMergeRun& run;
      std::thread thread;
      ~TStopCommitter() {
        {
          std::lock_guard<std::mutex> lock(run.mutex_);
          run.stop_ = true;
        }
        run.due_.notify_one();
        run.room_.notify_all();
        if (thread.joinable()) thread.join();
      }
    } committer{*this, {}};
    try {
      if (batched_) committer.thread = std::thread([this] { Committer(); });
    } catch (const std::system_error&) {
      // Committed by the reporting thread itself.
    }
    committerRuns_ = committer.thread.joinable();
    Report(start, many);

    if (many || o_.ShardCount > 1) Summary(start);
    if (failed_ > 0) return kExitFailed;
    if (held_ > 0) return kExitMissing;
    return kExitSuccess;
  }

 private:
  // The name of record i.
  std::string NameOf(int64_t i) const {
    if (toStdout_) return "-";
    return pattern_.Expand(records_.Record(static_cast<size_t>(i)), i + 1,
                           static_cast<int64_t>(records_.Size()));
  }

  // Checks the output names of every record (also those of other shards, so that every
  // shard refuses the same merge) before anything is written.
  bool Name() {
    const int64_t count = static_cast<int64_t>(records_.Size());
    const bool many = count > 1;
    // Without -o, the letters go next to the template, named after it as it is written
    // (braces in it are no fields).
    std::string output = o_.Output;
    if (output.empty()) output = WithExtension(o_.TemplateFile, many ? "-{n}.pdf" : ".pdf");
    toStdout_ = output == "-";
    if (toStdout_ && many) {
      Usage("-o -: standard output takes one letter; use --combine for " + std::to_string(count) +
            " records");
      return false;
    }
    try {
      pattern_ = !o_.Output.empty() ? TOutputPattern(output)
                 : many ? TOutputPattern::Numbered(WithExtension(o_.TemplateFile, "-"), ".pdf")
                        : TOutputPattern::Literal(output);
    } catch (const EDataError& e) {
      Usage(e.what());
      return false;
    }
    if (many && !pattern_.HasFields()) {
      Usage("-o " + output + ": " + std::to_string(count) +
            " records need {n} or {KEY} in the name, or --combine");
      return false;
    }
    for (const std::string& key : pattern_.Keys()) {
      bool found = false;
      for (size_t i = 0; !found && i < records_.Size(); ++i)
        found = RecordValue(records_.Record(i), key) != nullptr;
      if (!found) {
        Usage("-o " + output + ": no record has a value named \"" + key + "\"");
        return false;
      }
    }
    if (!many) return true;
    // Two records of one name: found among the hashes of the names, which are far
    // smaller than the names, and confirmed on the names themselves.
    std::vector<std::pair<size_t, int64_t>> hashes;
    hashes.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) hashes.emplace_back(std::hash<std::string>()(NameOf(i)), i);
    std::sort(hashes.begin(), hashes.end());
    int64_t firstSame = -1, secondSame = -1;  // the earliest record to repeat a name
    for (size_t a = 0; a < hashes.size();) {
      size_t b = a + 1;
      while (b < hashes.size() && hashes[b].first == hashes[a].first) ++b;
      for (size_t x = a; x + 1 < b; ++x) {
        const std::string name = NameOf(hashes[x].second);
        for (size_t y = x + 1; y < b; ++y) {
          if (secondSame >= 0 && hashes[y].second >= secondSame) break;
          if (NameOf(hashes[y].second) == name) {
            firstSame = hashes[x].second;
            secondSame = hashes[y].second;
            break;
          }
        }
      }
      a = b;
    }
    if (secondSame >= 0) {
      Usage("-o " + output + ": records " + std::to_string(firstSame + 1) + " and " +
            std::to_string(secondSame + 1) + " both give the name " + NameOf(secondSame));
      return false;
    }
    return true;
  }

  void Usage(const std::string& message) {
    *env_.Err << "quillet: " << message << "; see 'quillet --help'\n";
  }

  void Worker() {
    for (;;) {
      size_t k = next_.fetch_add(1);
      if (k >= mine_.size()) return;
      {
        // Each letter made ahead holds an open file until its batch is committed.
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return k < fed_ + kAhead || stop_; });
        if (stop_) return;
      }
      Work(k);
    }
  }

  // Makes letter k of this shard and writes it; its outcome waits for the report.
  void Work(size_t k) {
    const int64_t i = mine_[k];
    const TRecord record = records_.Record(static_cast<size_t>(i));
    TLetter letter = MakeLetter(s_, record, true);
    letter.Line = record.Line;
    letter.Name = NameOf(i);
    if (letter.Error.empty() && !letter.Held && !toStdout_) {
      try {
        if (batched_)
          letter.File = WriteOutputFileClosed(letter.Name, letter.Pdf);
        else
          WriteOutputFile(letter.Name, letter.Pdf);
      } catch (const std::exception& e) {
        letter.Error = e.what();
      }
      letter.Pdf = std::string();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    results_[k] = std::move(letter);
    ready_.notify_one();
  }

  void Report(std::chrono::steady_clock::time_point start, bool many) {
    using namespace std::chrono;
    std::ostream& report = toStdout_ ? *env_.Err : *env_.Out;
    bool progressShown = false;
    steady_clock::time_point shown{};
    for (size_t k = 0; k < mine_.size(); ++k) {
      // A progress line at most five times a second, once the merge has taken a second.
      auto progress = [&] {
        const auto now = steady_clock::now();
        if (!env_.ErrIsTerminal || now - start < seconds(1) || now - shown < milliseconds(200))
          return;
        Progress(k, start);
        shown = now;
        progressShown = true;
      };
      progress();
      TLetter letter = Take(k, progress);

      const int64_t i = mine_[k];
      const std::string& name = letter.Name;
      const std::string where = toStdout_ ? "standard output" : name;
      const std::string label = many ? " (" + RecordLabel(letter.Line, i + 1) + ")" : "";
      // A message goes on a line of its own, the progress line is drawn again after it.
      const bool message =
          !letter.Error.empty() || letter.Held || (!o_.Quiet && (!many || !letter.Misses.empty()));
      if (progressShown && message) {
        *env_.Err << "\r\x1b[K";
        progressShown = false;
        shown = {};
      }
      if (!letter.Error.empty()) {
        ++failed_;
        *env_.Err << "quillet: " << where << label << ": " << letter.Error << '\n';
        continue;
      }
      if (!letter.Misses.empty()) ++missing_;
      if (!o_.Quiet) {
        if (many) {
          if (!letter.Misses.empty() || !letter.Pictures.empty()) {
            report << where << label << ":\n";
            if (!letter.Misses.empty()) ReportMisses(report, letter.Misses);
            ReportPictures(report, letter.Pictures);
          }
        } else {
          ReportMisses(report, letter.Misses);
          ReportPictures(report, letter.Pictures);
        }
      }
      if (letter.Held) {
        ++held_;
        *env_.Err << "quillet: " << where << label
                  << ": not written, values are empty or missing (--strict)\n";
        continue;
      }
      ++written_;
      if (toStdout_) {
        env_.Out->write(letter.Pdf.data(), static_cast<std::streamsize>(letter.Pdf.size()));
        env_.Out->flush();
        if (!*env_.Out) {
          --written_;
          ++failed_;
          *env_.Err << "quillet: standard output: could not write the PDF\n";
        }
      }
    }
    if (progressShown) *env_.Err << "\r\x1b[K";
  }

  // Letter k, made, and its file committed (or failed). The files go into the open batch
  // in record order as the letters are made, and wait there for the committer.
  template <class TProgress>
  TLetter Take(size_t k, TProgress&& progress) {
    using namespace std::chrono;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      Feed();
      if (k < (batched_ ? committedUpTo_ : fed_)) break;
      if (inline_ && fed_ < mine_.size() && !results_[fed_] && Room()) {
        lock.unlock();
        Work(fed_);
        lock.lock();
        continue;
      }
      if (batched_ && !committerRuns_ && fed_ > committedUpTo_) {
        CommitOpen(lock);
        continue;
      }
      if (ready_.wait_for(lock, milliseconds(200)) == std::cv_status::timeout) progress();
    }
    TLetter letter = std::move(fedLetters_.front());
    fedLetters_.pop_front();
    ++reported_;
    return letter;
  }

  // Another letter may join those waiting for their batch. Under mutex_.
  bool Room() const { return !batched_ || fed_ < committedUpTo_ + kPending; }

  // Moves the letters made, in order, from results_ into the open batch. Under mutex_.
  void Feed() {
    const size_t before = fed_;
    while (fed_ < mine_.size() && results_[fed_] && Room()) {
      fedLetters_.push_back(std::move(*results_[fed_]));
      results_[fed_].reset();
      ++fed_;
      if (TLetter& last = fedLetters_.back(); last.File) {
        if (open_.Empty()) openSince_ = std::chrono::steady_clock::now();
        open_.Add(std::move(last.File));
        last.InBatch = true;
      }
    }
    if (fed_ == before) return;
    room_.notify_all();
    if (Due()) due_.notify_one();
  }

  // The open batch is to be committed now. Under mutex_.
  bool Due() const {
    return fed_ > committedUpTo_ &&
           (open_.Empty() || open_.Size() >= kBatchFiles || fed_ == mine_.size() || !Room() ||
            std::chrono::steady_clock::now() >= openSince_ + kBatchTime);
  }

  void Committer() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (Due()) {
        CommitOpen(lock);
        continue;
      }
      if (stop_) return;
      if (fed_ > committedUpTo_)
        due_.wait_until(lock, openSince_ + kBatchTime);
      else
        due_.wait(lock);
    }
  }

  // Commits the open batch and gives its letters their outcome. Called with `lock` on
  // mutex_, which is let go while the files are flushed.
  void CommitOpen(std::unique_lock<std::mutex>& lock) {
    TSafeFileBatch batch(kBatchFlush);
    std::swap(batch, open_);
    const size_t from = committedUpTo_, to = fed_;
    lock.unlock();
    std::vector<TSafeFileBatch::TOutcome> outcomes;
    std::string failure;
    try {
      outcomes = batch.Commit();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    lock.lock();
    size_t o = 0;
    for (size_t j = from; j < to; ++j) {
      TLetter& letter = fedLetters_[j - reported_];
      if (!letter.InBatch) continue;
      const std::string& error = o < outcomes.size() ? outcomes[o++].Error : failure;
      if (!error.empty()) letter.Error = CouldNotWrite(letter.Name, error);
    }
    committedUpTo_ = to;
    ready_.notify_all();
  }

  void Progress(size_t done, std::chrono::steady_clock::time_point start) {
    ShowProgress(*env_.Err, done, mine_.size(), start);
  }

  void Summary(std::chrono::steady_clock::time_point start) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[200];
    std::snprintf(line, sizeof line,
                  "quillet: %lld letters written, %lld failed, %lld with missing values, %.2f s\n",
                  static_cast<long long>(written_), static_cast<long long>(failed_),
                  static_cast<long long>(missing_), seconds);
    *env_.Err << line;
  }

  const TQuilletOptions& o_;
  const TRunEnvironment& env_;
  const TLetterSettings& s_;
  const TRecordSet& records_;
  std::vector<int64_t> mine_;  // the record indexes of this shard
  TOutputPattern pattern_ = TOutputPattern::Literal("");
  bool toStdout_ = false;
  bool inline_ = false;         // letters made by the reporting thread itself
  bool batched_ = false;        // files committed in batches
  bool committerRuns_ = false;  // on a thread of its own
  // A batch is committed when it holds this many files or has waited this long; at most
  // kPending letters wait for theirs, and the workers run at most kAhead letters ahead of
  // those: each holds an open file.
  static constexpr size_t kBatchFiles = 64;
  static constexpr std::chrono::milliseconds kBatchTime{30};
  static constexpr size_t kPending = 4 * kBatchFiles;
  static constexpr size_t kAhead = 2 * kBatchFiles;
  // Each file flushed: a flush of the whole file system waits for every other writer.
  static constexpr TBatchFlush kBatchFlush = TBatchFlush::bfEachFile;
  // Under mutex_: the letters fed, from the first not reported (reported_) to fed_, those
  // before committedUpTo_ with their outcome.
  TSafeFileBatch open_{kBatchFlush};
  std::chrono::steady_clock::time_point openSince_;
  std::deque<TLetter> fedLetters_;
  size_t reported_ = 0, committedUpTo_ = 0, fed_ = 0;
  bool stop_ = false;             // the report is over
  std::condition_variable room_;  // for the workers: fed_ has moved
  std::condition_variable due_;   // for the committer
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::optional<TLetter>> results_;
  int64_t written_ = 0, failed_ = 0, missing_ = 0, held_ = 0;
};

// --combine: every letter one after the other in one document, an outline entry each.
int RunCombined(const TQuilletOptions& o, const TRunEnvironment& env, TLetterSettings s,
                const TRecordSet& records) {
  const auto start = std::chrono::steady_clock::now();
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
      file = std::make_unique<TOutputFile>(o.Output);
      out = file.get();
    }
    auto doc = NewDocument(s, true);
    doc->SetCompactFlushedPages(true);
    if (!s.Seed.empty()) {
      std::string seed = s.Seed;
      for (size_t i = 0; i < records.Size(); ++i) AppendSeed(seed, records.Record(i));
      doc->SetFileIDSeed(std::move(seed));
    }
    auto shown = std::chrono::steady_clock::time_point{};
    bool progressShown = false;
    for (size_t i = 0; i < records.Size(); ++i) {
      const auto now = std::chrono::steady_clock::now();
      if (env.ErrIsTerminal && now - start > std::chrono::seconds(1) &&
          now - shown > std::chrono::milliseconds(200)) {
        ShowProgress(*env.Err, i, records.Size(), start);
        shown = now;
        progressShown = true;
      }
      const TRecord record = records.Record(i);
      const size_t firstPage = i == 0 ? 0 : doc->RawPages().size();
      FillValues(*doc, record);
      try {
        if (i == 0)
          doc->GeneratePDF();
        else
          doc->AppendLetter();
      } catch (const std::exception& e) {
        throw Exception(RecordLabel(record.Line, static_cast<int64_t>(i) + 1) + ": " + e.what());
      }
      if (i == 0) {
        SetInfo(*doc, s);
        doc->SaveToStreamDirectBegin(out, s.Date ? *s.Date : 0);
      }
      if (!doc->replacementserror.empty() || !doc->picturesskipped.empty()) {
        if (!doc->replacementserror.empty()) ++missing;
        if (!o.Quiet) {
          if (progressShown) *env.Err << "\r\x1b[K";
          progressShown = false;
          shown = {};
          report << o.Output << " (" << RecordLabel(record.Line, static_cast<int64_t>(i) + 1)
                 << "):\n";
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
    }
    if (progressShown) *env.Err << "\r\x1b[K";
    if (o.Strict && missing > 0) {
      *env.Err << "quillet: " << o.Output
               << ": not written, values are empty or missing (--strict)\n";
      return kExitMissing;
    }
    doc->SaveToStreamDirectEnd();
    doc->FreeTemplateState();
    if (file) file->Commit();
    if (toStdout) {
      env.Out->write(memory.Memory(), static_cast<std::streamsize>(memory.DataString().size()));
      env.Out->flush();
      if (!*env.Out) throw Exception("could not write the PDF to standard output");
    }
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << o.Output << ": " << e.what() << '\n';
    return kExitFailed;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char line[200];
  std::snprintf(
      line, sizeof line,
      "quillet: %zu letters written into %s, 0 failed, %lld with missing values, %.2f s\n",
      records.Size(), toStdout ? "standard output" : o.Output.c_str(),
      static_cast<long long>(missing), seconds);
  *env.Err << line;
  return kExitSuccess;
}

// --check: every placeholder once, then what each record lacks.
int RunCheck(const TQuilletOptions& o, const TRunEnvironment& env, const TLetterSettings& s,
             const TRecordSet& records, bool haveValues) {
  TLetter bare = MakeLetter(s, TRecord{}, false);
  if (!bare.Error.empty()) {
    *env.Err << "quillet: " << o.TemplateFile << ": " << bare.Error << '\n';
    return kExitFailed;
  }
  for (const std::string& key : Distinct(bare.Misses)) *env.Out << key << '\n';
  if (!haveValues) return kExitSuccess;
  bool lacking = false;
  int status = kExitSuccess;
  for (size_t i = o.ShardIndex; i < records.Size(); i += o.ShardCount) {
    const TRecord record = records.Record(i);
    TLetter letter = MakeLetter(s, record, false);
    const std::string label = RecordLabel(record.Line, static_cast<int64_t>(i) + 1);
    if (!letter.Error.empty()) {
      *env.Err << "quillet: " << o.TemplateFile << " (" << label << "): " << letter.Error << '\n';
      status = kExitFailed;
      continue;
    }
    std::vector<std::string> keys = Distinct(letter.Misses);
    if (keys.empty()) continue;
    lacking = true;
    *env.Out << label << " lacks:";
    for (size_t k = 0; k < keys.size(); ++k) *env.Out << (k ? ", " : " ") << keys[k];
    *env.Out << '\n';
  }
  if (status != kExitSuccess) return status;
  return lacking ? kExitMissing : kExitSuccess;
}

}  // namespace

int RunConversion(const TQuilletOptions& o, const TRunEnvironment& env) {
  TLetterSettings s;
  s.Options = &o;
  // The date of reproducible output: --date, else SOURCE_DATE_EPOCH.
  s.Date = o.Date;
  if (!s.Date && env.SourceDateEpoch) {
    s.Date = ParseSourceDateEpoch(*env.SourceDateEpoch);
    if (!s.Date) {
      *env.Err << "quillet: SOURCE_DATE_EPOCH: '" << *env.SourceDateEpoch
               << "' is not a count of seconds since 1970\n";
      return kExitUsage;
    }
  }
  try {
    if (o.Encrypt) {
      s.UserPassword = ReadPassword(o.UserPassword, o.UserPasswordFile, env);
      s.OwnerPassword = ReadPassword(o.OwnerPassword, o.OwnerPasswordFile, env);
      if (s.OwnerPassword.empty()) {
        *env.Err << "quillet: the owner password is empty; see 'quillet --help'\n";
        return kExitUsage;
      }
    }
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << e.what() << '\n';
    return kExitFailed;
  }

  // The records, with the --set values over each.
  TRecordSet data;
  const bool haveData = !o.DataFile.empty();
  if (haveData) {
    try {
      std::string text = ReadInput(o.DataFile, env);
      const std::string name = o.DataFile == "-" ? "standard input" : o.DataFile;
      data = o.DataFormat == TDataFormat::dfJson ? ReadJsonRecords(text, name)
                                                 : ReadCsvRecords(text, name);
    } catch (const std::exception& e) {
      *env.Err << "quillet: " << e.what() << '\n';
      return kExitFailed;
    }
  } else {
    data.Add(TRecord());
  }
  data.SetExtra(o.Sets);

  // The template, loaded and parsed once for every letter.
  TKXTreePtr tree;
  std::map<std::string, TKXPicture> pictures;
  try {
    TKXPDFDocument loader(false, 0, false);
    loader.LoadFromODT(o.TemplateFile);
    tree = std::move(loader.top);
    pictures = std::move(loader.pictures);
    if (s.Date) {
      // What the file is made from: the template, the settings and the date; each letter
      // adds its values.
      std::ostringstream seed;
      seed.precision(17);
      seed << "quillet\n"
           << ReadFileBytes(o.TemplateFile) << '\0' << o.Font << '\0' << o.FontSize << '\0'
           << o.Paper << '\0' << o.PdfVersion << '\0' << o.PdfA << '\0'
           << static_cast<int>(o.EmbedFonts) << '\0' << o.Encrypt << '\0' << o.KeyLength << '\0'
           << o.Title << '\0' << o.Author << '\0' << o.Subject << '\0' << o.Keywords << '\0'
           << *s.Date << '\0';
      s.Seed = seed.str();
    }
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << o.TemplateFile << ": " << e.what() << '\n';
    return kExitFailed;
  }
  s.Tree = tree.get();
  s.Pictures = &pictures;

  if (o.Mode == TRunMode::rmCheck) return RunCheck(o, env, s, data, haveData || !o.Sets.empty());
  if (data.Empty()) {
    *env.Err << "quillet: " << o.DataFile << ": no records\n";
    return kExitSuccess;
  }
  if (o.Combine) return RunCombined(o, env, s, data);
  TMergeRun run(o, env, s, data);
  return run.Run();
}

}  // namespace quillet
