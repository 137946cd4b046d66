#include "driver/recordsource_private.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <istream>

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace quillet {

namespace {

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

}  // namespace

TData::TData(const TQuilletOptions& o, std::istream& in)
    : file_(o.DataFile), json_(o.DataFormat == TDataFormat::dfJson), extra_(o.Sets) {
  if (file_.empty()) return;
  name_ = file_ == "-" ? "standard input" : file_;
  if (file_ == "-") Save(in);
}

TData::~TData() {
  if (saved_ >= 0) ::close(saved_);
}

void TData::Read(const TRecordSink& sink) const {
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

void TData::Parse(TStream& in, const TRecordSink& sink) const {
  if (json_)
    StreamJsonRecords(in, name_, sink);
  else
    StreamCsvRecords(in, name_, sink);
}

void TData::Save(std::istream& in) {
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

// What changed a data file between two readings of a run gives.
std::string ChangedMessage(const TData& data) {
  return data.Name() + ": the file changed while it was read";
}

}  // namespace quillet
