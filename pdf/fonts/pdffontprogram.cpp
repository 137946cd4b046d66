#include "pdf/fonts/pdffontprogram_private.h"

#include <deque>
#include <unordered_map>

#include "package/zlibhelpers.h"
#include "pdf/objects/pdfdocumentbase.h"
#include "pdf/objects/pdfxref.h"

namespace quillet {

TPdfFontProgram::TPdfFontProgram(std::string ABytes, std::vector<uint16_t> AKept)
    : fBytes(std::move(ABytes)), fKept(std::move(AKept)) {}

const std::string& TPdfFontProgram::Deflated(TPdfDocumentBase* ADoc) const {
  const int32_t level = ADoc->CompressionLevel();
  std::lock_guard<std::mutex> lock(fMutex);
  auto it = fDeflated.find(level);
  if (it == fDeflated.end()) {
    TDeflater& deflater = ADoc->Deflater();
    const size_t size = deflater.Compress(fBytes.data(), fBytes.size());
    it = fDeflated.emplace(level, std::string(deflater.Data(), size)).first;
  }
  return it->second;
}

namespace {

struct TKeyHash {
  size_t operator()(const TPdfFontProgramKey& k) const {
    uint64_t h = 14695981039346656037ull;  // FNV-1a over the words
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    mix(k.FileId);
    mix(k.Whole);
    mix(k.Unicodes.size());
    for (const uint16_t u : k.Unicodes) mix(u);
    for (const uint16_t g : k.Glyphs) mix(g);
    return static_cast<size_t>(h);
  }
};

// A merge meets a few faces with a few sets of characters each; the oldest programs go
// when the kept ones pass the budget, so that letters of ever new characters do not
// grow the process.
constexpr size_t kBudgetBytes = 8u << 20;
constexpr size_t kMaxPrograms = 256;

struct TProgramCache {
  std::mutex mutex;
  std::unordered_map<TPdfFontProgramKey, std::shared_ptr<const TPdfFontProgram>, TKeyHash> byKey;
  std::deque<TPdfFontProgramKey> order;  // oldest first
  size_t bytes = 0;
};

TProgramCache& Cache() {
  static TProgramCache cache;
  return cache;
}

// What a kept program costs: its bytes and (about) as many again once deflated.
size_t Cost(const std::shared_ptr<const TPdfFontProgram>& p) {
  return p ? 2 * p->Bytes().size() : 0;
}

}  // namespace

std::shared_ptr<const TPdfFontProgram> CachedFontProgram(
    const TPdfFontProgramKey& AKey,
    const std::function<std::shared_ptr<TPdfFontProgram>()>& AMake) {
  TProgramCache& cache = Cache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto it = cache.byKey.find(AKey);
    if (it != cache.byKey.end()) return it->second;
  }
  // Made outside the lock: two threads may both make one, and get equal bytes.
  std::shared_ptr<const TPdfFontProgram> made = AMake();
  const size_t cost = Cost(made);
  if (cost > kBudgetBytes / 4) return made;  // too large to keep
  std::lock_guard<std::mutex> lock(cache.mutex);
  const auto [it, inserted] = cache.byKey.emplace(AKey, made);
  if (!inserted) return it->second;
  cache.order.push_back(AKey);
  cache.bytes += cost;
  while (cache.order.size() > 1 &&
         (cache.bytes > kBudgetBytes || cache.order.size() > kMaxPrograms)) {
    const auto old = cache.byKey.find(cache.order.front());
    cache.bytes -= Cost(old->second);
    cache.byKey.erase(old);
    cache.order.pop_front();
  }
  return made;
}

void ClearFontPrograms() {
  TProgramCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.byKey.clear();
  cache.order.clear();
  cache.bytes = 0;
}

TPdfFontFileStream::TPdfFontFileStream(TPdfDocumentBase* ADoc,
                                       std::shared_ptr<const TPdfFontProgram> AProgram)
    : TPdfStream(ADoc, false), fProgram(std::move(AProgram)) {}

TPdfFontFileStream* TPdfFontFileStream::Create(TPdfDocumentBase* ADoc,
                                               std::shared_ptr<const TPdfFontProgram> AProgram) {
  return ADoc->Xref()->Register(std::make_unique<TPdfFontFileStream>(ADoc, std::move(AProgram)));
}

void TPdfFontFileStream::WriteBody(TPdfWrite& W) {
  const std::string& bytes = fProgram->Bytes();
  const bool deflate = Filter() == "FlateDecode";
  if ((!deflate && !Filter().empty()) || (deflate && bytes.size() < 100)) {
    // Written as any stream would write this content.
    Writer().Add(bytes);
    TPdfStream::WriteBody(W);
    return;
  }
  TPdfObject::WriteBody(W);
  // A copy, as encryption works in place.
  std::string content = deflate ? fProgram->Deflated(FDoc) : bytes;
  WriteDeflated(W, content.data(), static_cast<int32_t>(content.size()));
}

}  // namespace quillet
