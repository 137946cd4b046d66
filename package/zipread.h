// Read-only access to the entries of a ZIP archive, indexed once from its central
// directory and extracted on request with CRC-32 and size checks. Stored (0) and
// deflated (8) entries only; no writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/streams.h"

namespace quillet {

/// A byte string: one byte per character, no character set.
using ZipString = std::string;

struct TFileInfo;
struct TFileHeader;

/// One file entry of the archive: its name, where its name and data lie in the archive
/// bytes, and the records of its two headers as they were read.
class TZipEntry {
 public:
  /// The decoded name, every "/" replaced by "\".
  const std::u16string& zipName() const { return zipName_; }
  /// The name bytes inside the local header, as stored (in the archive bytes).
  const uint8_t* storedName() const { return storedName_; }
  /// The first byte of the entry data (in the archive bytes).
  const uint8_t* data() const { return data_; }
  /// The record of the local header and the central directory header, decoded; their
  /// layout is the reader's own, for the library and its tests.
  TFileInfo infoLocal() const;
  TFileHeader infoDirectory() const;

 private:
  friend class TZipRead;
  static constexpr size_t kInfoSize = 26;    // the record shared by both headers
  static constexpr size_t kHeaderSize = 46;  // the central directory header
  uint8_t local_[kInfoSize] = {};
  uint8_t central_[kHeaderSize] = {};
  const uint8_t* data_ = nullptr;
  const uint8_t* storedName_ = nullptr;
  std::u16string zipName_;
};

/// Makes an archive that the program carries in its own image findable by the resource
/// constructor under `name` and `type` (compared without regard to ASCII case). The
/// bytes must outlive every reader made from them. A second registration replaces the first.
void RegisterZipResource(std::string_view name, std::string_view type, const void* data,
                         size_t size);
void UnregisterZipResource(std::string_view name, std::string_view type);

class TZipRead {
 public:
  /// Opens and maps the file read-only; raises "Missing File" when it cannot be opened.
  explicit TZipRead(const std::string& aFileName, int64_t ZipStartOffset = 0, int64_t Size = 0);
  explicit TZipRead(const std::u16string& aFileName, int64_t ZipStartOffset = 0, int64_t Size = 0);
  /// Maps an open file descriptor read-only; the caller keeps the descriptor. The value
  /// 0 leaves the reader empty.
  explicit TZipRead(int aFile, int64_t ZipStartOffset = 0, int64_t Size = 0);
  /// An archive in memory, which must stay alive and unchanged for the reader's lifetime.
  TZipRead(const uint8_t* BufZip, size_t Size);
  /// An archive registered with RegisterZipResource; empty when none is registered.
  /// Instance names the module; there is one module, the program itself.
  TZipRead(uintptr_t Instance, std::string_view ResName, std::string_view ResType);
  ~TZipRead();
  TZipRead(const TZipRead&) = delete;
  TZipRead& operator=(const TZipRead&) = delete;

  /// The first entry named aName without regard to ASCII case ("\" separators); -1 when
  /// there is none or aName is empty.
  int32_t NameToIndex(std::u16string_view aName) const;
  int32_t NameToIndex(std::string_view aNameUtf8) const;

  /// The entry's local TFileInfo, with CRC and sizes completed for data-descriptor
  /// entries. False for a bad index or when the sizes cannot be found.
  bool RetrieveFileInfo(int32_t Index, TFileInfo& Info) const;
  /// The uncompressed size of the entry as RetrieveFileInfo finds it; none when that
  /// fails (a bad index, or sizes that cannot be found).
  std::optional<uint32_t> FullSize(int32_t Index) const;

  /// The largest uncompressed entry an extraction produces (256 MiB unless set): a larger
  /// declared size raises "Error decompressing" with the sizes.
  static constexpr uint64_t kDefaultMaxEntrySize = uint64_t{256} << 20;
  void SetMaxEntrySize(uint64_t Value);
  uint64_t MaxEntrySize() const { return fMaxEntrySize; }

  /// The uncompressed entry (empty when RetrieveFileInfo fails). Raises EZipReadError on
  /// a bad method and, as "Error decompressing <name>: <what is wrong>", on an encrypted
  /// entry, a size beyond MaxEntrySize, sizes that disagree, damaged deflate data or a
  /// CRC mismatch. Never produces more than the declared size.
  ZipString UnZip(int32_t aIndex) const;
  ZipString UnZip(std::u16string_view aName) const;
  ZipString UnZip(std::string_view aNameUtf8) const;
  /// Writes the uncompressed entry to aDest; true when sizes and CRC match (no more than
  /// the declared size is written). Raises like UnZip(aIndex) on a bad method, an
  /// encrypted entry or a size beyond MaxEntrySize.
  bool UnZip(int32_t aIndex, TStream* aDest) const;
  /// Writes the entry to DestDir + its name (DestDir ends with "/"; the entry's directories
  /// are created), or to the file DestDir itself when DestDirIsFileName. False when the
  /// check fails or when the name would lead outside DestDir (absolute, drive letter, ".."
  /// component): such an entry writes nothing. The file is written beside its name and put
  /// in place once checked, so that a failure leaves a file already there as it was;
  /// raises EStreamError when it cannot be written.
  bool UnZip(int32_t aIndex, const std::string& DestDir, bool DestDirIsFileName = false) const;
  bool UnZip(std::u16string_view aName, const std::string& DestDir,
             bool DestDirIsFileName = false) const;
  bool UnZip(std::string_view aNameUtf8, const std::string& DestDir,
             bool DestDirIsFileName = false) const;
  /// Extracts every entry into DestDir; -1 when all succeeded, else the index of the
  /// first entry that failed (nothing after it is extracted).
  int32_t UnZipAll(const std::string& DestDir) const;

  /// Creates the directory path Dir ("/" separated), appending a missing trailing "/".
  static bool EnsureDirectory(std::string& Dir);

  /// The file entries kept (directories excluded).
  int32_t Count() const { return count_; }
  /// Entry `i` of 0 .. Count() - 1; its pointers point into the archive bytes.
  const TZipEntry& Entry(int32_t i) const { return entries_.at(static_cast<size_t>(i)); }
  /// The offset of the central directory in the archive.
  uint32_t ReadOffset() const { return readOffset_; }

 private:
  const uint8_t* buf_ = nullptr;              // start of the archive bytes
  const uint8_t* firstFileHeader_ = nullptr;  // first central directory header
  uint32_t readOffset_ = 0;                   // offset of the central directory
  int32_t count_ = 0;                         // file entries kept (directories excluded)
  std::vector<TZipEntry> entries_;            // only the first count_ slots are meaningful

  void OpenFromHandle(int aFile, int64_t ZipStartOffset, int64_t Size);
  void IndexDirectory(const uint8_t* BufZip, size_t Size);
  bool ExtractToStream(int32_t aIndex, const TFileInfo& Info, TStream* aDest) const;
  /// Raises for what no extraction of the entry can do (method, encryption, size limit).
  void CheckExtractable(const TZipEntry& e, const TFileInfo& Info) const;
  /// What is wrong with the entry's sizes before reading its data; empty when nothing.
  std::string SizesProblem(const TZipEntry& e, const TFileInfo& Info) const;
  void ReleaseMapping();
  [[noreturn]] void Fail(const std::string& message);
  /// "ZIP format" with the check that failed and where.
  [[noreturn]] void FailFormat(const std::string& what);

  size_t size_ = 0;  // archive size in bytes, from buf
  uint64_t fMaxEntrySize = kDefaultMaxEntrySize;
  int file_ = -1;  // descriptor opened by the path constructor
  TMappedFile map_;
};

}  // namespace quillet
