/*
 * Checks the ZIP reader against small archives that BuildZip assembles in memory and whose header
 * offsets it reports, so that a test can overwrite one field and expect one exact message. The
 * tests go from the header records through opening and name lookup to extraction into strings,
 * streams and files. Bytes hands an archive to the reader, while ErrorOf and OpenError turn a
 * raised EZipReadError into text that can be compared. Pattern supplies repeatable contents, and
 * several expected offsets and CRCs depend on its exact bytes.
 */
#include "package/zipread.h"
#include "package/zipheaders_private.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "tests/package/zipbuilder.h"
#include "tests/support/testsupport.h"

namespace quillet {
namespace {

using test::BuildZip;
using test::BuiltZip;
using test::Put16;
using test::Put32;
using test::ZipItem;

// The pointer goes into the string itself, so it holds only while the string lives and is not
// resized. Callers keep the archive in a named variable for as long as the reader is used.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The message of the EZipReadError that f raises, or "no error".
std::string ErrorOf(const std::function<void()>& f) {
  // Only EZipReadError is turned into text. An exception of another type passes through and fails
  // the test that called.
  try {
    f();
  } catch (const EZipReadError& e) {
    return e.what();
  }
  return "no error";
}

// Opens the archive and extracts nothing, so a message from here comes from the checks made while
// opening.
std::string OpenError(const std::string& archive) {
  return ErrorOf([&] { TZipRead z(Bytes(archive), archive.size()); });
}

// Makes n bytes that are the same on each run for a given seed. Changing the formula changes
// compressed sizes and CRCs, and with them literal numbers in the expected messages, such as
// offset 198 for the second entry in DamagedArchivesGiveTheirMessages.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Each seventh byte is the top byte of the generator's state, and the others are letters that
    // move on after 13 positions: index 1 gives a, index 15 gives b. The mix deflates well without
    // collapsing to almost nothing. The seed touches only the seventh bytes.
    s[i] = static_cast<char>(i % 7 == 0 ? (x >> 24) : 'a' + (i / 13) % 26);
  }
  return s;
}

// Counts whatever is not a directory, at any depth. Tests use it to see that a failed or refused
// extraction left nothing behind, not even under a temporary name.
size_t FilesBelow(const std::string& dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (!e.is_directory()) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------

TEST(ZipRecords, FlagHelpersAndAlgoID) {
  TFileInfo i;
  // The data descriptor bit is set beforehand to show that switching the UTF-8 bit, 0x0800, leaves
  // its neighbours alone.
  i.flags = 0x0008;
  EXPECT_FALSE(i.GetUTF8FileName());
  i.SetUTF8FileName();
  EXPECT_EQ(i.flags, 0x0808);
  EXPECT_TRUE(i.GetUTF8FileName());
  i.UnSetUTF8FileName();
  EXPECT_EQ(i.flags, 0x0008);

  // AlgoID is held in bits 7 to 10 of the flags, so with every bit set it reads as 15, whatever
  // the method is.
  i.flags = 0xFFFF;
  i.zzipMethod = 8;
  EXPECT_EQ(i.AlgoID(), 15);
  i.SetAlgoID(0x25);  // only the low four bits are kept
  // Setting an AlgoID also resets the method to 0, so the 8 from above is gone.
  EXPECT_EQ(i.zzipMethod, 0);
  // The mask 0xF87F clears bits 7 to 10 and 5 << 7 is 0x0280, which makes the flags 0xFAFF: the
  // bits outside the field survive.
  EXPECT_EQ(i.flags, (0xFFFF & 0xF87F) | (5 << 7));
  EXPECT_EQ(i.AlgoID(), 5);
}

TEST(ZipRecords, SameAsComparesMethodFlagsSizesAndCrc) {
  TFileInfo a;
  a.zzipMethod = 8;
  a.flags = 2;
  a.zzipSize = 10;
  a.zfullSize = 20;
  a.zcrc32 = 0x1234;
  a.zlastMod = 1;
  TFileInfo b = a;
  b.zlastMod = 2;  // not compared
  b.nameLen = 5;
  EXPECT_TRUE(a.SameAs(b));
  // One field differs per round, so a comparison that forgot any one of the five would be caught.
  // The last change sets the CRC to zero and still gets a plain false, not the error below.
  for (auto change : std::vector<std::function<void(TFileInfo&)>>{
           [](TFileInfo& x) { x.zzipMethod = 0; }, [](TFileInfo& x) { x.flags = 0; },
           [](TFileInfo& x) { x.zzipSize = 11; }, [](TFileInfo& x) { x.zfullSize = 21; },
           [](TFileInfo& x) { x.zcrc32 = 0; }}) {
    TFileInfo c = a;
    change(c);
    EXPECT_FALSE(a.SameAs(c));
  }
  // A compressed size of zero is taken to mean that the real values are in a data descriptor. The
  // two records cannot be compared then, and SameAs raises whichever side has the zero.
  TFileInfo d = a;
  d.zzipSize = 0;
  const char* msg = "SameAs() with crc+sizes in \"data descriptor\"";
  EXPECT_EQ(ErrorOf([&] { a.SameAs(d); }), msg);
  EXPECT_EQ(ErrorOf([&] { d.SameAs(a); }), msg);
}

TEST(ZipRecords, HeaderInitIsFolderAndDecoding) {
  TFileHeader h;
  // These fields are filled first so that the zeros expected below can only come from Init.
  h.commentLen = 7;
  h.localHeadOff = 99;
  h.fileInfo.zcrc32 = 5;
  h.Init();
  EXPECT_EQ(h.signature, 0x02014B50u);
  EXPECT_EQ(h.madeBy, 20);
  EXPECT_EQ(h.fileInfo.neededVersion, 20);
  EXPECT_EQ(h.extFileAttr, 0xA0u);
  EXPECT_EQ(h.commentLen, 0);
  EXPECT_EQ(h.localHeadOff, 0u);
  EXPECT_EQ(h.fileInfo.zcrc32, 0u);
  EXPECT_FALSE(h.IsFolder());
  // 0x10 is the directory bit of the DOS attributes; the default 0xA0 does not contain it.
  h.extFileAttr = 0x10;
  EXPECT_TRUE(h.IsFolder());

  ZipItem it{.name = "dir/n.txt", .data = "hello", .method = 8};
  it.dosTime = test::DosTime(2020, 1, 2, 3, 4, 6);
  it.extAttr = 0x12345678;
  it.comment = "cc";
  // Placed ahead of the entry under test, so that its central header is not the first one and its
  // local header offset is not zero. A reader that ignored either position would fail here.
  ZipItem second{.name = "x", .data = "y"};
  BuiltZip b = BuildZip({second, it});
  TFileHeader c = TFileHeader::Read(Bytes(b.bytes) + b.central[1]);
  EXPECT_EQ(c.signature, TFileHeader::kSignature);
  EXPECT_EQ(c.fileInfo.zzipMethod, 8);
  EXPECT_EQ(c.fileInfo.zlastMod, it.dosTime);
  EXPECT_EQ(c.fileInfo.zcrc32, test::Crc("hello"));
  EXPECT_EQ(c.fileInfo.zfullSize, 5u);
  EXPECT_EQ(c.fileInfo.zzipSize, test::RawDeflate("hello").size());
  EXPECT_EQ(c.fileInfo.nameLen, 9);
  EXPECT_EQ(c.commentLen, 2);
  EXPECT_EQ(c.extFileAttr, 0x12345678u);
  EXPECT_EQ(c.localHeadOff, b.local[1]);
}

// ---------------------------------------------------------------------------------------

TEST(ZipOpen, EndRecordOnlyAndCommentLimit) {
  std::string empty = BuildZip({}).bytes;
  // 22 bytes is an end record with no comment, the smallest archive there can be.
  ASSERT_EQ(empty.size(), 22u);
  TZipRead z(Bytes(empty), empty.size());
  EXPECT_EQ(z.Count(), 0);
  EXPECT_EQ(z.NameToIndex("a"), -1);
  EXPECT_EQ(z.NameToIndex(""), -1);

  std::vector<ZipItem> one{{.name = "a.txt", .data = "abc"}};
  // The end record is searched for in the last 149 bytes: its own 22 and a comment of up to 127.
  // With a comment of 128 bytes the record starts one byte before that window and is not found.
  std::string c127 = BuildZip(one, std::string(127, 'c')).bytes;
  TZipRead r(Bytes(c127), c127.size());
  EXPECT_EQ(r.Count(), 1);
  EXPECT_EQ(r.UnZip(0), "abc");
  EXPECT_EQ(OpenError(BuildZip(one, std::string(128, 'c')).bytes),
            "ZIP format: no end of central directory record in the last 149 bytes");
  // Position 0 is looked at only when the archive is exactly the end record.
  EXPECT_EQ(OpenError(BuildZip({}, "x").bytes),
            "ZIP format: no end of central directory record in the last 23 bytes");
  EXPECT_EQ(OpenError(empty.substr(0, 21)),
            "ZIP format: 21 bytes are too few for an end of central directory record");
  EXPECT_EQ(OpenError(""),
            "ZIP format: 0 bytes are too few for an end of central directory record");
}

TEST(ZipOpen, DamagedArchivesGiveTheirMessages) {
  std::vector<ZipItem> items{{.name = "a.txt", .data = Pattern(300, 1), .method = 8},
                             {.name = "b.txt", .data = "bee"}};
  // The layout behind the offsets in the messages: entry 0 at 0 with its data at 35, entry 1 at
  // 198 with its name at 228, central headers at 236 and 287, the end record at 338, and 360 bytes
  // in all. Another name, content or compression level moves these numbers.
  BuiltZip base = BuildZip(items);
  size_t size = base.bytes.size();
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string message;
  };
  // The fields overwritten here, counted from the start of their record, are these. Local header:
  // flags at 6, compressed size at 18, full size at 22, name length at 26, extra length at 28.
  // Central header: comment length at 32, local header offset at 42. End record: entry count at
  // 10, directory offset at 16.
  std::vector<Case> cases{
      {"central signature", [&](std::string& s) { Put32(s, base.central[1], 0x02014B51); },
       "ZIP format: no central header signature for entry 1 at offset 287"},
      {"local header past the end",
       [&](std::string& s) { Put32(s, base.central[0] + 42, static_cast<uint32_t>(size)); },
       "ZIP format: local header of entry 0 at offset 360 runs past the end of the archive"},
      {"local header cut by the end",
       [&](std::string& s) { Put32(s, base.central[1] + 42, static_cast<uint32_t>(size - 20)); },
       "ZIP format: local header of entry 1 at offset 340 runs past the end of the archive"},
      {"local name past the end", [&](std::string& s) { Put16(s, base.local[1] + 26, 0xFFFF); },
       "ZIP format: name and extra field of entry 1 at offset 228 run past the end of the archive"},
      {"local extra past the end", [&](std::string& s) { Put16(s, base.local[1] + 28, 0xFFF0); },
       "ZIP format: name and extra field of entry 1 at offset 228 run past the end of the archive"},
      {"data past the end", [&](std::string& s) { Put32(s, base.local[0] + 18, 0x00FFFFFF); },
       "ZIP format: data of entry 0 at offset 35 (16777215 bytes) run past the end of the archive"},
      {"directory offset past the end",
       [&](std::string& s) { Put32(s, base.end + 16, static_cast<uint32_t>(size + 1)); },
       "ZIP format: central directory offset 361 (end record at offset 338) is beyond the "
       "archive's 360 bytes"},
      {"more entries than headers", [&](std::string& s) { Put16(s, base.end + 10, 3); },
       "ZIP format: central header 2 at offset 338 runs past the end of the archive"},
      {"central comment past the end", [&](std::string& s) { Put16(s, base.central[1] + 32, 999); },
       "ZIP format: central header 1 at offset 287 runs past the end of the archive"},
      {"no end record", [&](std::string& s) { Put32(s, base.end, 0); },
       "ZIP format: no end of central directory record in the last 149 bytes"},
      {"cut in the middle", [&](std::string& s) { s.resize(s.size() / 2); },
       "ZIP format: no end of central directory record in the last 149 bytes"},
      {"descriptor flag with a local CRC",
       [&](std::string& s) { Put16(s, base.local[1] + 6, 0x0008); },
       "ZIP extended format: the local header of entry 1 at offset 198 has a data descriptor and "
       "a CRC or size of its own"},
      {"local compressed size 0xFFFFFFFF",
       [&](std::string& s) { Put32(s, base.local[0] + 18, 0xFFFFFFFF); },
       "ZIP64 format not supported: entry 0 at offset 0"},
      {"local full size 0xFFFFFFFF",
       [&](std::string& s) { Put32(s, base.local[1] + 22, 0xFFFFFFFF); },
       "ZIP64 format not supported: entry 1 at offset 198"},
  };
  for (const Case& c : cases) {
    // A new copy for each case keeps one damage from hiding the next.
    std::string s = base.bytes;
    c.damage(s);
    EXPECT_EQ(OpenError(s), c.message) << c.what;
  }
  // The undamaged archive opens, so the errors above are due to the damage alone.
  EXPECT_EQ(OpenError(base.bytes), "no error");

  // A descriptor entry whose central sizes point past the end.
  BuiltZip d = BuildZip({{.name = "d", .data = "ddd", .descriptor = true}});
  // Offset 20 is the compressed size in the central header. The local header of a descriptor entry
  // has no size to check, so the bounds have to be tested with the central one. The data start at
  // 31: 30 bytes of header and a one-letter name.
  Put32(d.bytes, d.central[0] + 20, 1000);
  EXPECT_EQ(
      OpenError(d.bytes),
      "ZIP format: data of entry 0 at offset 31 (1000 bytes) run past the end of the archive");

  // A method other than stored or deflated is refused on opening, even when another entry is
  // readable. The message shows the name with backslashes, as the reader keeps it.
  std::string m12 = BuildZip({{.name = "ok", .data = "1"},
                              {.name = "dir/packed.bin", .data = "xyz", .method = 12}})
                        .bytes;
  EXPECT_EQ(OpenError(m12), "Unsupported compression method 12 for dir\\packed.bin");
  std::string m1 = BuildZip({{.name = "s", .data = "1", .method = 1}}).bytes;
  EXPECT_EQ(OpenError(m1), "Unsupported compression method 1 for s");
}

TEST(ZipOpen, NamesDirectoriesAndLookup) {
  // Seven entries of which four are kept: the two folders and the one without a name are dropped.
  // The literal is split after \x81 because b and e would otherwise be read as more hex digits.
  std::vector<ZipItem> items{
      {.name = "Dir/", .data = ""},
      {.name = "Dir/Sub/File.TXT", .data = "one"},
      {.name = "", .data = ""},
      {.name = "top.xml", .data = "two", .method = 8},
      {.name = "\x81"
               "ber.txt",
       .data = "oem"},  // 0x81 is u-umlaut in code page 437
      {.name = "\xc3\xa9t\xc3\xa9.txt", .data = "utf8", .utf8 = true},
      {.name = "Dir/Sub/", .data = ""},
  };
  std::string a = BuildZip(items).bytes;
  TZipRead z(Bytes(a), a.size());
  ASSERT_EQ(z.Count(), 4);
  // Indices count the kept entries, so the archive's second item is entry 0.
  EXPECT_EQ(z.Entry(0).zipName(), u"Dir\\Sub\\File.TXT");
  EXPECT_EQ(z.Entry(1).zipName(), u"top.xml");
  EXPECT_EQ(z.Entry(2).zipName(), u"\u00fcber.txt");
  EXPECT_EQ(z.Entry(3).zipName(), u"\u00e9t\u00e9.txt");
  // storedName points to the name as the archive spells it, with slashes. Stored names have no
  // terminator, hence the explicit length of 16.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(z.Entry(0).storedName()), 16),
            "Dir/Sub/File.TXT");

  EXPECT_EQ(z.NameToIndex("dir\\sub\\file.txt"), 0);
  EXPECT_EQ(z.NameToIndex(u"DIR\\SUB\\FILE.txt"), 0);
  // Lookup folds case but does not turn slashes round: a query has to use backslashes.
  EXPECT_EQ(z.NameToIndex("Dir/Sub/File.TXT"), -1);
  EXPECT_EQ(z.NameToIndex("TOP.XML"), 1);
  EXPECT_EQ(z.NameToIndex(u"\u00fcber.txt"), 2);
  EXPECT_EQ(z.NameToIndex("\xc3\xa9t\xc3\xa9.txt"), 3);
  EXPECT_EQ(z.NameToIndex(u"\u00c9T\u00c9.txt"), -1);  // only ASCII letters fold
  EXPECT_EQ(z.NameToIndex("Dir\\"), -1);
  EXPECT_EQ(z.NameToIndex("Dir\\Sub\\"), -1);
  EXPECT_EQ(z.NameToIndex(""), -1);
  EXPECT_EQ(z.UnZip("top.xml"), "two");
  EXPECT_EQ(z.UnZip(u"\u00e9t\u00e9.txt"), "utf8");
  // An unknown name gives an empty string and no error, which looks the same as an entry without
  // contents.
  EXPECT_EQ(z.UnZip("missing"), "");
}

TEST(ZipOpen, FilesHandlesOffsetsAndResources) {
  test::TempDir dir;
  std::string a = BuildZip({{.name = "a.txt", .data = "from a"}}).bytes;
  std::string b =
      BuildZip({{.name = "b1", .data = "B1", .method = 8}, {.name = "b2", .data = "B2"}}).bytes;
  // Bytes ahead of an archive, as in a self-extracting program. The offsets in the archive's
  // headers count from its own start, so the reader has to work out where that lies within the
  // file.
  std::string junk = "#!/bin/sh\nexit 0\n" + std::string(1000, 'j');

  std::string appended = test::WriteTempFile(dir, "appended.bin", junk + a);
  TZipRead r(appended);
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r.UnZip("a.txt"), "from a");
  TZipRead r16(std::u16string(u"") + Utf8ToUtf16(appended));
  EXPECT_EQ(r16.Count(), 1);

  std::string two = test::WriteTempFile(dir, "two.bin", junk + a + b);
  int64_t endOfA = static_cast<int64_t>(junk.size() + a.size());
  // The third argument ends the view where the first archive ends. Without it the search from the
  // end of the file would meet the second archive's end record.
  TZipRead first(two, 0, endOfA);
  ASSERT_EQ(first.Count(), 1);
  EXPECT_EQ(first.UnZip(0), "from a");
  // Given a start and no end, the reader takes the rest of the file, here the second archive.
  TZipRead second(two, endOfA);
  ASSERT_EQ(second.Count(), 2);
  EXPECT_EQ(second.UnZip("b1"), "B1");

  std::string empty = test::WriteTempFile(dir, "empty.zip", BuildZip({}).bytes);
  EXPECT_EQ(TZipRead(empty).Count(), 0);

  // The caller keeps its descriptor.
  int fd = ::open(two.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    // The reader goes out of scope before the descriptor is checked, so a destructor that closed
    // it would be noticed.
    TZipRead h(fd, endOfA);
    EXPECT_EQ(h.UnZip("b2"), "B2");
  }
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  ::close(fd);
  // Handle 0 means no archive and gives an empty reader, whereas -1 further down is reported as a
  // missing file.
  EXPECT_EQ(TZipRead(0).Count(), 0);

  EXPECT_EQ(ErrorOf([&] { TZipRead x(dir.File("missing.zip")); }), "Missing File");
  EXPECT_EQ(ErrorOf([&] { TZipRead x(test::WriteTempFile(dir, "zero", "")); }), "Empty file");
  EXPECT_EQ(ErrorOf([&] { TZipRead x(dir.path()); }), "Not a file");
  std::string fifo = dir.File("fifo.zip");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ErrorOf([&] { TZipRead x(fifo); }), "Not a file");  // without waiting for a writer
  if (::geteuid() != 0) {                                       // root reads whatever the mode says
    std::string locked = test::WriteTempFile(dir, "locked.zip", a);
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(ErrorOf([&] { TZipRead x(locked); }),
              "Cannot read " + locked + ": Permission denied");
  }
  EXPECT_EQ(ErrorOf([&] { TZipRead x(-1); }), "Missing File");
  // A file without an end record gives this short message, while the same failure in a memory
  // buffer names the number of bytes searched.
  EXPECT_EQ(ErrorOf([&] { TZipRead x(test::WriteTempFile(dir, "t.txt", "no archive here")); }),
            "No ZIP header found");
  int64_t twoSize = static_cast<int64_t>(junk.size() + a.size() + b.size());
  // Only four bytes remain after this start, too few for an end record, although the file holds
  // two whole archives.
  EXPECT_EQ(ErrorOf([&] { TZipRead x(two, twoSize - 4); }), "No ZIP header found");
  // Mapping a file for reading needs a descriptor that can read, so a write-only one fails at the
  // mapping and not at the earlier checks.
  int wfd = ::open(two.c_str(), O_WRONLY);
  ASSERT_GE(wfd, 0);
  EXPECT_EQ(ErrorOf([&] { TZipRead x(wfd); }), "FileMap failed");
  ::close(wfd);
  std::string badEnd = a;
  // Six bytes from the end is offset 16 of the 22-byte end record. The record itself is found, so
  // the error concerns the offset in it and not a missing header.
  Put32(badEnd, badEnd.size() - 6, 0xFFFFFFF0);  // central directory offset
  EXPECT_EQ(ErrorOf([&] { TZipRead x(test::WriteTempFile(dir, "bad.zip", badEnd)); }),
            "ZIP format: central directory offset 4294967280 (end record at offset 92) is beyond "
            "the archive's 114 bytes");

  RegisterZipResource("Template", "ZIPDATA", b.data(), b.size());
  // Resource names and types are matched without regard to case, on lookup and on removal alike.
  // An unknown pair gives an empty reader and raises nothing.
  TZipRead res(0, "TEMPLATE", "zipdata");
  EXPECT_EQ(res.Count(), 2);
  EXPECT_EQ(res.UnZip("b1"), "B1");
  EXPECT_EQ(TZipRead(0, "Template", "OTHER").Count(), 0);
  UnregisterZipResource("template", "zipdata");
  EXPECT_EQ(TZipRead(0, "Template", "ZIPDATA").Count(), 0);
}

// ---------------------------------------------------------------------------------------

TEST(ZipExtract, StoredDeflatedAndDescriptorEntries) {
  // Both methods, with and without a data descriptor, and empty contents in either form. Indices
  // match the archive's because no folder or unnamed entry is among them.
  std::vector<ZipItem> items{
      {.name = "stored.bin", .data = Pattern(5000, 2)},
      {.name = "deflated.txt", .data = Pattern(400000, 3), .method = 8},
      {.name = "empty", .data = ""},
      {.name = "desc-deflated", .data = Pattern(7000, 4), .method = 8, .descriptor = true},
      {.name = "desc-stored", .data = Pattern(99, 5), .descriptor = true},
      {.name = "desc-empty", .data = "", .method = 8, .descriptor = true},
  };
  std::string a = BuildZip(items).bytes;
  TZipRead z(Bytes(a), a.size());
  ASSERT_EQ(z.Count(), 6);
  for (int i = 0; i < z.Count(); ++i) {
    SCOPED_TRACE(items[i].name);
    EXPECT_EQ(z.UnZip(i), items[i].data);
    TMemoryStream m;
    EXPECT_TRUE(z.UnZip(i, &m));
    EXPECT_EQ(m.DataString(), items[i].data);
    TFileInfo info;
    // The sizes and CRC are filled in for descriptor entries too, although their local headers do
    // not carry them.
    ASSERT_TRUE(z.RetrieveFileInfo(i, info));
    EXPECT_EQ(info.zfullSize, items[i].data.size());
    EXPECT_EQ(info.zcrc32, test::Crc(items[i].data));
    EXPECT_EQ(z.FullSize(i), items[i].data.size());
  }
  TFileInfo info;
  // An index just outside either end is answered by false, nullopt or an empty string, without an
  // exception. FullSize can tell a bad index from an empty entry, which gives 0; UnZip to a string
  // cannot.
  EXPECT_FALSE(z.RetrieveFileInfo(-1, info));
  EXPECT_FALSE(z.RetrieveFileInfo(z.Count(), info));
  EXPECT_EQ(z.FullSize(-1), std::nullopt);
  EXPECT_EQ(z.FullSize(z.Count()), std::nullopt);
  EXPECT_EQ(z.UnZip(-1), "");
  TMemoryStream m;
  EXPECT_FALSE(z.UnZip(z.Count(), &m));
}

TEST(ZipExtract, DescriptorSearchWhenTheDirectoryHasNoSizes) {
  // The data of the last entry holds a descriptor signature whose size field is wrong
  // for any entry; the search for the entry before it passes it by.
  std::string fake = "xx";
  // Laid out like a descriptor: signature, CRC 0, compressed size 3, full size 5. A search that
  // trusted the signature alone would stop here.
  test::Append32(fake, 0x08074B50);
  test::Append32(fake, 0);
  test::Append32(fake, 3);
  test::Append32(fake, 5);
  fake += "yy";
  // With the sizes absent from the central header as well, the descriptor behind the data is the
  // one place left to find them.
  ZipItem unknown{.descriptor = true, .centralSizesUnknown = true};
  auto make = [&](std::string name, std::string data, uint16_t method) {
    ZipItem it = unknown;
    it.name = std::move(name);
    it.data = std::move(data);
    it.method = method;
    return it;
  };
  // The entries sit back to back, so a search that ran on too far would pick up the descriptor of
  // a later entry. The last one is an ordinary entry with known sizes.
  std::vector<ZipItem> items{make("first", Pattern(3000, 6), 8), make("second", "two", 0),
                             make("third", Pattern(500, 7), 8), ZipItem{.name = "x", .data = fake}};
  std::string a = BuildZip(items).bytes;
  TZipRead z(Bytes(a), a.size());
  ASSERT_EQ(z.Count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(z.UnZip(i), items[i].data) << items[i].name;

  struct Case {
    const char* what;
    ZipItem item;
  };
  ZipItem noSig = make("nosig", "abc", 8);
  noSig.descriptorSignature = false;
  // Zero sizes and a missing signature make the search give up. An empty deflated entry still has
  // a few compressed bytes but a full size of 0; an empty stored one has 0 for both.
  std::vector<Case> failing{{"zero full size", make("zero", "", 8)},
                            {"zero compressed size", make("zero", "", 0)},
                            {"descriptor without signature", noSig}};
  for (const Case& c : failing) {
    std::string s = BuildZip({c.item}).bytes;
    TZipRead r(Bytes(s), s.size());
    // Opening still succeeds and the entry is listed; the failure shows up when its sizes or data
    // are asked for, and then as false or an empty result, not as an exception.
    ASSERT_EQ(r.Count(), 1) << c.what;
    TFileInfo info;
    EXPECT_FALSE(r.RetrieveFileInfo(0, info)) << c.what;
    EXPECT_EQ(r.FullSize(0), std::nullopt) << c.what;
    EXPECT_EQ(r.UnZip(0), "") << c.what;
    TMemoryStream m;
    EXPECT_FALSE(r.UnZip(0, &m)) << c.what;
  }
}

TEST(ZipExtract, BadDataFailsTheExtraction) {
  std::string good = Pattern(20000, 8);
  std::string deflated = test::RawDeflate(good);
  // The two ways of extracting report failure differently: to a string raises an error, while to a
  // stream mostly answers false. The stream form still raises for corrupt deflate data, for
  // encrypted entries and for sizes over the limit, so a caller has to handle both.
  struct Case {
    const char* what;
    ZipItem item;
    std::function<void(BuiltZip&)> damage;
    std::string stringError;  // UnZip to a string
    std::string streamError;  // UnZip to a stream; "no error" when it answers false
  };
  auto none = [](BuiltZip&) {};
  // The full size in both headers, so that they agree.
  auto fullSize = [](uint32_t v) {
    // The value is captured by copy because the returned function runs after fullSize has ended.
    // Changing one header alone would trigger the check that local and central agree and hide the
    // check being tested.
    return [v](BuiltZip& b) {
      Put32(b.bytes, b.local[0] + 22, v);
      Put32(b.bytes, b.central[0] + 24, v);
    };
  };
  // Where packed is given, it replaces the compressed bytes while the headers still describe data.
  // The offset 30 + 5 + 100 skips the local header and the name s.bin to reach byte 100 of the
  // contents. The size 0x0FFFFFF0 is 16 below the limit of 268435456, so it passes that check and
  // is refused as impossible for so few compressed bytes. CRCs are printed without leading zeros,
  // hence the seven digits of f4ff68b.
  std::vector<Case> cases{
      {"altered stored data",
       {.name = "s.bin", .data = good},
       [](BuiltZip& b) { b.bytes[b.local[0] + 30 + 5 + 100] ^= 1; },
       "Error decompressing s.bin: CRC mismatch: stored 73e2b3ac, computed 8decdb94",
       "no error"},
      {"deflated to other bytes",
       {.name = "d", .data = "aaaa", .method = 8, .packed = test::RawDeflate("bbbb")},
       none,
       "Error decompressing d: CRC mismatch: stored ad98e545, computed f4ff68b",
       "no error"},
      {"truncated deflate",
       {.name = "t", .data = good, .method = 8, .packed = deflated.substr(0, deflated.size() / 2)},
       none,
       "Error decompressing t: deflate data truncated",
       "no error"},
      {"corrupt deflate",
       {.name = "c",
        .data = good,
        .method = 8,
        .packed = "\xff\xff\xff\xff" + std::string(100, 'j')},
       none,
       "Error decompressing c: deflate data corrupt",
       "Error -3 during UnCompressStream process"},
      {"deflate data before other bytes",
       {.name = "x", .data = good, .method = 8, .packed = deflated + "junk"},
       none,
       "Error decompressing x: deflate data end after " + std::to_string(deflated.size()) +
           " of the " + std::to_string(deflated.size() + 4) + " compressed bytes",
       "no error"},
      {"full size beyond what deflate can give",
       {.name = "big", .data = good, .method = 8},
       fullSize(0x0FFFFFF0),
       "Error decompressing big: 268435440 bytes declared for " + std::to_string(deflated.size()) +
           " compressed bytes, more than deflate can give",
       "no error"},
      {"full size beyond the limit",
       {.name = "huge", .data = good, .method = 8},
       fullSize(0xFFFFFFF0),
       "Error decompressing huge: 4294967280 bytes, more than the limit of 268435456 bytes",
       "Error decompressing huge: 4294967280 bytes, more than the limit of 268435456 bytes"},
      {"full size smaller than the data",
       {.name = "small", .data = good, .method = 8},
       fullSize(100),
       "Error decompressing small: deflate data give more than the declared 100 bytes",
       "no error"},
      {"full size larger than the data",
       {.name = "large", .data = good, .method = 8},
       fullSize(20001),
       "Error decompressing large: deflate data give 20000 bytes, the header declares 20001",
       "no error"},
      {"stored sizes that differ",
       {.name = "st", .data = good},
       fullSize(30000),
       "Error decompressing st: stored entry of 20000 bytes declares 30000",
       "no error"},
      {"headers that disagree",
       {.name = "h", .data = good, .method = 8},
       [](BuiltZip& b) { Put32(b.bytes, b.central[0] + 16, 1234); },
       "Error decompressing h: the local and the central header disagree on CRC or sizes",
       "no error"},
      {"encrypted and stored",
       {.name = "e0", .data = good},
       [](BuiltZip& b) { b.bytes[b.local[0] + 6] |= 1; },
       "Error decompressing e0: encrypted entries are not supported",
       "Error decompressing e0: encrypted entries are not supported"},
      {"encrypted and deflated",
       {.name = "e8", .data = good, .method = 8},
       [](BuiltZip& b) { b.bytes[b.local[0] + 6] |= 1; },
       "Error decompressing e8: encrypted entries are not supported",
       "Error decompressing e8: encrypted entries are not supported"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuiltZip b = BuildZip({c.item});
    c.damage(b);
    TZipRead z(Bytes(b.bytes), b.bytes.size());
    ASSERT_EQ(z.Count(), 1);
    EXPECT_EQ(ErrorOf([&] { z.UnZip(0); }), c.stringError);
    bool result = false;
    TMemoryStream m;
    EXPECT_EQ(ErrorOf([&] { result = z.UnZip(0, &m); }), c.streamError);
    // It stays false in both outcomes: UnZip answered false, or it raised before the assignment.
    EXPECT_FALSE(result);
  }

  // What a failed check wrote stays in the stream.
  BuiltZip b = BuildZip({{.name = "s.bin", .data = good}});
  b.bytes[b.local[0] + 30 + 5] ^= 1;
  TZipRead z(Bytes(b.bytes), b.bytes.size());
  TMemoryStream m;
  EXPECT_FALSE(z.UnZip(0, &m));
  // The CRC is known only after the last byte, by which time the stream already holds the
  // contents. After a false answer the caller has to discard them.
  EXPECT_EQ(m.Size(), static_cast<int64_t>(good.size()));
}

// A small entry that inflates to far more than it declares is cut off at the declared
// size, whichever way it is extracted, and the size limit holds before anything is read.
TEST(ZipExtract, InflationStopsAtTheDeclaredSizeAndTheLimit) {
  // 64 MiB of zeros, 67108864 bytes, which deflate to a tiny fraction of that.
  const std::string zeros(64u << 20, '\0');
  BuiltZip b = BuildZip({{.name = "bomb.xml", .data = zeros, .method = 8}});
  // Both headers get the false size; if they differed, that disagreement would be reported first.
  for (size_t at : {b.local[0] + 22, b.central[0] + 24}) Put32(b.bytes, at, 1000);
  TZipRead z(Bytes(b.bytes), b.bytes.size());
  EXPECT_EQ(ErrorOf([&] { z.UnZip(0); }),
            "Error decompressing bomb.xml: deflate data give more than the declared 1000 bytes");
  TMemoryStream m;
  EXPECT_FALSE(z.UnZip(0, &m));
  EXPECT_LE(m.Size(), 1000);

  // The same contents with their true size, so that the limit alone is what stops the extraction.
  BuiltZip whole = BuildZip({{.name = "big.xml", .data = zeros, .method = 8}});
  TZipRead w(Bytes(whole.bytes), whole.bytes.size());
  w.SetMaxEntrySize(1u << 20);
  const std::string limit =
      "Error decompressing big.xml: 67108864 bytes, more than the limit of 1048576 bytes";
  EXPECT_EQ(ErrorOf([&] { w.UnZip(0); }), limit);
  TMemoryStream none;
  EXPECT_EQ(ErrorOf([&] { w.UnZip(0, &none); }), limit);
  // The limit is compared with the declared size before any output, so the stream is untouched,
  // unlike after a failed CRC check.
  EXPECT_EQ(none.Size(), 0);
  w.SetMaxEntrySize(TZipRead::kDefaultMaxEntrySize);
  // The limit can be changed on an open reader and applies to the next extraction; the refusals
  // before it left nothing that gets in the way.
  EXPECT_EQ(w.UnZip(0).size(), zeros.size());
}

// ---------------------------------------------------------------------------------------

TEST(ZipFiles, UnZipAllCreatesNestedDirectoriesAndSetsTimes) {
  // DOS times have steps of two seconds, so the seconds have to be even to come back exactly.
  uint32_t when = test::DosTime(2021, 3, 4, 5, 6, 8);
  // A name stored with a backslash has to land in the same folder a as one stored with slashes.
  // The a/ entry comes after a file that needs it, so directories must be made from the file
  // names.
  std::vector<ZipItem> items{
      {.name = "a/b/c.txt", .data = Pattern(3000, 9), .method = 8, .dosTime = when},
      {.name = "a/", .data = ""},
      {.name = "top.bin", .data = Pattern(10, 10), .dosTime = when},
      {.name = "a\\d.txt", .data = "back", .descriptor = true, .dosTime = when},
      {.name = "now.txt", .data = "no time"},
  };
  std::string a = BuildZip(items).bytes;
  TZipRead z(Bytes(a), a.size());
  test::TempDir dir;
  std::string dest = dir.File("x/y/z");  // no trailing separator: UnZipAll adds it
  std::time_t before = std::time(nullptr);
  EXPECT_EQ(z.UnZipAll(dest), -1);
  EXPECT_EQ(test::ReadFile(dest + "/a/b/c.txt"), items[0].data);
  EXPECT_EQ(test::ReadFile(dest + "/top.bin"), items[2].data);
  EXPECT_EQ(test::ReadFile(dest + "/a/d.txt"), "back");
  EXPECT_EQ(test::ReadFile(dest + "/now.txt"), "no time");
  // Four files and nothing else: no temporary file remains beside them.
  EXPECT_EQ(FilesBelow(dir.path()), 4u);

  std::tm tm{};
  tm.tm_year = 2021 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 5;
  tm.tm_min = 6;
  tm.tm_sec = 8;
  // DOS times are local time without a zone, so mktime is left to find out whether daylight saving
  // applied on that day.
  tm.tm_isdst = -1;
  std::time_t expected = std::mktime(&tm);
  for (const char* f : {"/a/b/c.txt", "/top.bin", "/a/d.txt"}) {
    struct stat st;
    ASSERT_EQ(::stat((dest + f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, expected) << f;
  }
  struct stat st;
  ASSERT_EQ(::stat((dest + "/now.txt").c_str(), &st), 0);
  // An entry without a time keeps the moment of extraction. The five seconds allow for a file
  // system clock that lags behind or rounds.
  EXPECT_GE(st.st_mtime, before - 5);

  // To a named file, and by name.
  EXPECT_TRUE(z.UnZip(0, dir.File("named.out"), true));
  EXPECT_EQ(test::ReadFile(dir.File("named.out")), items[0].data);
  // The last argument decides what the path means: with true it is the file to write, otherwise a
  // directory, created if needed, in which the entry's own name is used.
  EXPECT_TRUE(z.UnZip("top.bin", dir.File("n2/"), false));
  EXPECT_EQ(test::ReadFile(dir.File("n2/top.bin")), items[2].data);
  EXPECT_FALSE(z.UnZip("absent", dir.File("n3/")));
  EXPECT_FALSE(z.UnZip(7, dir.File("n3/")));
  EXPECT_FALSE(z.UnZip(1, ""));  // an empty directory cannot be made sure of
}

TEST(ZipFiles, UnZipAllStopsAtTheFirstFailure) {
  BuiltZip b = BuildZip({{.name = "one", .data = "1"},
                         {.name = "bad", .data = Pattern(50, 11)},
                         {.name = "three", .data = "3"}});
  // Skips the local header and the three letters of bad, then flips a bit in byte 10 of the
  // contents, so that the CRC check fails.
  b.bytes[b.local[1] + 30 + 3 + 10] ^= 1;
  TZipRead z(Bytes(b.bytes), b.bytes.size());
  test::TempDir dir;
  // The result is the index of the entry that failed, or -1 when none did. Entries before it stay
  // on disk, and those after it are not tried.
  EXPECT_EQ(z.UnZipAll(dir.path()), 1);
  EXPECT_TRUE(FileExists(dir.File("one")));
  EXPECT_FALSE(FileExists(dir.File("bad")));  // checked before it is put in place
  EXPECT_FALSE(FileExists(dir.File("three")));
  EXPECT_EQ(FilesBelow(dir.path()), 1u);  // nor left under another name

  // A file of the name that is there already keeps its bytes.
  test::WriteTempFile(dir, "bad", "earlier");
  test::WriteTempFile(dir, "kept", "earlier");
  EXPECT_EQ(z.UnZipAll(dir.path()), 1);
  // The same promise holds when the caller names the file: the earlier contents are replaced only
  // once the new ones have passed their check.
  EXPECT_FALSE(z.UnZip(1, dir.File("kept"), true));
  EXPECT_EQ(test::ReadFile(dir.File("bad")), "earlier");
  EXPECT_EQ(test::ReadFile(dir.File("kept")), "earlier");
  // The files are one, bad and kept.
  EXPECT_EQ(FilesBelow(dir.path()), 3u);
}

TEST(ZipFiles, NamesThatLeaveTheDestinationAreRefused) {
  test::TempDir dir;
  // The destination lies inside the temporary directory, so a file that climbs one level out of it
  // would still be counted by FilesBelow.
  std::string dest = dir.File("out/");
  // Parent steps with either separator, paths from the root, drive letters with and without a
  // separator, and names that first go down and then climb out or end on a parent step.
  const char* refused[] = {"..\\..\\x", "../../x",   "/etc/x", "\\x", "C:\\x",
                           "c:x",       "a/../../x", "a\\..",  "..",  "a/b/../../../x"};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    std::string a = BuildZip({{.name = name, .data = "evil"}}).bytes;
    TZipRead z(Bytes(a), a.size());
    // Such an entry is listed like any other; the refusal comes when its name would be used to
    // build a path.
    ASSERT_EQ(z.Count(), 1);
    EXPECT_FALSE(z.UnZip(0, dest));
    // Here 0 is a failure, the index of the first entry; success would be -1.
    EXPECT_EQ(z.UnZipAll(dest), 0);
    EXPECT_EQ(FilesBelow(dir.path()), 0u);
  }

  std::string a = BuildZip({{.name = "fine", .data = "f"},
                            {.name = "sub/../../../x", .data = "evil"},
                            {.name = "late", .data = "l"}})
                      .bytes;
  TZipRead z(Bytes(a), a.size());
  // The refusal in the middle ends the run: fine has been written by then, and late is not
  // reached.
  EXPECT_EQ(z.UnZipAll(dest), 1);
  EXPECT_EQ(FilesBelow(dir.path()), 1u);
  EXPECT_TRUE(FileExists(dest + "fine"));
  // The caller names the file itself: the entry name does not matter.
  EXPECT_TRUE(z.UnZip(1, dir.File("chosen"), true));
  EXPECT_EQ(test::ReadFile(dir.File("chosen")), "evil");

  // Dots are refused only as a whole path component of exactly two. Names that begin or end with
  // them, or consist of three, are ordinary.
  std::string ok =
      BuildZip({{.name = "..a/b..", .data = "1"}, {.name = "c..d/...", .data = "2"}}).bytes;
  TZipRead okz(Bytes(ok), ok.size());
  EXPECT_EQ(okz.UnZipAll(dir.File("ok")), -1);
  EXPECT_EQ(test::ReadFile(dir.File("ok/..a/b..")), "1");
  EXPECT_EQ(test::ReadFile(dir.File("ok/c..d/...")), "2");
}

TEST(ZipFiles, EnsureDirectory) {
  test::TempDir dir;
  std::string empty;
  // The argument is changed in place to end in a separator, which is why named strings are passed
  // here.
  EXPECT_FALSE(TZipRead::EnsureDirectory(empty));
  std::string existing = dir.path();
  EXPECT_TRUE(TZipRead::EnsureDirectory(existing));
  EXPECT_EQ(existing, dir.path() + "/");
  std::string nested = dir.File("p/q/r/");
  EXPECT_TRUE(TZipRead::EnsureDirectory(nested));
  struct stat st;
  EXPECT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  test::WriteTempFile(dir, "plain", "x");
  // A plain file stands where a parent directory is needed, so the directory cannot be made.
  std::string underFile = dir.File("plain/sub");
  EXPECT_FALSE(TZipRead::EnsureDirectory(underFile));
  // The separator is appended even though the call failed, so a false answer does not mean that
  // the string is unchanged.
  EXPECT_EQ(underFile, dir.File("plain/sub/"));
}

}  // namespace
}  // namespace quillet
