// Image speed figures:
// - 100 photos of 1000 x 1000 pixels as JPEG passed through (made and saved), in GB/s of
//   JPEG bytes: the target is at least 1 GB/s, the speed of copying;
// - the same photos as 24-bit bitmaps, fingerprinted and deflated (on the calling thread
//   and on four workers), in MB/s of pixels;
// - one bitmap drawn 10 000 times (found again each time by its fingerprint);
// - 10 000 distinct small bitmaps registered, then lookups by fingerprint among them
//   (target: under 1 microsecond, whatever the number registered);
// - CRC-32C in GB/s with the SSE4.2 instruction (target 5 GB/s) and the table (1 GB/s).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pdf/canvas/pdfcanvas.h"
#include "pdf/document/pdfdocument.h"
#include "pdf/images/pdfimage.h"
#include "pdf/images/pdfimageregistry.h"
#include "platform/base/crc32c.h"
#include "platform/io/streams.h"
#include "platform/pictures/pictures.h"

using namespace quillet;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A photo-like 1000 x 1000 bitmap: smooth gradients with some texture.
std::unique_ptr<TBitmap> Photo(int seed) {
  auto b = std::make_unique<TBitmap>(1000, 1000, pf24bit);
  uint32_t noise = 12345u + static_cast<uint32_t>(seed);
  for (int y = 0; y < 1000; ++y) {
    uint8_t* p = b->ScanLine(y);
    for (int x = 0; x < 1000; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int n = static_cast<int>((noise >> 16) & 15);
      p[3 * x] = static_cast<uint8_t>((x / 4 + n + seed) & 255);
      p[3 * x + 1] = static_cast<uint8_t>((y / 4 + n) & 255);
      p[3 * x + 2] = static_cast<uint8_t>(((x + y) / 8 + n) & 255);
    }
  }
  return b;
}

void JpegPassThrough() {
  const std::string jpeg = EncodeJpeg(*Photo(0), 90);
  // Best of three runs of 100 photos each: made, registered and saved.
  double best = 1e9;
  size_t written = 0;
  for (int run = 0; run < 3; ++run) {
    TPdfDocument doc;
    doc.AddPage();
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) {
      const std::string name = "Photo" + std::to_string(i);
      doc.AddXObject(name, TPdfImage::CreateJpegDirectFromBytes(&doc, jpeg, true));
      doc.Canvas()->DrawXObject(0, 0, 100, 100, name);
    }
    TMemoryStream out;
    out.Reserve(jpeg.size() * 101);
    doc.SaveToStream(&out);
    best = std::min(best, Seconds(start));
    written = out.DataString().size();
  }
  const double bytes = 100.0 * static_cast<double>(jpeg.size());
  std::printf(
      "JPEG pass-through: 100 photos of %zu bytes in %.1f ms, %.2f GB/s of JPEG bytes "
      "(file %zu bytes)\n",
      jpeg.size(), best * 1e3, bytes / best / 1e9, written);
}

void DeflatedBitmaps(int threads) {
  std::vector<std::unique_ptr<TBitmap>> photos;
  for (int i = 0; i < 100; ++i) photos.push_back(Photo(i));
  TPdfDocument doc;
  doc.SetCompressionThreads(threads);
  doc.AddPage();
  const auto start = Clock::now();
  for (auto& b : photos) doc.CreateOrGetImage(b.get());
  const double made = Seconds(start);
  TMemoryStream out;
  doc.SaveToStream(&out);
  const double total = Seconds(start);
  std::printf(
      "24-bit bitmaps: 100 photos fingerprinted and written in %.1f ms (%.0f MB/s), "
      "saved with deflate on %d thread(s) %.0f ms (%.0f MB/s of pixels), file %zu "
      "bytes\n",
      made * 1e3, 300.0 / made, threads, total * 1e3, 300.0 / total, out.DataString().size());
}

void OneBitmapManyTimes() {
  TPdfDocument doc;
  doc.AddPage();
  TBitmap logo(200, 60, pf24bit);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) logo.SetPixel(x, y, static_cast<TColor>(x * 977 + y * 131));
  const TPdfBox at{10, 10, 100, 30};
  const auto start = Clock::now();
  for (int i = 0; i < 10000; ++i) {
    if (i % 100 == 0) doc.AddPage();
    doc.CreateOrGetImage(&logo, &at);
  }
  const double t = Seconds(start);
  std::printf(
      "one 200 x 60 bitmap drawn 10000 times on 100 pages: %.1f ms, %.2f us a drawing, "
      "%d image object(s)\n",
      t * 1e3, t * 1e6 / 10000, doc.XObjectList()->ItemCount());
}

void ManySmallBitmaps() {
  TPdfDocument doc;
  doc.AddPage();
  std::vector<TBitmap> icons;
  icons.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    icons.emplace_back(16, 16, pf24bit);
    icons.back().SetPixel(i % 16, (i / 16) % 16, static_cast<TColor>(i + 1));
    icons.back().SetPixel(0, 0, static_cast<TColor>(i / 256 + 1));
  }
  const auto start = Clock::now();
  for (TBitmap& b : icons) doc.CreateOrGetImage(&b);
  const double t = Seconds(start);
  std::vector<THash128Rec> hashes;
  for (TBitmap& b : icons) hashes.push_back(BitmapFingerprint(b));
  // Lookups: every registered one, then fingerprints nobody registered.
  const int rounds = 20;
  auto at = Clock::now();
  size_t found = 0;
  for (int r = 0; r < rounds; ++r)
    for (const THash128Rec& h : hashes) found += !doc.GetXObjectImageName(h, 16, 16).empty();
  const double hit = Seconds(at) / (rounds * 10000.0);
  at = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (THash128Rec h : hashes) {
      h.c3 ^= 0x80000000u;
      found += !doc.GetXObjectImageName(h, 16, 16).empty();
    }
  const double miss = Seconds(at) / (rounds * 10000.0);
  std::printf(
      "10000 distinct 16 x 16 bitmaps registered in %.1f ms (%.2f us each); lookup "
      "among them %.3f us found, %.3f us not found (%zu found)\n",
      t * 1e3, t * 1e6 / 10000, hit * 1e6, miss * 1e6, found);
}

void Crc() {
  std::string data(64 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
  auto rate = [&](uint32_t (*f)(uint32_t, const void*, size_t)) {
    double best = 1e9;
    uint32_t sink = 0;
    for (int run = 0; run < 5; ++run) {
      const auto start = Clock::now();
      sink ^= f(0, data.data(), data.size());
      best = std::min(best, Seconds(start));
    }
    if (sink == 0x12345678) std::printf(" ");
    return static_cast<double>(data.size()) / best / 1e9;
  };
  std::printf("CRC-32C: table %.2f GB/s", rate(Crc32cTable));
  if (Crc32cHasHardware())
    std::printf(", SSE4.2 %.2f GB/s", rate(Crc32cHardware));
  else
    std::printf(", no SSE4.2 on this processor");
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    uint32_t a = 0, b = 1;
    const auto start = Clock::now();
    Crc32cPair(a, b, data.data(), data.size());
    best = std::min(best, Seconds(start));
    if (a == b) std::printf(" ");
  }
  std::printf(", two chains side by side %.2f GB/s\n",
              static_cast<double>(data.size()) / best / 1e9);
  // The fingerprint of a 1000 x 1000 24-bit bitmap, as CreateOrGetImage makes it.
  std::unique_ptr<TBitmap> photo = Photo(1);
  best = 1e9;
  for (int run = 0; run < 20; ++run) {
    const auto start = Clock::now();
    const THash128Rec h = BitmapFingerprint(*photo);
    best = std::min(best, Seconds(start));
    if (h.c0 == 1) std::printf(" ");
  }
  std::printf("fingerprint of a 1000 x 1000 24-bit bitmap: %.3f ms, %.2f GB/s", best * 1e3,
              3e6 / best / 1e9);
  // The same scheme on the table alone, as a processor without SSE4.2 makes it.
  best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    const TCrc32cShift shift(photo->ScanLineSize());
    uint32_t c0 = 0, c1 = 0x5376F6B9;
    for (int y = 0; y < photo->Height(); ++y) {
      const uint32_t raw = ~Crc32cTable(~0u, photo->ScanLine(y), photo->ScanLineSize());
      c0 = ~(shift(~c0) ^ raw);
      c1 = ~(shift(~c1) ^ raw);
    }
    best = std::min(best, Seconds(start));
    if (c0 == c1) std::printf(" ");
  }
  std::printf(", with the table %.2f GB/s\n", 3e6 / best / 1e9);
}

}  // namespace

int main() {
  Crc();
  JpegPassThrough();
  DeflatedBitmaps(1);
  DeflatedBitmaps(4);
  OneBitmapManyTimes();
  ManySmallBitmaps();
  return 0;
}
