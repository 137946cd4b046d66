/*
 * Writes archives with TZipWrite and checks them in three ways: reading them back with TZipRead,
 * handing them to ZipCheck, and looking at signature and count bytes in the archive itself. The
 * round-trip and layout tests share SomeEntries as input and Archive as the path through the
 * writer, which adds the entries in order and then calls Finish. The other tests cover refused
 * names, a checksum given by the caller and the packing of DOS times.
 */
#include "package/zipwrite.h"
#include "package/zipheaders_private.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "package/zipread.h"
#include "package/zlibhelpers.h"
#include "platform/base/format.h"
#include "platform/io/streams.h"
#include "tests/support/testsupport.h"

namespace quillet {
namespace {

using test::TempDir;
using test::ZipCheck;

// A stream that only goes forward, as a pipe does.
class TForwardStream : public TStream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buffer, size_t count) override {
    bytes.append(static_cast<const char*>(buffer), count);
    return count;
  }
  // Asking for the current position is allowed, and any real move throws. A writer that went back
  // to patch a size or checksum into an earlier header would therefore fail in the tests that use
  // this stream.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (offset == 0 && origin == TSeekOrigin::soCurrent) return static_cast<int64_t>(bytes.size());
    throw EStreamError("Illegal seek");
  }
  std::string bytes;
};

using TEntries = std::vector<std::pair<std::string, std::string>>;

TEntries SomeEntries() {
  // The last entry's data needs its explicit length of 4: without it the string would end at the
  // leading NUL and the entry would be empty.
  return {{"1.pdf", "%PDF-1.3 first"},
          {"empty.pdf", ""},
          {"dir/sub/3.pdf", std::string(70000, 'x') + "end"},  // larger than the buffer
          {"K\xC3\xB6nig.pdf", std::string("\0\1\2\xFF", 4)}};
}

std::string Archive(const TEntries& entries, TZipWrite::TLimits limits = {}) {
  TForwardStream out;
  TZipWrite zip(&out, TZipWrite::kFirstDosTime, limits);
  for (const auto& [name, data] : entries) zip.Add(name, data);
  zip.Finish();
  // The writer's own byte count must agree with what reached the stream, because the offsets
  // recorded in a ZIP directory depend on it.
  EXPECT_EQ(zip.Offset(), out.bytes.size());
  EXPECT_EQ(zip.Entries(), entries.size());
  return out.bytes;
}

// Builds the text expected from ZipCheck, one line per entry with name, decimal size and CRC-32 in
// eight hex digits; the empty entry gives "empty.pdf 0 00000000".
std::string Listing(const TEntries& entries) {
  std::string lines;
  for (const auto& [name, data] : entries)
    lines += Format("%s %u %08x\n", name.c_str(), static_cast<unsigned>(data.size()),
                    Crc32(0, data.data(), data.size()));
  return lines;
}

TEST(ZipWrite, OurReaderGetsEveryEntryBack) {
  const TEntries entries = SomeEntries();
  const std::string bytes = Archive(entries);
  TZipRead zip(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_EQ(zip.Count(), static_cast<int32_t>(entries.size()));
  for (const auto& [name, data] : entries) {
    std::string stored = name;  // the reader names directories with "\"
    for (char& c : stored)
      if (c == '/') c = '\\';
    const int32_t index = zip.NameToIndex(std::string_view(stored));
    ASSERT_GE(index, 0) << name;
    EXPECT_EQ(zip.UnZip(index), data) << name;
    TFileInfo info;
    ASSERT_TRUE(zip.RetrieveFileInfo(index, info));
    // Method 0 means stored, so the data lies in the archive uncompressed.
    EXPECT_EQ(info.zzipMethod, 0);
    // Of the four names only the one with the byte C3 is not plain ASCII, so it alone must carry
    // the UTF-8 mark.
    EXPECT_EQ(info.GetUTF8FileName(), name.find('\xC3') != std::string::npos) << name;
  }
}

// Plain and ZIP64 archives alike (the latter reached by lowered limits: sizes and
// offsets from 64 bytes, from 3 entries), as two readers of other makers see them.
TEST(ZipWrite, OtherReadersTestTheArchiveWhole) {
  const TEntries entries = SomeEntries();
  // Each limit is lowered alone before both are combined. With {64, 0xFFFF} the 70003-byte entry
  // passes the size limit while four entries stay below the count limit; with {0xFFFFFFFF, 3} it
  // is the other way round.
  struct TCase {
    const char* what;
    TZipWrite::TLimits limits;
  } cases[] = {{"plain", {}},
               {"zip64 sizes and offsets", {64, 0xFFFF}},
               {"zip64 entry count", {0xFFFFFFFF, 3}},
               {"zip64 everything", {64, 3}}};
  TempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = test::WriteTempFile(dir, "a.zip", Archive(entries, c.limits));
    std::string listing;
    ASSERT_TRUE(ZipCheck(path, &listing));
    EXPECT_EQ(listing, Listing(entries));
  }
}

TEST(ZipWrite, Zip64RecordsOnlyWhereTheLimitsAreReached) {
  const TEntries entries = SomeEntries();
  const std::string plain = Archive(entries);
  EXPECT_EQ(plain.find("PK\x06\x06"), std::string::npos);
  EXPECT_EQ(plain.find("PK\x06\x07"), std::string::npos);
  // The end record ends the archive, with the entry count and no comment.
  ASSERT_GE(plain.size(), 22u);
  EXPECT_EQ(plain.substr(plain.size() - 22, 4), "PK\x05\x06");
  // The end record is 22 bytes long, so 12 bytes from the end is its offset 10, the low byte of
  // the total entry count: 4 here.
  EXPECT_EQ(plain[plain.size() - 12], '\x04');

  const std::string big = Archive(entries, {0xFFFFFFFF, 3});
  EXPECT_NE(big.find("PK\x06\x06"), std::string::npos);
  // The ZIP64 locator is 20 bytes long and must stand directly before the end record. The count
  // fields start at offset 8 of that record, which is 14 bytes from the end.
  EXPECT_EQ(big.substr(big.size() - 22 - 20, 4), "PK\x06\x07");
  EXPECT_EQ(big.substr(big.size() - 14, 4), "\xFF\xFF\xFF\xFF");  // both counts
  // Our reader, which takes no ZIP64 entries, says so rather than misreading them.
  const std::string sized = Archive(entries, {64, 0xFFFF});
  EXPECT_THROW(TZipRead(reinterpret_cast<const uint8_t*>(sized.data()), sized.size()),
               EZipReadError);
}

TEST(ZipWrite, ThroughTheSafeFileTheSameBytes) {
  const TEntries entries = SomeEntries();
  TempDir dir;
  const std::string path = dir.File("letters.zip");
  {
    TSafeFileStream file(path);
    // The time and limits are left to their defaults, so the final comparison also holds those
    // defaults to the values Archive passes.
    TZipWrite zip(&file);
    for (const auto& [name, data] : entries) zip.Add(name, data);
    // Finish has to come before Commit, so that the archive's closing records are part of what is
    // committed.
    zip.Finish();
    file.Commit();
  }
  EXPECT_EQ(test::ReadFile(path), Archive(entries));
}

// One writer works out the checksum itself and the other receives it; for the same data the two
// archives must not differ in a single byte.
TEST(ZipWrite, CrcGivenByTheCallerIsWrittenAsGiven) {
  TForwardStream a, b;
  TZipWrite one(&a), two(&b);
  one.Add("x.pdf", "abc");
  two.Add("x.pdf", "abc", Crc32(0, "abc", 3));
  one.Finish();
  two.Finish();
  EXPECT_EQ(a.bytes, b.bytes);
}

TEST(ZipWrite, NamesThatWouldLeaveTheDirectoryAreRefused) {
  const char* bad[] = {"",         "/abs.pdf", "../up.pdf", "a/../b.pdf", "./a.pdf",
                       "a//b.pdf", "dir/",     "a\\b.pdf",  "a/."};
  for (const char* name : bad) {
    TForwardStream out;
    TZipWrite zip(&out);
    EXPECT_THROW(zip.Add(name, "x"), EZipWriteError) << name;
    // A refused name must not be counted, so the check has to come before the entry is recorded.
    EXPECT_EQ(zip.Entries(), 0u);
  }
  TForwardStream out;
  TZipWrite zip(&out);
  // The explicit length keeps the NUL inside the name, and the message shows it as "?". The same
  // writer then still accepts a good name, so a refusal does not end the archive.
  test::ExpectRaise<EZipWriteError>([&] { zip.Add(std::string("a\0b", 3), "x"); },
                                    "ZIP entry \"a?b\": a NUL in the name");
  zip.Add("ok..pdf", "x");  // dots inside a part are a name like any
  zip.Finish();
  test::ExpectRaise<EZipWriteError>([&] { zip.Add("late.pdf", "x"); },
                                    "ZIP archive: an entry added after its end");
}

TEST(ZipWrite, DosTimes) {
  EXPECT_EQ(TZipWrite::DosTime(1980, 1, 1, 0, 0, 0), TZipWrite::kFirstDosTime);
  // The date goes in the high 16 bits, with years counted from 1980 (2027 gives 47), and the time
  // in the low 16. Seconds are kept in steps of two, so 59 becomes 29 and would read back as 58.
  EXPECT_EQ(TZipWrite::DosTime(2027, 1, 4, 11, 30, 59),
            ((47u << 9 | 1u << 5 | 4u) << 16) | (11u << 11 | 30u << 5 | 29u));
  // The format has no year before 1980, so earlier dates are raised to its first day.
  EXPECT_EQ(TZipWrite::DosTime(1970, 1, 1, 0, 0, 0), TZipWrite::kFirstDosTime);
}

}  // namespace
}  // namespace quillet
