#include "service/combined.h"

#include <algorithm>
#include <string_view>

#include "package/zlibhelpers.h"
#include "pdf/canvas/pdfcanvas.h"
#include "platform/base/codepage.h"
#include "service/letterdata.h"

namespace quillet {

namespace {

// Pages a node of a combined document's page tree takes (and nodes a node above them):
// a file of this many pages or fewer has the one node of a single letter.
constexpr int32_t kPagesPerNode = 256;

}  // namespace

TCombinedSeed::TCombinedSeed(const std::string& seed) {
  md5_init(&md5_);
  md5_update(&md5_, seed.size(), reinterpret_cast<const uint8_t*>(seed.data()));
}

void TCombinedSeed::Add(const TRecord& record) {
  std::string seed;
  AppendSeed(seed, record);
  md5_update(&md5_, seed.size(), reinterpret_cast<const uint8_t*>(seed.data()));
}

std::array<uint8_t, 16> TCombinedSeed::Digest() {
  std::array<uint8_t, 16> digest{};
  md5_digest(&md5_, MD5_DIGEST_SIZE, digest.data());
  return digest;
}

TCombinedLetters::TCombinedLetters(const TLetterSettings& s, TStream* out)
    : s_(s), out_(out), doc_(NewDocument(s, true)) {
  doc_->SetCompactFlushedPages(true);
  // The page tree grows in nodes written as they fill, so that it is not held whole.
  doc_->SetPageTreeNodeSize(kPagesPerNode);
}

TCombinedLetters::~TCombinedLetters() = default;

void TCombinedLetters::SetSeedDigest(const std::array<uint8_t, 16>& digest) {
  doc_->SetFileIDSeedDigest(digest);
}

void TCombinedLetters::SetDeflateThreads(int32_t threads) {
  doc_->SetCompressionThreads(std::clamp(threads, 1, TDeflatePool::kMaxWorkers));
}

void TCombinedLetters::Add(const TRecord& record, int64_t number, const std::string& title) {
  const size_t firstPage = started_ ? doc_->RawPages().size() : 0;
  FillValues(*doc_, record);
  if (s_.Data) FillLetterData(*doc_, *s_.Data, s_.DataSettings, record);
  if (s_.Styled) {
    TStyledResult styled = LayOutStyled(*doc_, s_, !started_);
    styledMisses_ = std::move(styled.Misses);
    styledPictures_ = std::move(styled.Pictures);
  } else if (!started_) {
    doc_->GeneratePDF();
  } else {
    doc_->AppendLetter();
  }
  if (!started_) {
    SetInfo(*doc_, s_);
    doc_->SaveToStreamDirectBegin(out_, s_.Date ? *s_.Date : 0);
    started_ = true;
  }
  const std::string entry = title.empty() ? "Letter " + std::to_string(number) : title;
  // The entry leads to the letter's first page, which is not flushed yet.
  TPdfPage* last = doc_->Canvas()->Page();
  doc_->Canvas()->SetPage(doc_->RawPages()[firstPage]);
  doc_->CreateOutline(Utf8ToUtf16(entry), 1, static_cast<float>(doc_->DefaultPageHeight()));
  doc_->Canvas()->SetPage(last);
  // The next letter starts on a page of its own: this one's pages and content are written
  // now and freed, not held to the end.
  doc_->FinishPages();
  doc_->SaveToStreamDirectPageFlush();
}

const std::vector<std::string>& TCombinedLetters::Misses() const {
  return s_.Styled ? styledMisses_ : doc_->replacementserror();
}

const std::vector<std::string>& TCombinedLetters::Pictures() const {
  return s_.Styled ? styledPictures_ : doc_->picturesskipped();
}

void TCombinedLetters::Finish() {
  doc_->SaveToStreamDirectEnd();
  doc_->FreeTemplateState();
}

}  // namespace quillet
