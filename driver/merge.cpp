#include "driver/merge.h"

#include <fcntl.h>
#include <nettle/md5.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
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
#include "template/styled/styledlayout.h"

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

std::optional<std::string> TOutputPattern::FixedDirectory() const {
  std::string prefix;
  bool field = false;
  for (const TPart& p : parts_) {
    if (p.field) {
      field = true;
    } else if (!field) {
      prefix += p.text;
    } else if (p.text.find('/') != std::string::npos) {
      return std::nullopt;
    }
  }
  const size_t slash = prefix.rfind('/');
  return slash == std::string::npos ? std::string() : prefix.substr(0, slash + 1);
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
  // The template read for the styled layout; none: the fixed flow lays letters out.
  const TStyledTemplate* Styled = nullptr;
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
  int64_t Index = 0;                      // of the record in the file
  std::string Name;                       // of its file
  std::unique_ptr<TSafeFileStream> File;  // written and closed, waiting for its batch
  bool InBatch = false;                   // File handed to a batch
};

// Letters whose files are written but not yet in place, put there in batches on a thread
// of its own, so that the waits for the disk overlap each other and the making of the
// next letters. Letters come in record order and are reported in it, each once its file
// is in place or has failed.
class TCommitQueue {
 public:
  // `committers` threads put batches in place side by side: the disk takes several
  // flushes at once faster than one after the other.
  TCommitQueue(std::function<void(TLetter&&)> report, int32_t committers)
      : report_(std::move(report)) {
    try {
      for (int32_t t = 0; t < committers; ++t) threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      // Fewer, or none: then committed on the reporting thread.
    }
  }
  ~TCommitQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    due_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  TCommitQueue(const TCommitQueue&) = delete;
  TCommitQueue& operator=(const TCommitQueue&) = delete;

  // The next letter in record order; reports the letters whose batches are done.
  void Add(TLetter letter) {
    const auto now = std::chrono::steady_clock::now();
    if (!open_) {
      open_ = std::make_unique<TGroup>();
      openSince_ = now;
    }
    if (letter.File) {
      open_->Files.Add(std::move(letter.File));
      letter.InBatch = true;
    }
    open_->Letters.push_back(std::move(letter));
    if (open_->Files.Size() >= kBatchFiles || now - openSince_ >= kBatchTime) Dispatch();
    Drain(false);
  }

  // Every letter added put in place and reported.
  void Finish() {
    Dispatch();
    Drain(true);
  }

 private:
  // Each file is flushed on its own, which costs only its own data: a flush of the whole
  // file system would also wait for whatever else is left to write there (a directory
  // just emptied, another program's output), and every letter after its batch with it.
  struct TGroup {
    std::vector<TLetter> Letters;
    TSafeFileBatch Files{TBatchFlush::bfEachFile};
    bool Done = false;
  };

  void Dispatch() {
    if (!open_) return;
    TGroup* group = open_.get();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      groups_.push_back(std::move(open_));
      if (!threads_.empty()) todo_.push_back(group);
    }
    if (!threads_.empty())
      due_.notify_one();
    else
      Commit(*group);
  }

  // Reports the done groups at the front; with `all`, or while too many files wait, waits
  // for the next one.
  void Drain(bool all) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!groups_.empty()) {
      if (!groups_.front()->Done) {
        if (!all && groups_.size() <= kWaiting) return;
        done_.wait(lock, [&] { return groups_.front()->Done; });
      }
      std::unique_ptr<TGroup> group = std::move(groups_.front());
      groups_.pop_front();
      lock.unlock();
      for (TLetter& letter : group->Letters) report_(std::move(letter));
      lock.lock();
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      due_.wait(lock, [&] { return stop_ || !todo_.empty(); });
      if (todo_.empty()) return;
      TGroup* group = todo_.front();
      todo_.pop_front();
      lock.unlock();
      Commit(*group);
      lock.lock();
    }
  }

  // Puts the group's files in place and gives its letters their outcome.
  void Commit(TGroup& group) {
    std::vector<TSafeFileBatch::TOutcome> outcomes;
    std::string failure;
    try {
      outcomes = group.Files.Commit();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    size_t o = 0;
    for (TLetter& letter : group.Letters) {
      if (!letter.InBatch) continue;
      const std::string& error = o < outcomes.size() ? outcomes[o++].Error : failure;
      if (!error.empty()) letter.Error = CouldNotWrite(letter.Name, error);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      group.Done = true;
    }
    done_.notify_all();
  }

  // A batch goes when it holds this many files or its first letter has waited this long;
  // at most kWaiting batches wait (or are being committed), as each file waiting holds
  // disk space and a slot.
  static constexpr size_t kBatchFiles = 64;
  static constexpr std::chrono::milliseconds kBatchTime{30};
  static constexpr size_t kWaiting = 8;

  std::function<void(TLetter&&)> report_;
  std::unique_ptr<TGroup> open_;  // on the reporting thread
  std::chrono::steady_clock::time_point openSince_;
  std::mutex mutex_;
  std::condition_variable due_, done_;
  std::deque<std::unique_ptr<TGroup>> groups_;  // dispatched, in order
  std::deque<TGroup*> todo_;                    // of those, not yet taken by the committer
  bool stop_ = false;
  std::vector<std::thread> threads_;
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
  if (o.CompressLevel != 0) doc->SetCompressionLevel(o.CompressLevel);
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

// The styled layout of the document's values, on pages after those it has; the first
// letter starts the document afresh, so that the file identifier takes its seed.
TStyledResult LayOutStyled(TKXPDFDocument& doc, const TLetterSettings& s, bool first) {
  if (first) {
    doc.SetScreenLogPixels(72);
    doc.NewDoc();
  }
  TStyledSettings settings;
  settings.Values = &doc.replacements;
  settings.Date = s.Date;
  settings.Outline = s.Options->Outline;
  return s.Styled->AppendLetter(doc, settings);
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
    if (s.Styled) {
      TStyledResult styled = LayOutStyled(*doc, s, true);
      letter.Misses = std::move(styled.Misses);
      letter.Pictures = std::move(styled.Pictures);
    } else {
      doc->GeneratePDF();
      letter.Misses = doc->replacementserror;
      letter.Pictures = doc->picturesskipped;
    }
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

// ---- the data ------------------------------------------------------------------------

// A file descriptor of the caller's, read from where it is.
class TDescriptorStream : public TStream {
 public:
  TDescriptorStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  size_t Read(void* buffer, size_t count) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, count);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) throw Exception(name_ + ": " + std::strerror(errno));
    }
  }
  size_t Write(const void*, size_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    return ::lseek(fd_, offset, whence);
  }

 private:
  int fd_;
  std::string name_;
};

// The records of a run, read one at a time as often as the run needs them, so that a
// merge holds only the records it is working on: the data file from its start each
// time (standard input, which can be read only once, saved to an unnamed temporary
// file first), or without --data the one record of the --set values. Every record has
// the --set values after its own, so that they win.
class TData {
 public:
  // Raises when standard input cannot be saved.
  TData(const TQuilletOptions& o, const TRunEnvironment& env)
      : file_(o.DataFile), json_(o.DataFormat == TDataFormat::dfJson), extra_(o.Sets) {
    if (file_.empty()) return;
    name_ = file_ == "-" ? "standard input" : file_;
    if (file_ == "-") Save(*env.In);
  }
  ~TData() {
    if (saved_ >= 0) ::close(saved_);
  }
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  // The name of the data in messages.
  const std::string& Name() const { return name_; }

  // Hands every record, in order, to `sink` until it stops the reading. Raises EDataError
  // for bad data and the stream's error for a file that cannot be read.
  void Read(const TRecordSink& sink) const {
    const TRecordSink withExtra = [&](TRecord&& record) {
      for (const auto& kv : extra_) record.Values.push_back(kv);
      return sink(std::move(record));
    };
    if (file_.empty()) {
      withExtra(TRecord());
    } else if (saved_ >= 0) {
      if (::lseek(saved_, 0, SEEK_SET) != 0) throw Exception(name_ + ": " + std::strerror(errno));
      TDescriptorStream in(saved_, name_);
      Parse(in, withExtra);
    } else {
      TFileStream in(file_, TFileStream::Mode::fmOpenRead);
      Parse(in, withExtra);
    }
  }

 private:
  void Parse(TStream& in, const TRecordSink& sink) const {
    if (json_)
      StreamJsonRecords(in, name_, sink);
    else
      StreamCsvRecords(in, name_, sink);
  }

  void Save(std::istream& in) {
    const char* dir = std::getenv("TMPDIR");
    const std::string folder = dir && *dir ? dir : "/tmp";
    saved_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (saved_ < 0) {
      // A file system without unnamed files: a named one, removed at once.
      std::string path = folder + "/quillet-data-XXXXXX";
      saved_ = ::mkostemp(path.data(), O_CLOEXEC);
      if (saved_ >= 0) ::unlink(path.c_str());
    }
    if (saved_ < 0)
      throw Exception(name_ + ": cannot keep a copy in " + folder + ": " + std::strerror(errno));
    char buffer[65536];
    while (in) {
      in.read(buffer, sizeof buffer);
      const auto n = static_cast<size_t>(in.gcount());
      for (size_t done = 0; done < n;) {
        const ssize_t w = ::write(saved_, buffer + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
          throw Exception(name_ + ": cannot keep a copy in " + folder + ": " +
                          std::strerror(w < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(w);
      }
    }
  }

  std::string file_;  // empty: no data; "-": standard input
  std::string name_;
  bool json_ = false;
  std::vector<std::pair<std::string, std::string>> extra_;
  int saved_ = -1;  // the copy of standard input
};

// What changed a data file between two readings of a run gives.
std::string ChangedMessage(const TData& data) {
  return data.Name() + ": the file changed while it was read";
}

// ---- the merge -----------------------------------------------------------------------

// The letters of one run, made on `jobs` threads and reported in record order on the
// calling thread as they are done. The records come from a reader thread through a
// short queue and the letters wait for their report in a window of a few per thread, so
// that memory does not grow with the number of records.
class TMergeRun {
 public:
  TMergeRun(const TQuilletOptions& o, const TRunEnvironment& env, const TLetterSettings& s,
            const TData& data, int64_t count)
      : o_(o), env_(env), s_(s), data_(data), count_(count) {}

  int Run() {
    start_ = std::chrono::steady_clock::now();
    many_ = count_ > 1;
    try {
      if (!Name()) return kExitUsage;
    } catch (const std::exception& e) {
      *env_.Err << "quillet: " << e.what() << '\n';
      return kExitFailed;
    }
    // The records of this shard: those whose number minus one modulo N is K.
    total_ = count_ > o_.ShardIndex ? (count_ - 1 - o_.ShardIndex) / o_.ShardCount + 1 : 0;
    if (total_ == 0) {
      *env_.Err << "quillet: no records to convert\n";
      return kExitSuccess;
    }
    int32_t jobs = o_.Jobs > 0 ? o_.Jobs : std::max(1, env_.Processors);
    jobs = static_cast<int32_t>(std::min<int64_t>(jobs, total_ - 1));
    // Many files: put in place in batches on committer threads. Files with new names wait
    // for theirs open, so the process may want more descriptors.
    if (many_ && !toStdout_) {
      RaiseOpenFileLimit();
      // Most names of a merge are new: listed once, they are not looked up one by one.
      if (const std::optional<std::string> dir = pattern_.FixedDirectory())
        listing_ = std::make_unique<TDirectoryListing>(*dir, kListedNames);
    }
    // Committers mostly wait for the disk, which serves several files' flushes together:
    // one for every two threads making letters, up to eight.
    if (many_ && !toStdout_)
      commits_ = std::make_unique<TCommitQueue>([this](TLetter&& l) { Report(std::move(l)); },
                                                std::clamp(jobs / 2, 1, 8));
    try {
      if (jobs > 1)
        RunThreads(jobs);
      else
        RunInline();
    } catch (const std::exception& e) {
      readError_ = e.what();
    }
    // The letters made are whole: their files go in place whatever stopped the run.
    if (commits_) commits_->Finish();
    if (progressShown_) *env_.Err << "\r\x1b[K";
    if (readError_.empty() && changed_) readError_ = ChangedMessage(data_);
    if (!readError_.empty()) {
      ++failed_;
      *env_.Err << "quillet: " << readError_ << '\n';
    }

    if (many_ || o_.ShardCount > 1) Summary();
    if (failed_ > 0) return kExitFailed;
    if (held_ > 0) return kExitMissing;
    return kExitSuccess;
  }

 private:
  struct TItem {
    int64_t index = 0;  // of the record in the file
    TRecord record;
  };

  bool Mine(int64_t index) const { return index % o_.ShardCount == o_.ShardIndex; }

  // The name of record i.
  std::string NameOf(const TRecord& record, int64_t i) const {
    if (toStdout_) return "-";
    return pattern_.Expand(record, i + 1, count_);
  }

  // Checks the output names of every record (also those of other shards, so that every
  // shard refuses the same merge) before anything is written.
  bool Name() {
    // Without -o, the letters go next to the template, named after it as it is written
    // (braces in it are no fields).
    std::string output = o_.Output;
    if (output.empty()) output = WithExtension(o_.TemplateFile, many_ ? "-{n}.pdf" : ".pdf");
    toStdout_ = output == "-";
    if (toStdout_ && many_) {
      Usage("-o -: standard output takes one letter; use --combine for " + std::to_string(count_) +
            " records");
      return false;
    }
    try {
      pattern_ = !o_.Output.empty() ? TOutputPattern(output)
                 : many_ ? TOutputPattern::Numbered(WithExtension(o_.TemplateFile, "-"), ".pdf")
                         : TOutputPattern::Literal(output);
    } catch (const EDataError& e) {
      Usage(e.what());
      return false;
    }
    if (many_ && !pattern_.HasFields()) {
      Usage("-o " + output + ": " + std::to_string(count_) +
            " records need {n} or {KEY} in the name, or --combine");
      return false;
    }
    // Names made of {n} and text alone differ from record to record: their numbers
    // differ and have the same width.
    const std::vector<std::string> keys = pattern_.Keys();
    if (keys.empty()) return true;
    // One reading for the keys and the hashes of the names, which are far smaller than
    // the names; a second one only to confirm a repeated hash on the names themselves.
    std::vector<bool> found(keys.size(), false);
    std::vector<uint64_t> hashes;
    if (many_) hashes.reserve(static_cast<size_t>(count_));
    int64_t i = 0;
    data_.Read([&](TRecord&& record) {
      if (i >= count_) return false;
      for (size_t k = 0; k < keys.size(); ++k)
        if (!found[k]) found[k] = RecordValue(record, keys[k]) != nullptr;
      if (many_) hashes.push_back(std::hash<std::string>()(pattern_.Expand(record, i + 1, count_)));
      ++i;
      return true;
    });
    if (i != count_) throw Exception(ChangedMessage(data_));
    for (size_t k = 0; k < keys.size(); ++k) {
      if (!found[k]) {
        Usage("-o " + output + ": no record has a value named \"" + keys[k] + "\"");
        return false;
      }
    }
    if (!many_) return true;
    std::vector<uint64_t> repeated = hashes;
    std::sort(repeated.begin(), repeated.end());
    size_t kept = 0;
    for (size_t a = 0; a < repeated.size();) {
      size_t b = a + 1;
      while (b < repeated.size() && repeated[b] == repeated[a]) ++b;
      if (b - a > 1) repeated[kept++] = repeated[a];
      a = b;
    }
    repeated.resize(kept);
    repeated.shrink_to_fit();
    if (repeated.empty()) return true;
    // The earliest record to repeat a name, and the first record of that name.
    std::unordered_map<std::string, int64_t> seen;
    int64_t firstSame = -1, secondSame = -1;
    std::string same;
    i = 0;
    data_.Read([&](TRecord&& record) {
      if (i >= count_) return false;
      const int64_t index = i++;
      if (!std::binary_search(repeated.begin(), repeated.end(), hashes[static_cast<size_t>(index)]))
        return true;
      std::string name = pattern_.Expand(record, index + 1, count_);
      auto [it, added] = seen.emplace(name, index);
      if (added) return true;
      firstSame = it->second;
      secondSame = index;
      same = std::move(name);
      return false;
    });
    if (secondSame >= 0) {
      Usage("-o " + output + ": records " + std::to_string(firstSame + 1) + " and " +
            std::to_string(secondSame + 1) + " both give the name " + same);
      return false;
    }
    return true;
  }

  void Usage(const std::string& message) {
    *env_.Err << "quillet: " << message << "; see 'quillet --help'\n";
  }

  // Reads the records of this shard in order, each with its index in the file, to `take`
  // (false stops the reading); notes a file that no longer holds the records counted.
  template <class TTake>
  void ReadMine(TTake&& take) {
    int64_t i = 0;
    data_.Read([&](TRecord&& record) {
      if (i >= count_) {
        changed_ = true;
        return false;
      }
      const int64_t index = i++;
      if (!Mine(index)) return true;
      return take(index, std::move(record));
    });
    if (i != count_) changed_ = true;
  }

  // One thread: each letter made just before it is reported, as the records are read.
  void RunInline() {
    ReadMine([&](int64_t index, TRecord&& record) {
      MaybeProgress();
      Deliver(Make(index, record));
      return true;
    });
  }

  void RunThreads(int32_t jobs) {
    // Room for stalls: a thread that stops for a few milliseconds (the machine busy, a
    // slow rename) must not hold up the others while they wait for its report. A
    // finished letter waiting in the window holds little more than its name.
    window_ = std::max<size_t>(1024, 64 * static_cast<size_t>(jobs));
    capacity_ = 256 + 16 * static_cast<size_t>(jobs);
    results_ = std::vector<std::optional<TLetter>>(window_);
    std::vector<std::thread> threads;
    // Stopped and joined however this ends: a thread still joinable would end the process.
    struct TJoin {
      TMergeRun& run;
      std::vector<std::thread>& threads;
      ~TJoin() {
        {
          std::lock_guard<std::mutex> lock(run.mutex_);
          run.cancelled_ = true;
        }
        run.queueSpace_.notify_all();
        run.queueReady_.notify_all();
        run.space_.notify_all();
        for (std::thread& t : threads)
          if (t.joinable()) t.join();
      }
    } join{*this, threads};
    threads.emplace_back([this] { Produce(); });

    // The first letter alone: once the tree has been laid out, the layout only reads it,
    // and the others can share it on every thread. Should it fail, they all run here.
    TItem item;
    if (!Pop(item)) return;
    TLetter first = Make(item.index, item.record);
    const bool shared = first.Error.empty();
    Deliver(std::move(first));
    size_t workers = 0;
    try {
      for (int32_t t = 0; shared && t < jobs; ++t) {
        threads.emplace_back([this] { Worker(); });
        ++workers;
      }
    } catch (const std::system_error&) {
      // Fewer threads than asked for.
    }
    if (workers == 0) {
      while (Pop(item)) {
        MaybeProgress();
        Deliver(Make(item.index, item.record));
      }
      return;
    }
    for (int64_t k = 1; k < total_; ++k) {
      MaybeProgress();
      std::unique_lock<std::mutex> lock(mutex_);
      std::optional<TLetter>& slot = results_[static_cast<size_t>(k) % window_];
      while (!slot && !(readDone_ && k >= produced_)) {
        ready_.wait_for(lock, std::chrono::milliseconds(200));
        if (!slot) MaybeProgress();
      }
      if (!slot) break;  // the reading ended early
      TLetter letter = std::move(*slot);
      slot.reset();
      released_ = k + 1;
      const bool waiting = spaceWaiters_ > 0;
      lock.unlock();
      if (waiting) space_.notify_all();
      Deliver(std::move(letter));
    }
  }

  // The reader thread: the records of this shard into the queue, in order.
  void Produce() {
    std::string error;
    try {
      ReadMine([&](int64_t index, TRecord&& record) {
        std::unique_lock<std::mutex> lock(mutex_);
        queueSpace_.wait(lock, [&] { return queue_.size() < capacity_ || cancelled_; });
        if (cancelled_) return false;
        queue_.push_back(TItem{index, std::move(record)});
        ++produced_;
        lock.unlock();
        queueReady_.notify_one();
        return true;
      });
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) changed_ = false;  // stopped, not changed
    if (readError_.empty()) readError_ = std::move(error);
    readDone_ = true;
    queueReady_.notify_all();
    ready_.notify_all();
  }

  // The next record of the queue; false once the reader is done and the queue empty.
  bool Pop(TItem& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    queueReady_.wait(lock, [&] { return !queue_.empty() || readDone_ || cancelled_; });
    if (queue_.empty() || cancelled_) return false;
    item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    queueSpace_.notify_one();
    return true;
  }

  void Worker() {
    TItem item;
    while (Pop(item)) {
      const int64_t k = item.index / o_.ShardCount;  // its place in the report
      TLetter letter = Make(item.index, item.record);
      std::unique_lock<std::mutex> lock(mutex_);
      ++spaceWaiters_;
      space_.wait(lock,
                  [&] { return k < released_ + static_cast<int64_t>(window_) || cancelled_; });
      --spaceWaiters_;
      if (cancelled_) return;
      results_[static_cast<size_t>(k) % window_] = std::move(letter);
      lock.unlock();
      ready_.notify_one();
    }
  }

  // Makes the letter of record `index` and writes it; its outcome waits for the report.
  TLetter Make(int64_t index, const TRecord& record) {
    TLetter letter = MakeLetter(s_, record, true);
    letter.Line = record.Line;
    letter.Index = index;
    letter.Name = NameOf(record, index);
    if (letter.Error.empty() && !letter.Held && !toStdout_) {
      try {
        if (commits_)
          letter.File = WriteOutputFileClosed(letter.Name, letter.Pdf, Absent(letter.Name));
        else
          WriteOutputFile(letter.Name, letter.Pdf);
      } catch (const std::exception& e) {
        letter.Error = e.what();
      }
      letter.Pdf = std::string();
    }
    return letter;
  }

  // Whether the directory listing made at the start lacks the file of `name`.
  bool Absent(const std::string& name) const {
    if (!listing_) return false;
    const size_t slash = name.rfind('/');
    return listing_->Absent(slash == std::string::npos ? std::string_view(name)
                                                       : std::string_view(name).substr(slash + 1));
  }

  // A progress line at most five times a second, once the merge has taken a second.
  void MaybeProgress() {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (!env_.ErrIsTerminal || now - start_ < seconds(1) || now - shown_ < milliseconds(200))
      return;
    ShowProgress(*env_.Err, static_cast<size_t>(reported_), static_cast<size_t>(total_), start_);
    shown_ = now;
    progressShown_ = true;
  }

  // The next letter in record order, reported now or once its file is in place.
  void Deliver(TLetter letter) {
    if (commits_)
      commits_->Add(std::move(letter));
    else
      Report(std::move(letter));
  }

  // The outcome of the next letter in record order.
  void Report(TLetter letter) {
    ++reported_;
    std::ostream& report = toStdout_ ? *env_.Err : *env_.Out;
    const std::string& name = letter.Name;
    const std::string where = toStdout_ ? "standard output" : name;
    const std::string label = many_ ? " (" + RecordLabel(letter.Line, letter.Index + 1) + ")" : "";
    // A message goes on a line of its own, the progress line is drawn again after it.
    const bool message =
        !letter.Error.empty() || letter.Held || (!o_.Quiet && (!many_ || !letter.Misses.empty()));
    if (progressShown_ && message) {
      *env_.Err << "\r\x1b[K";
      progressShown_ = false;
      shown_ = {};
    }
    if (!letter.Error.empty()) {
      ++failed_;
      *env_.Err << "quillet: " << where << label << ": " << letter.Error << '\n';
      return;
    }
    if (!letter.Misses.empty()) ++missing_;
    if (!o_.Quiet) {
      if (many_) {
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
      return;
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

  void Summary() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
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
  const TData& data_;
  const int64_t count_;  // records in the file
  int64_t total_ = 0;    // records of this shard
  bool many_ = false;
  TOutputPattern pattern_ = TOutputPattern::Literal("");
  bool toStdout_ = false;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point shown_{};
  bool progressShown_ = false;
  int64_t reported_ = 0;
  int64_t written_ = 0, failed_ = 0, missing_ = 0, held_ = 0;

  // Shared with the reader and the workers, under mutex_.
  std::mutex mutex_;
  std::condition_variable queueReady_, queueSpace_, ready_, space_;
  std::deque<TItem> queue_;
  size_t capacity_ = 0;  // of the queue
  int64_t produced_ = 0;
  bool readDone_ = false;
  bool cancelled_ = false;
  bool changed_ = false;
  std::string readError_;
  std::vector<std::optional<TLetter>> results_;  // letter k at k % window_
  size_t window_ = 1;
  int32_t spaceWaiters_ = 0;  // workers waiting for room in the window
  int64_t released_ = 1;      // letters taken for their report; the window starts after them
  // The output directory as it was at the start, when the names have one (at most this
  // many names are kept, 8 bytes each).
  static constexpr size_t kListedNames = 1 << 20;
  std::unique_ptr<TDirectoryListing> listing_;
  std::unique_ptr<TCommitQueue> commits_;  // many files; declared last, so it goes first
};

// --combine: every letter one after the other in one document, an outline entry each.
int RunCombined(const TQuilletOptions& o, const TRunEnvironment& env, TLetterSettings s,
                const TData& data, int64_t count) {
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
    auto shown = std::chrono::steady_clock::time_point{};
    bool progressShown = false;
    int64_t i = 0;
    data.Read([&](TRecord&& record) {
      if (i >= count) {
        i = count + 1;
        return false;
      }
      const auto now = std::chrono::steady_clock::now();
      if (env.ErrIsTerminal && now - start > std::chrono::seconds(1) &&
          now - shown > std::chrono::milliseconds(200)) {
        ShowProgress(*env.Err, static_cast<size_t>(i), static_cast<size_t>(count), start);
        shown = now;
        progressShown = true;
      }
      const size_t firstPage = i == 0 ? 0 : doc->RawPages().size();
      FillValues(*doc, record);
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
        throw Exception(RecordLabel(record.Line, i + 1) + ": " + e.what());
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
    if (progressShown) *env.Err << "\r\x1b[K";
    if (i != count) throw Exception(ChangedMessage(data));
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
      "quillet: %lld letters written into %s, 0 failed, %lld with missing values, %.2f s\n",
      static_cast<long long>(count), toStdout ? "standard output" : o.Output.c_str(),
      static_cast<long long>(missing), seconds);
  *env.Err << line;
  return kExitSuccess;
}

// --check: every placeholder once, then what each record lacks.
int RunCheck(const TQuilletOptions& o, const TRunEnvironment& env, const TLetterSettings& s,
             const TData& data, int64_t count, bool haveValues) {
  TLetter bare = MakeLetter(s, TRecord{}, false);
  if (!bare.Error.empty()) {
    *env.Err << "quillet: " << o.TemplateFile << ": " << bare.Error << '\n';
    return kExitFailed;
  }
  for (const std::string& key : Distinct(bare.Misses)) *env.Out << key << '\n';
  if (!haveValues) return kExitSuccess;
  bool lacking = false;
  int status = kExitSuccess;
  int64_t i = 0;
  try {
    data.Read([&](TRecord&& record) {
      if (i >= count) {
        i = count + 1;
        return false;
      }
      const int64_t index = i++;
      if (index % o.ShardCount != o.ShardIndex) return true;
      TLetter letter = MakeLetter(s, record, false);
      const std::string label = RecordLabel(record.Line, index + 1);
      if (!letter.Error.empty()) {
        *env.Err << "quillet: " << o.TemplateFile << " (" << label << "): " << letter.Error << '\n';
        status = kExitFailed;
        return true;
      }
      std::vector<std::string> keys = Distinct(letter.Misses);
      if (keys.empty()) return true;
      lacking = true;
      *env.Out << label << " lacks:";
      for (size_t k = 0; k < keys.size(); ++k) *env.Out << (k ? ", " : " ") << keys[k];
      *env.Out << '\n';
      return true;
    });
    if (i != count) throw Exception(ChangedMessage(data));
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << e.what() << '\n';
    return kExitFailed;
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

  // The records, read once here to the end: bad data is reported before anything is
  // made, and the count gives {n} its width. They are read again as the run goes.
  std::optional<TData> data;
  int64_t count = 0;
  try {
    data.emplace(o, env);
    data->Read([&](TRecord&&) {
      ++count;
      return true;
    });
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << e.what() << '\n';
    return kExitFailed;
  }
  const bool haveData = !o.DataFile.empty();

  // The template, loaded and parsed once for every letter.
  TKXTreePtr tree;
  std::map<std::string, TKXPicture> pictures;
  std::shared_ptr<const TStyledTemplate> styled;
  try {
    if (o.Layout == TLayout::lyStyled) {
      styled = LoadStyledTemplate(o.TemplateFile);
    } else {
      TKXPDFDocument loader(false, 0, false);
      loader.LoadFromODT(o.TemplateFile);
      tree = std::move(loader.top);
      pictures = std::move(loader.pictures);
    }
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
           << o.CompressLevel << '\0' << *s.Date << '\0';
      // The styled layout makes other bytes of the same template.
      if (styled) seed << "styled" << '\0' << o.Outline << '\0';
      s.Seed = seed.str();
    }
  } catch (const std::exception& e) {
    *env.Err << "quillet: " << o.TemplateFile << ": " << e.what() << '\n';
    return kExitFailed;
  }
  s.Tree = styled ? styled->Template().Content() : tree.get();
  s.Pictures = styled ? &styled->Template().Pictures() : &pictures;
  s.Styled = styled.get();

  if (o.Mode == TRunMode::rmCheck)
    return RunCheck(o, env, s, *data, count, haveData || !o.Sets.empty());
  if (count == 0) {
    *env.Err << "quillet: " << o.DataFile << ": no records\n";
    return kExitSuccess;
  }
  if (o.Combine) return RunCombined(o, env, s, *data, count);
  TMergeRun run(o, env, s, *data, count);
  return run.Run();
}

}  // namespace quillet
