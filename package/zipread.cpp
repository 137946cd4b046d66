/*
 * Reads ZIP archives through pointers into a mapped file or a caller's buffer. Path and descriptor
 * constructors go through OpenFromHandle, which maps the file and finds where the archive starts;
 * the memory and resource ones go straight to IndexDirectory, which checks the headers and fills
 * the first count_ slots of entries_. Extraction starts with RetrieveFileInfo to settle the sizes,
 * then CheckExtractable and SizesProblem run before data is read, and the CRC is compared last.
 * Entry pointers stay usable only while the archive bytes do, so ReleaseMapping also sets count_
 * to 0.
 */
#include "package/zipread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>

#include "package/zipformat_private.h"
#include "package/zipheaders_private.h"
#include "package/zlibhelpers.h"
#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"

namespace quillet {

namespace {

using zipformat::kDescriptorSignature;
using zipformat::kEndSignature;
using zipformat::kLocalSignature;
// Four signature bytes and the 26 bytes of TFileInfo.
constexpr size_t kLocalHeaderSize = 30;
// The fixed part of the end record, without the archive comment that may follow it.
constexpr size_t kEndRecordSize = 22;
// Signature, CRC, compressed size and full size, four bytes each.
constexpr size_t kDescriptorSize = 16;
constexpr uint16_t kFlagDescriptor = 0x0008;
// All ones in a 32-bit size field means that the real size is kept in a ZIP64 record, so the code
// treats it as not known.
constexpr uint32_t kZip64Size = 0xFFFFFFFF;
// Deflate cannot expand its input by more than about 1032 to 1; a declared size beyond
// that is a lie, and believing it would allocate gigabytes for a few bytes of input.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Added to the ratio so that very short inputs are not refused: 2 compressed bytes may declare up
// to 2 * 1032 + 1024 = 3088.
constexpr uint64_t kDeflateSlack = 1024;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Built byte by byte, so p needs no alignment and the host's byte order does not matter.
uint32_t Get32(const uint8_t* p) {
  // The casts come before the shifts because a byte of 0x80 or more shifted by 24 as an int would
  // reach the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Registered archives, keyed by upper-cased name and type.
std::map<std::pair<std::string, std::string>, std::pair<const uint8_t*, size_t>>& Resources() {
  // Built on the first call, so an archive can be registered from another file's static
  // initializer.
  static std::map<std::pair<std::string, std::string>, std::pair<const uint8_t*, size_t>> m;
  return m;
}

std::string NameOf(const TZipEntry& e) { return Utf16ToUtf8(e.zipName()); }

// True when writing the entry below a directory would stay below it: no absolute
// path, no drive letter and no ".." component.
bool StaysInside(std::u16string_view name) {
  // IndexDirectory has turned every "/" into "\", so only the backslash has to be tested here and
  // below.
  if (!name.empty() && name[0] == u'\\') return false;
  if (name.size() >= 2 && name[1] == u':') return false;
  size_t start = 0;
  // Whole components are compared: "a\..\b" is refused at its second one, while "a..b" passes. The
  // bound includes name.size() so that the last component is seen; after it start is size + 1 and
  // the loop ends.
  while (start <= name.size()) {
    size_t end = name.find(u'\\', start);
    if (end == std::u16string_view::npos) end = name.size();
    if (name.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

// Undoes the separator change made by IndexDirectory, for use in file system calls.
std::string ToLocalPath(std::u16string_view name) {
  std::string s = Utf16ToUtf8(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Sets the file's modification time from a DOS packed date-time (local time). Dates
// that do not exist are left alone.
void SetDosModificationTime(int fd, uint32_t dosTime) {
  std::tm tm{};
  // DOS stores seconds in steps of two: 29 means 58, while 30 and 31 would give 60 and 62 and are
  // refused below.
  tm.tm_sec = static_cast<int>(dosTime & 0x1F) * 2;
  tm.tm_min = static_cast<int>((dosTime >> 5) & 0x3F);
  tm.tm_hour = static_cast<int>((dosTime >> 11) & 0x1F);
  tm.tm_mday = static_cast<int>((dosTime >> 16) & 0x1F);
  // DOS counts months from 1 and tm from 0, so a stored month 0 becomes -1 and is refused below.
  tm.tm_mon = static_cast<int>((dosTime >> 21) & 0x0F) - 1;
  // DOS years count from 1980 and tm years from 1900, hence the 80.
  tm.tm_year = static_cast<int>((dosTime >> 25) & 0x7F) + 80;
  // Lets mktime work out whether daylight saving time applied on that date.
  tm.tm_isdst = -1;
  // Tested before mktime, which would not fail on month -1 or second 60 but carry them over into a
  // neighbouring year or minute.
  if (tm.tm_sec > 59 || tm.tm_min > 59 || tm.tm_hour > 23 || tm.tm_mday < 1 || tm.tm_mon < 0 ||
      tm.tm_mon > 11)
    return;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is; only the second slot, the modification time, is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  ::futimens(fd, times);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Records

TFileInfo TFileInfo::Read(const uint8_t* p) {
  // p points past the signature: 4 bytes into a local header, 6 into a central one, where madeBy
  // comes first. The caller must have checked that 26 bytes are there.
  TFileInfo i;
  i.neededVersion = Get16(p + 0);
  i.flags = Get16(p + 2);
  i.zzipMethod = Get16(p + 4);
  i.zlastMod = Get32(p + 6);
  i.zcrc32 = Get32(p + 10);
  i.zzipSize = Get32(p + 14);
  i.zfullSize = Get32(p + 18);
  i.nameLen = Get16(p + 22);
  i.extraLen = Get16(p + 24);
  return i;
}

void TFileInfo::SetAlgoID(int value) {
  zzipMethod = 0;
  // The mask 0xF87F clears bits 7-10 before the new value goes in. SetAlgoID(5) sets 5 << 7 =
  // 0x0280; only the low four bits of value count, so 17 is stored as 1.
  flags = static_cast<uint16_t>((flags & 0xF87F) | ((value & 15) << 7));
}

bool TFileInfo::SameAs(const TFileInfo& aInfo) const {
  // An empty stored entry also has compressed size 0, so it raises here too. Version, time and
  // name are not part of the comparison.
  if (zzipSize == 0 || aInfo.zzipSize == 0)
    throw EZipReadError("SameAs() with crc+sizes in \"data descriptor\"");
  return zzipMethod == aInfo.zzipMethod && flags == aInfo.flags && zzipSize == aInfo.zzipSize &&
         zfullSize == aInfo.zfullSize && zcrc32 == aInfo.zcrc32;
}

TFileHeader TFileHeader::Read(const uint8_t* p) {
  TFileHeader h;
  // The shared record fills bytes 6 to 31, so the fields after it start at 32. The signature is
  // only copied here; IndexDirectory compares it.
  h.signature = Get32(p + 0);
  h.madeBy = Get16(p + 4);
  h.fileInfo = TFileInfo::Read(p + 6);
  h.commentLen = Get16(p + 32);
  h.firstDiskNo = Get16(p + 34);
  h.intFileAttr = Get16(p + 36);
  h.extFileAttr = Get32(p + 38);
  h.localHeadOff = Get32(p + 42);
  return h;
}

TFileInfo TZipEntry::infoLocal() const {
  // The class in zipread.h sees only forward declarations of the two records and gives its array
  // sizes as plain numbers; this ties those numbers to the real ones.
  static_assert(kInfoSize == TFileInfo::kSize && kHeaderSize == TFileHeader::kSize);
  return TFileInfo::Read(local_);
}

TFileHeader TZipEntry::infoDirectory() const { return TFileHeader::Read(central_); }

void TFileHeader::Init() {
  *this = TFileHeader();
  signature = kSignature;
  madeBy = 20;
  fileInfo.neededVersion = 20;
  // Bit 4 is clear in 0xA0, so a fresh header is not a folder.
  extFileAttr = 0xA0;
}

// ---------------------------------------------------------------------------------------
// Resources

void RegisterZipResource(std::string_view name, std::string_view type, const void* data,
                         size_t size) {
  Resources()[{UpperCaseAscii(name), UpperCaseAscii(type)}] = {static_cast<const uint8_t*>(data),
                                                               size};
}

void UnregisterZipResource(std::string_view name, std::string_view type) {
  // Readers already built are not affected: they hold the pointer to the bytes, not this map
  // entry. An unknown name is ignored.
  Resources().erase({UpperCaseAscii(name), UpperCaseAscii(type)});
}

// ---------------------------------------------------------------------------------------
// Construction

TZipRead::TZipRead(const std::string& aFileName, int64_t ZipStartOffset, int64_t Size) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  file_ = ::open(aFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file_ < 0) {
    // A path that does not exist gets the short message; any other reason, such as missing
    // permission, is reported with the system's text.
    if (errno == ENOENT || errno == ENOTDIR) Fail("Missing File");
    Fail(Format("Cannot read %s: %s", aFileName, std::strerror(errno)));
  }
  // The path goes straight to the mapping: descriptor 0 (stdin closed) is a real file here.
  OpenFromHandle(file_, ZipStartOffset, Size);
}

TZipRead::TZipRead(const std::u16string& aFileName, int64_t ZipStartOffset, int64_t Size)
    : TZipRead(Utf16ToUtf8(aFileName), ZipStartOffset, Size) {}

TZipRead::TZipRead(int aFile, int64_t ZipStartOffset, int64_t Size) {
  // buf_ stays null and count_ 0, so lookups find nothing and RetrieveFileInfo returns false. For
  // other values too the descriptor is not stored in file_, which is why ReleaseMapping never
  // closes the caller's.
  if (aFile == 0) return;
  OpenFromHandle(aFile, ZipStartOffset, Size);
}

// Nothing is scanned for here: BufZip must be the byte from which the archive's own offsets are
// counted.
TZipRead::TZipRead(const uint8_t* BufZip, size_t Size) { IndexDirectory(BufZip, Size); }

TZipRead::TZipRead(uintptr_t /*Instance*/, std::string_view ResName, std::string_view ResType) {
  auto it = Resources().find({UpperCaseAscii(ResName), UpperCaseAscii(ResType)});
  if (it == Resources().end() || it->second.first == nullptr) return;
  IndexDirectory(it->second.first, it->second.second);
}

TZipRead::~TZipRead() { ReleaseMapping(); }

void TZipRead::ReleaseMapping() {
  // The entries point into the mapping, so no index may remain valid once it is closed.
  count_ = 0;
  map_.Close();
  if (file_ >= 0) {
    ::close(file_);
    // Keeps a second call from closing a descriptor number that may by then belong to another
    // file.
    file_ = -1;
  }
}

void TZipRead::Fail(const std::string& message) {
  // Fail is called while a constructor runs, and the destructor does not run for an object whose
  // constructor throws, so the descriptor has to be closed here.
  ReleaseMapping();
  throw EZipReadError(message);
}

void TZipRead::FailFormat(const std::string& what) { Fail("ZIP format: " + what); }

void TZipRead::OpenFromHandle(int aFile, int64_t ZipStartOffset, int64_t Size) {
  // A mapping needs a regular, non-empty file.
  struct stat st;
  if (aFile < 0 || ::fstat(aFile, &st) != 0) Fail("Missing File");
  if (!S_ISREG(st.st_mode)) Fail("Not a file");
  if (st.st_size <= 0) Fail("Empty file");
  if (!map_.Map(aFile, static_cast<size_t>(st.st_size))) Fail("FileMap failed");
  const uint8_t* view = map_.Data();
  int64_t fileSize = static_cast<int64_t>(map_.Size());
  // Size counts from the start of the file, not from ZipStartOffset: with offset 100 and Size 1000
  // the archive must lie in bytes 100 to 999.
  if (Size <= 0 || Size > fileSize) Size = fileSize;

  // The archive starts at its first local header, or at its end record when it is empty.
  int64_t start = -1;
  int64_t from = ZipStartOffset < 0 ? 0 : ZipStartOffset;
  // The whole range is searched for a local header before the end signature is tried, since in an
  // archive with entries the end record comes last and would give a wrong start.
  for (uint32_t sig : {kLocalSignature, kEndSignature}) {
    // Get32 reads four bytes, so the last candidate must leave room for them. With Size 100 and p
    // 90, memchr looks at 6 bytes, 90 to 95, and a hit at 95 reads up to 98.
    for (int64_t p = from; p <= Size - 5; ++p) {
      // Positions p .. Size - 5 are candidates; jump to the next "P" among them.
      const void* hit = std::memchr(view + p, 'P', static_cast<size_t>(Size - 4 - p));
      if (!hit) break;
      // Both signatures begin with "P" in the file. On a mismatch the loop's ++p goes on just
      // behind this hit.
      p = static_cast<const uint8_t*>(hit) - view;
      if (Get32(view + p) == sig) {
        start = p;
        break;
      }
    }
    if (start >= 0) break;
  }
  if (start < 0) Fail("No ZIP header found");
  // The offsets in the records are applied from start, so bytes in front of the archive, such as a
  // program's code, do not shift them.
  IndexDirectory(view + start, static_cast<size_t>(Size - start));
}

void TZipRead::IndexDirectory(const uint8_t* BufZip, size_t Size) {
  buf_ = BufZip;
  size_ = Size;

  // The end record sits before a comment of at most 127 bytes.
  int64_t endPos = -1;
  // Without this test the unsigned subtraction below would wrap for a short buffer; endPos stays
  // -1 and the error is raised after the loop.
  if (Size >= kEndRecordSize) {
    // The first try assumes no comment, and each step back allows one byte more: 128 tries cover
    // lengths 0 to 127.
    int64_t p = static_cast<int64_t>(Size - kEndRecordSize);
    for (int tries = 0; tries < 128; ++tries, --p) {
      if (Get32(buf_ + p) == kEndSignature) {
        endPos = p;
        break;
      }
      // Keeps p from going below the start of a small archive.
      if (p <= 1) break;
    }
  }
  if (endPos < 0)
    FailFormat(Size < kEndRecordSize
                   ? Format("%u bytes are too few for an end of central directory record", Size)
                   : Format("no end of central directory record in the last %u bytes",
                            std::min<size_t>(Size, kEndRecordSize + 127)));

  uint16_t total = Get16(buf_ + endPos + 10);
  readOffset_ = Get32(buf_ + endPos + 16);
  // An offset equal to Size passes: an archive without entries reads nothing there, and otherwise
  // the loop's first check refuses it.
  if (readOffset_ > Size)
    FailFormat(
        Format("central directory offset %u (end record at offset %d) is beyond the "
               "archive's %u bytes",
               readOffset_, endPos, Size));
  firstFileHeader_ = buf_ + readOffset_;
  // One slot for each central header. Directories give theirs up again, so slots may be left over
  // at the end.
  entries_.assign(total, TZipEntry());

  // 64 bits wide, as are the offsets below, so that adding lengths to a 32-bit offset cannot wrap
  // around and pass a bounds check.
  uint64_t cursor = readOffset_;
  for (unsigned i = 0; i < total; ++i) {
    if (cursor + TFileHeader::kSize > Size)
      FailFormat(
          Format("central header %u at offset %u runs past the end of the archive", i, cursor));
    TFileHeader central = TFileHeader::Read(buf_ + cursor);
    if (central.signature != TFileHeader::kSignature)
      FailFormat(Format("no central header signature for entry %u at offset %u", i, cursor));

    uint64_t local = central.localHeadOff;
    if (local + kLocalHeaderSize > Size)
      FailFormat(Format("local header of entry %u at offset %u runs past the end of the archive", i,
                        local));
    TFileInfo info = TFileInfo::Read(buf_ + local + 4);
    if (info.flags & kFlagDescriptor) {
      // With a descriptor the real values follow the data, and RetrieveFileInfo replaces all three
      // fields, so values here would be a second, conflicting set.
      if (info.zcrc32 != 0 || info.zzipSize != 0 || info.zfullSize != 0)
        Fail(
            Format("ZIP extended format: the local header of entry %u at offset %u has a data "
                   "descriptor and a CRC or size of its own",
                   i, local));
    } else if (info.zzipSize == kZip64Size || info.zfullSize == kZip64Size) {
      Fail(Format("ZIP64 format not supported: entry %u at offset %u", i, local));
    }
    uint64_t nameOff = local + kLocalHeaderSize;
    // Uses the local header's extra length, which may differ from the central one; the data begins
    // right after the local copy.
    uint64_t dataOff = nameOff + info.nameLen + info.extraLen;
    if (dataOff > Size)
      FailFormat(
          Format("name and extra field of entry %u at offset %u run past the end of the archive", i,
                 nameOff));

    // count_ moves on only at the end of the loop, so a directory's slot is filled here and then
    // overwritten by the next entry.
    TZipEntry& e = entries_[count_];
    // The records are kept as read, so that what was checked here stays what is used.
    std::memcpy(e.local_, buf_ + local + 4, TFileInfo::kSize);
    std::memcpy(e.central_, buf_ + cursor, TFileHeader::kSize);
    e.storedName_ = buf_ + nameOff;
    e.data_ = buf_ + dataOff;
    std::string_view raw(reinterpret_cast<const char*>(e.storedName_), info.nameLen);
    // Names without the UTF-8 flag are read as code page 437, the format's traditional character
    // set.
    e.zipName_ = info.GetUTF8FileName() ? Utf8ToUtf16(raw) : Oem437ToUtf16(raw);
    for (char16_t& c : e.zipName_)
      if (c == u'/') c = u'\\';

    const uint64_t header = cursor;
    cursor += TFileHeader::kSize + info.nameLen + central.fileInfo.extraLen + central.commentLen;
    if (cursor > Size)
      FailFormat(
          Format("central header %u at offset %u runs past the end of the archive", i, header));

    // Bit n of 0x0101 stands for method n, so 0 and 8 pass and 9 (0x0200) does not. The test
    // against 15 comes first to keep the shift in range. One refused entry refuses the whole
    // archive.
    if (info.zzipMethod > 15 || ((1u << info.zzipMethod) & 0x0101) == 0) {
      // Released by hand because this message lacks the prefix of FailFormat. NameOf(e) still
      // works afterwards, since zipName_ is a string of its own and not a pointer into the
      // mapping.
      ReleaseMapping();
      throw EZipReadError(
          Format("Unsupported compression method %d for %s", info.zzipMethod, NameOf(e)));
    }

    // The data must lie inside the archive, wherever its size is known now.
    uint32_t zipSize = info.zzipSize;
    // The local size is 0 for a descriptor entry, so the central one is checked instead. If that
    // is all ones, 0 stays and only dataOff is tested; RetrieveFileInfo then has to find the size.
    if ((info.flags & kFlagDescriptor) && central.fileInfo.zzipSize != kZip64Size &&
        central.fileInfo.zfullSize != kZip64Size)
      zipSize = central.fileInfo.zzipSize;
    if (dataOff + zipSize > Size)
      FailFormat(Format("data of entry %u at offset %u (%u bytes) run past the end of the archive",
                        i, dataOff, zipSize));

    // A name that is empty or ends in a separator is not counted as a file.
    if (!e.zipName_.empty() && e.zipName_.back() != u'\\') ++count_;
  }
}

// ---------------------------------------------------------------------------------------
// Queries

int32_t TZipRead::NameToIndex(std::u16string_view aName) const {
  if (aName.empty()) return -1;
  // Searched in directory order, so of several entries with the same name the first one wins.
  for (int32_t i = 0; i < count_ && static_cast<size_t>(i) < entries_.size(); ++i)
    if (SameTextAscii16(entries_[i].zipName_, aName)) return i;
  return -1;
}

int32_t TZipRead::NameToIndex(std::string_view aNameUtf8) const {
  return NameToIndex(Utf8ToUtf16(aNameUtf8));
}

bool TZipRead::RetrieveFileInfo(int32_t Index, TFileInfo& Info) const {
  // The cast turns a negative index into a huge one: -1 becomes 4294967295 and fails the same
  // comparison.
  if (buf_ == nullptr || static_cast<uint32_t>(Index) >= static_cast<uint32_t>(count_) ||
      static_cast<size_t>(Index) >= entries_.size())
    return false;
  const TZipEntry& e = entries_[Index];
  Info = e.infoLocal();
  if ((Info.flags & kFlagDescriptor) == 0) return true;

  const TFileInfo central = e.infoDirectory().fileInfo;
  if (central.zzipSize != kZip64Size && central.zfullSize != kZip64Size) {
    Info.zcrc32 = central.zcrc32;
    Info.zzipSize = central.zzipSize;
    Info.zfullSize = central.zfullSize;
    return true;
  }

  // Search the data descriptor backwards from the next header.
  int64_t dataOff = e.data_ - buf_;
  int64_t p;
  // For the last two entries the search starts at the central directory. It may pass over a
  // following entry, because a descriptor counts only if its size fits this entry's data.
  if (Index >= count_ - 2)
    p = static_cast<int64_t>(readOffset_) - 16;
  else
    p = static_cast<int64_t>(entries_[Index + 1].infoDirectory().localHeadOff) - 12;
  // The fields read below end at p + 15, so p may be at most size_ - 16.
  if (p + static_cast<int64_t>(kDescriptorSize) > static_cast<int64_t>(size_))
    p = static_cast<int64_t>(size_) - static_cast<int64_t>(kDescriptorSize);
  // A descriptor must give as compressed size its own distance from the data: with data at 100,
  // one at 150 is taken only if it says 50. That rules out signature bytes that merely occur in
  // the data.
  for (; p > dataOff; --p) {
    const uint8_t* d = buf_ + p;
    if (Get32(d) != kDescriptorSignature || Get32(d + 8) != static_cast<uint64_t>(p - dataOff))
      continue;
    uint32_t zipSize = Get32(d + 8), fullSize = Get32(d + 12);
    if (zipSize == 0 || zipSize == kZip64Size || fullSize == 0 || fullSize == kZip64Size)
      return false;
    Info.zcrc32 = Get32(d + 4);
    Info.zzipSize = zipSize;
    Info.zfullSize = fullSize;
    return true;
  }
  return false;
}

std::optional<uint32_t> TZipRead::FullSize(int32_t Index) const {
  TFileInfo info;
  if (!RetrieveFileInfo(Index, info)) return std::nullopt;
  return info.zfullSize;
}

// ---------------------------------------------------------------------------------------
// Extraction

void TZipRead::SetMaxEntrySize(uint64_t Value) { fMaxEntrySize = Value; }

void TZipRead::CheckExtractable(const TZipEntry& e, const TFileInfo& Info) const {
  // Info must come from RetrieveFileInfo: the raw local record of a descriptor entry has full size
  // 0 and would pass the size limit below.
  if (Info.zzipMethod != 0 && Info.zzipMethod != 8)
    throw EZipReadError(Format("Unsupported method %d for %s", Info.zzipMethod, NameOf(e)));
  // Bit 0: traditional encryption; bit 6: strong encryption.
  if (Info.flags & 0x0041)
    throw EZipReadError(
        Format("Error decompressing %s: encrypted entries are not supported", NameOf(e)));
  if (Info.zfullSize > fMaxEntrySize)
    throw EZipReadError(Format("Error decompressing %s: %u bytes, more than the limit of %u bytes",
                               NameOf(e), Info.zfullSize, fMaxEntrySize));
}

std::string TZipRead::SizesProblem(const TZipEntry& e, const TFileInfo& Info) const {
  // Only zzipSize bytes are known to lie in the archive, yet the stored branches read zfullSize of
  // them, so the two must be equal.
  if (Info.zzipMethod == 0 && Info.zfullSize != Info.zzipSize)
    return Format("stored entry of %u bytes declares %u", Info.zzipSize, Info.zfullSize);
  // Deflate cannot expand its input beyond a fixed ratio; believing a larger size would
  // allocate it for a few bytes of input.
  if (Info.zzipMethod == 8 && Info.zfullSize > Info.zzipSize * kMaxDeflateRatio + kDeflateSlack)
    return Format("%u bytes declared for %u compressed bytes, more than deflate can give",
                  Info.zfullSize, Info.zzipSize);
  // Without a data descriptor both headers carry the CRC and the sizes.
  const TFileInfo central = e.infoDirectory().fileInfo;
  if ((Info.flags & kFlagDescriptor) == 0 &&
      (central.zcrc32 != Info.zcrc32 || central.zzipSize != Info.zzipSize ||
       central.zfullSize != Info.zfullSize))
    return "the local and the central header disagree on CRC or sizes";
  return std::string();
}

ZipString TZipRead::UnZip(int32_t aIndex) const {
  TFileInfo info;
  if (!RetrieveFileInfo(aIndex, info)) return ZipString();
  const TZipEntry& e = entries_[aIndex];
  CheckExtractable(e, info);
  auto fail = [&e](const std::string& why) {
    throw EZipReadError(Format("Error decompressing %s: %s", NameOf(e), why));
  };
  // Returned as text because the callers differ: here it becomes an exception, in ExtractToStream
  // a plain false.
  if (std::string why = SizesProblem(e, info); !why.empty()) fail(why);
  // Allocated in full before inflating, which is why the limit and the ratio are checked first.
  ZipString result(info.zfullSize, '\0');
  if (info.zzipMethod == 0) {
    std::memcpy(result.data(), e.data_, info.zfullSize);
  } else if (std::string why = InflateExact(e.data_, info.zzipSize, result.data(), result.size());
             !why.empty()) {
    fail(why);
  }
  const uint32_t crc = Crc32(0, result.data(), result.size());
  if (crc != info.zcrc32) fail(Format("CRC mismatch: stored %x, computed %x", info.zcrc32, crc));
  return result;
}

ZipString TZipRead::UnZip(std::u16string_view aName) const {
  int32_t i = NameToIndex(aName);
  // A missing name and an empty entry both give an empty string; NameToIndex tells them apart.
  return i < 0 ? ZipString() : UnZip(i);
}

ZipString TZipRead::UnZip(std::string_view aNameUtf8) const {
  // The converted string is a temporary that lives until the call returns, so the view stays valid
  // throughout.
  return UnZip(std::u16string_view(Utf8ToUtf16(aNameUtf8)));
}

bool TZipRead::UnZip(int32_t aIndex, TStream* aDest) const {
  TFileInfo info;
  if (!RetrieveFileInfo(aIndex, info)) return false;
  return ExtractToStream(aIndex, info, aDest);
}

bool TZipRead::ExtractToStream(int32_t aIndex, const TFileInfo& Info, TStream* aDest) const {
  // aIndex is not checked again; it must be one for which RetrieveFileInfo returned true.
  const TZipEntry& e = entries_[aIndex];
  CheckExtractable(e, Info);
  // Only zzipSize bytes are known to be there, and no more than the declared size is
  // ever written.
  if (!SizesProblem(e, Info).empty()) return false;
  uint32_t crc = 0;
  if (Info.zzipMethod == 0) {
    // The bytes go out before the CRC is compared, so a false result can leave data in aDest. With
    // a null aDest a stored entry is only checked.
    if (aDest) aDest->WriteBuffer(e.data_, Info.zfullSize);
    crc = Crc32(0, e.data_, Info.zfullSize);
  } else {
    // Compared with zzipSize below, so a deflate stream that ends before its declared data does is
    // refused even if its output has the right size.
    size_t consumed = 0;
    if (UnCompressStream(e.data_, Info.zzipSize, aDest, &crc, false, 0,
                         static_cast<int64_t>(Info.zfullSize),
                         &consumed) != static_cast<int64_t>(Info.zfullSize) ||
        consumed != Info.zzipSize)
      return false;
  }
  return crc == Info.zcrc32;
}

bool TZipRead::UnZip(int32_t aIndex, const std::string& DestDir, bool DestDirIsFileName) const {
  TFileInfo info;
  if (!RetrieveFileInfo(aIndex, info)) return false;
  std::string target;
  if (DestDirIsFileName) {
    target = DestDir;
  } else {
    const std::u16string& name = entries_[aIndex].zipName_;
    // Tested before any directory is created, so a refused name leaves no trace.
    if (!StaysInside(name)) return false;
    size_t cut = name.rfind(u'\\');
    // For "docs\a.txt" cut is 5: "docs\" goes into the directory path and "a.txt" into the file
    // name. Without a separator cut is 0 and the file lands in DestDir itself.
    cut = cut == std::u16string::npos ? 0 : cut + 1;
    std::string dir = DestDir + ToLocalPath(std::u16string_view(name).substr(0, cut));
    // Also appends a missing "/" to dir, which the next line relies on. An empty dir is refused.
    if (!EnsureDirectory(dir)) return false;
    target = dir + ToLocalPath(std::u16string_view(name).substr(cut));
  }
  // Written beside the target and put in place only once its sizes and CRC have been
  // checked: a bad entry leaves nothing, and a file already there as it was.
  TSafeFileStream f(target);
  if (!ExtractToStream(aIndex, info, &f)) return false;
  // Done after the last write, since writing would move the modification time again. A packed time
  // of 0 means that none was stored.
  if (info.zlastMod != 0) SetDosModificationTime(f.Handle(), info.zlastMod);
  f.Commit();
  return true;
}

bool TZipRead::UnZip(std::u16string_view aName, const std::string& DestDir,
                     bool DestDirIsFileName) const {
  int32_t i = NameToIndex(aName);
  return i >= 0 && UnZip(i, DestDir, DestDirIsFileName);
}

bool TZipRead::UnZip(std::string_view aNameUtf8, const std::string& DestDir,
                     bool DestDirIsFileName) const {
  return UnZip(std::u16string_view(Utf8ToUtf16(aNameUtf8)), DestDir, DestDirIsFileName);
}

int32_t TZipRead::UnZipAll(const std::string& DestDir) const {
  std::string dir = DestDir;
  // UnZip joins DestDir and the entry name without adding a separator, so it has to be there
  // already.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // Index 0 is a failure of the first entry, so compare the result with -1. Exceptions from UnZip,
  // for an encrypted entry say, pass through; files extracted before stay.
  for (int32_t i = 0; i < count_; ++i)
    if (!UnZip(i, dir, false)) return i;
  return -1;
}

bool TZipRead::EnsureDirectory(std::string& Dir) {
  if (Dir.empty()) return false;
  if (Dir.back() != '/') Dir += '/';
  if (IsDirectory(Dir)) return true;
  // The final "/" is dropped to find the one before it: "a/b/" gives the parent "a/", and "a/"
  // gives an empty one, meaning the current directory.
  std::string parent = Dir.substr(0, Dir.size() - 1);
  size_t cut = parent.rfind('/');
  parent = cut == std::string::npos ? std::string() : parent.substr(0, cut + 1);
  // Recursion creates the outermost missing directory first and stops at the first one that
  // exists.
  if (!parent.empty() && !EnsureDirectory(parent)) return false;
  // Fails if a file of that name is in the way. The process's umask narrows the mode.
  return ::mkdir(Dir.c_str(), 0777) == 0;
}

}  // namespace quillet
