// TPdfWrite: the one path by which bytes of PDF output are produced. It appends to a
// destination stream through a small buffer inside the object, and owns the engine's
// number formats and string escapes. Every method returns the writer so calls chain.
//
// Overloads: Add(char) writes a byte, Add(int32_t) a decimal number; an uint8_t argument
// promotes to int and is written as a number, so cast bytes to char.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/datetime.h"
#include "platform/io/streams.h"

namespace quillet {

class TPdfDocumentBase;

/// What encrypts the strings and streams of a file: the security handler, seen from the
/// object layer. The writer hands it the numbers of the indirect object whose body it is
/// writing, from which the handler derives that object's key.
class TPdfCipher {
 public:
  virtual ~TPdfCipher() = default;
  /// How many bytes Count bytes become once encrypted: a block cipher adds its
  /// initialisation vector and padding, a stream cipher nothing.
  virtual int32_t EncryptedSize(int32_t Count) const { return Count; }
  /// Encrypts Count bytes from BufIn into BufOut, which holds EncryptedSize(Count) bytes
  /// (BufOut may be BufIn), with the key of object (ObjectNumber, GenerationNumber).
  virtual void EncryptBuffer(int32_t ObjectNumber, int32_t GenerationNumber, const uint8_t* BufIn,
                             uint8_t* BufOut, int32_t Count) = 0;
};

/// The single-byte codes a text was shown with, one bit per code (a font keeps one): four
/// 64-bit words, the first holding codes 0 to 63, so that a whole text can be checked
/// against them at once.
class TPdfUsedChars {
 public:
  bool test(size_t c) const { return (fWords[(c >> 6) & 3] >> (c & 63)) & 1; }
  void set(size_t c) { fWords[(c >> 6) & 3] |= uint64_t{1} << (c & 63); }
  size_t count() const;
  const uint64_t* Words() const { return fWords; }
  /// Adds the codes of `words` (laid out as Words()).
  void Merge(const uint64_t (&words)[4]) {
    for (int w = 0; w < 4; ++w) fWords[w] |= words[w];
  }

 private:
  uint64_t fWords[4] = {};
};

/// A colour 00BBGGRR (red in the lowest byte); a negative value names a system colour
/// whose index is the lowest byte.
using TPdfColor = int32_t;

class TPdfWrite {
 public:
  /// Positions count from the stream's current position, so Position() is absolute in it
  /// (a stream already 2 GiB long raises EPdfInvalidOperation).
  TPdfWrite(TPdfDocumentBase* Destination, TStream* DestStream);
  /// The same with a buffer of BufferSize bytes taken from the heap when that is more than
  /// the built-in one, so that a whole file goes to its stream in few large writes.
  TPdfWrite(TPdfDocumentBase* Destination, TStream* DestStream, size_t BufferSize);
  ~TPdfWrite();
  TPdfWrite(const TPdfWrite&) = delete;
  TPdfWrite& operator=(const TPdfWrite&) = delete;

  /// Raw bytes. Texts too long for the buffer's free room go straight to the stream.
  TPdfWrite& Add(char c) {
    if (B >= BEnd) Save();
    *B++ = static_cast<uint8_t>(c);
    return *this;
  }
  TPdfWrite& Add(std::string_view Text) { return Add(Text.data(), Text.size()); }
  TPdfWrite& Add(const char* Text, size_t Len) {
    if (Len != 0 && static_cast<ptrdiff_t>(Len) < BEnd - B) {
      std::memcpy(B, Text, Len);
      B += Len;
      return *this;
    }
    return AddLong(Text, Len);
  }

  /// Integers: plain decimal; with a space; fixed width (zero-padded, last DigitCount
  /// digits kept, negatives as 0) with a space; big-endian binary of bytesize bytes.
  TPdfWrite& Add(int32_t Value);
  TPdfWrite& AddWithSpace(int32_t Value);
  TPdfWrite& Add(int32_t Value, int DigitCount);
  TPdfWrite& AddIntegerBin(int32_t value, int bytesize);

  /// Doubles: two decimals with trailing zeros trimmed; the same with a space and "0 " for
  /// magnitudes below 0.01; exactly Decimals decimals (at most 18) with a space.
  TPdfWrite& Add(double Value);
  TPdfWrite& AddWithSpace(double Value);
  TPdfWrite& AddWithSpace(double Value, unsigned Decimals);

  /// Upper-case hex of every byte; one 16-bit value as four hex digits.
  TPdfWrite& AddHex(std::string_view Bin);
  TPdfWrite& AddHex4(uint32_t aWordValue);

  /// Literal-string escaping of TextLen bytes (no parentheses added).
  TPdfWrite& AddEscape(const char* Text, size_t TextLen);
  TPdfWrite& AddEscape(std::string_view Text) { return AddEscape(Text.data(), Text.size()); }
  /// AddEscape of the text, encrypted first with the current object's key when the
  /// document has a cipher. Every literal string of the object layer goes through here.
  TPdfWrite& AddEscapeContent(std::string_view Text);
  /// Name escaping (`#XX`) up to the first zero byte; no leading slash.
  TPdfWrite& AddEscapeName(std::string_view Text);
  /// The show-text escaper of the canvas: up to the first zero byte; each byte is marked
  /// in Used (when given: the set of the font shown with); 0xA0 is written as a space.
  /// Never encrypts.
  TPdfWrite& AddEscapeText(std::string_view Text, TPdfUsedChars* Used);

  /// The RGB components of a colour as three numbers 0..1, each followed by a space.
  TPdfWrite& AddColorStr(TPdfColor Color);
  /// Count pixels of blue-green-red memory order written as red-green-blue bytes.
  void AddRGB(const uint8_t* P, int PInc, int Count);
  /// YYYY-MM-DDThh:mm:ss (no fraction, no zone).
  TPdfWrite& AddIso8601(TDateTime DateTime);

  /// UTF-16 code units as four hex digits each, high byte first, no delimiters; encrypted
  /// with the current object's key when the document is encrypted.
  TPdfWrite& AddUnicodeHex(const char16_t* PW, int32_t WideCharCount);
  TPdfWrite& AddUnicodeHex(std::u16string_view Text) {
    return AddUnicodeHex(Text.data(), static_cast<int32_t>(Text.size()));
  }
  /// AddUnicodeHex of the text converted from the writer's code page.
  TPdfWrite& AddToUnicodeHex(std::string_view Text);
  /// A whole UTF-16 text string: <FEFF + hex + >; encrypted documents encrypt the byte
  /// order mark with the text, so the string is then < + hex of the result + >.
  TPdfWrite& AddUnicodeHexTextString(std::u16string_view Text);

  /// Bytes written so far, flushed or not, counted from the stream's start. Positions are
  /// 32-bit: output that would pass 2 GiB raises EPdfInvalidOperation instead.
  int32_t Position() const {
    const int64_t p = static_cast<int64_t>(fDestStreamPosition) + (B - fBuf);
    if (p > kMaxPosition) RefuseBeyondLimit();
    return static_cast<int32_t>(p);
  }
  /// Flushes the buffer into the destination stream.
  TPdfWrite& Save();
  /// Everything in the destination stream plus the buffer (for writers over their own
  /// in-memory stream).
  std::string ToPDFString();

  TPdfDocumentBase* Doc() const { return fDoc; }
  /// The indirect object whose body is being written through this writer: every indirect
  /// object's WriteBody sets it, and the cipher encrypts with its key.
  void SetCurrentObject(int32_t ObjectNumber, int32_t GenerationNumber) {
    fObjectNumber = ObjectNumber;
    fGenerationNumber = GenerationNumber;
  }
  int32_t CurrentObjectNumber() const { return fObjectNumber; }
  int32_t CurrentGenerationNumber() const { return fGenerationNumber; }
  int32_t CodePage() const { return fCodePage; }
  TStream* DestStream() const { return fDestStream; }

 private:
  static constexpr int kBufferSize = 520;
  static constexpr int kEndMark = 511;
  /// Bytes past the end mark that the multi-byte writes may use.
  static constexpr int kSlack = kBufferSize - kEndMark;
  static constexpr int64_t kMaxPosition = 2147483647;

  /// Raises EPdfInvalidOperation: the output would pass what 32-bit positions address.
  [[noreturn]] static void RefuseBeyondLimit();
  /// Moves the position past Len more bytes that go to the stream, refusing first.
  void Advance(size_t Len) {
    if (Len > static_cast<uint64_t>(kMaxPosition - fDestStreamPosition)) RefuseBeyondLimit();
    fDestStreamPosition += static_cast<int32_t>(Len);
  }

  int32_t Room() const { return static_cast<int32_t>(BEnd - B); }
  void WriteDirect(const char* Text, size_t Len);
  /// Add of a text that does not fit in the buffer's free room.
  TPdfWrite& AddLong(const char* Text, size_t Len);
  void WriteFixed(double Value, unsigned Decimals, bool Trim);
  /// The bytes encrypted with the current object's key (the cipher must exist).
  std::string Encrypted(std::string_view Bytes);

  uint8_t* B;
  uint8_t* BEnd;
  uint8_t* BEnd4;
  TStream* fDestStream;
  int32_t fDestStreamPosition;
  int32_t fCodePage;
  /// State of the glyph encoder between text-showing calls (not read before that encoder).
  enum TAddGlyphFont : uint8_t { fNone, fMain, fFallBack };
  [[maybe_unused]] TAddGlyphFont fAddGlyphFont = fNone;
  TPdfDocumentBase* fDoc;
  int32_t fObjectNumber = 0;
  int32_t fGenerationNumber = 0;
  uint8_t* fBuf;  // Tmp, or the heap buffer
  std::unique_ptr<uint8_t[]> fHeapBuf;
  size_t fHeapSize = 0;
  uint8_t Tmp[kBufferSize];
};

}  // namespace quillet
