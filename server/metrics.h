// What the server counts, in the Prometheus text format: requests by route and status,
// render seconds as a histogram, letters made, bytes answered, template cache hits and
// misses, and requests in flight.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace quillet {

class TMetrics {
 public:
  void Request(const std::string& route, int status, uint64_t bytes);
  void Render(double seconds, uint64_t letters);
  void Cache(bool hit) { (hit ? hits_ : misses_)++; }
  void Enter() { ++inFlight_; }
  void Leave() { --inFlight_; }
  std::string Text() const;

  static constexpr std::array<double, 12> kBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                   0.1,   0.25,   0.5,   1,    2.5,   10};

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, uint64_t> requests_;
  std::array<uint64_t, kBuckets.size()> buckets_{};
  uint64_t renders_ = 0;
  double renderSeconds_ = 0;
  uint64_t letters_ = 0;
  uint64_t bytes_ = 0;
  std::atomic<uint64_t> hits_{0};
  std::atomic<uint64_t> misses_{0};
  std::atomic<int64_t> inFlight_{0};
};

}  // namespace quillet
