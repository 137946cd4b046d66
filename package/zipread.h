// Read-only access to the entries of a ZIP archive, indexed once from its central
// directory and extracted on request with CRC-32 and size checks. Stored (0) and
// deflated (8) entries only; no writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/streams.h"

namespace quillet {

/// A byte string: one byte per character, no character set.
using ZipString = std::string;

/// The part shared by the local and the central header (26 bytes in the archive).
struct TFileInfo {
  static constexpr size_t kSize = 26;

  uint16_t neededVersion = 0;
  uint16_t flags = 0;  // bit 3: data descriptor; bit 11: UTF-8 name; bits 7-10: AlgoID
  uint16_t zzipMethod = 0;
  uint32_t zlastMod = 0;  // DOS packed time and date
  uint32_t zcrc32 = 0;
  uint32_t zzipSize = 0;
  uint32_t zfullSize = 0;
  uint16_t nameLen = 0;
  uint16_t extraLen = 0;

  /// Decodes the 26 little-endian bytes at p.
  static TFileInfo Read(const uint8_t* p);

  bool GetUTF8FileName() const { return (flags & 0x0800) != 0; }
  void SetUTF8FileName() { flags |= 0x0800; }
  void UnSetUTF8FileName() { flags &= 0xF7FF; }
  int AlgoID() const { return (flags >> 7) & 15; }
  void SetAlgoID(int value);
  /// Same method, flags, sizes and CRC. Raises EZipReadError when either side keeps its
  /// sizes in a data descriptor (compressed size 0).
  bool SameAs(const TFileInfo& aInfo) const;
};

/// The central directory header (46 bytes), followed by name, extra field and comment.
struct TFileHeader {
  static constexpr size_t kSize = 46;
  static constexpr uint32_t kSignature = 0x02014B50;

  uint32_t signature = 0;
  uint16_t madeBy = 0;
  TFileInfo fileInfo;
  uint16_t commentLen = 0;
  uint16_t firstDiskNo = 0;
  uint16_t intFileAttr = 0;
  uint32_t extFileAttr = 0;  // bit 4: directory
  uint32_t localHeadOff = 0;

  static TFileHeader Read(const uint8_t* p);

  bool IsFolder() const { return (extFileAttr & 0x10) != 0; }
  void Init();
};

/// One file entry of the archive. The pointers point into the archive bytes.
struct TZipEntry {
  TFileInfo infoLocal;                  // the TFileInfo of the local header
  TFileHeader infoDirectory;            // the central directory header
  const uint8_t* data = nullptr;        // first byte of the entry data
  const uint8_t* storedName = nullptr;  // the name bytes of the local header
  std::u16string zipName;               // decoded name, "/" replaced by "\"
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
