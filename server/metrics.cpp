/*
 * Collects the server's counts and writes them out as Prometheus text. Connection and render
 * threads add to the counters through Request and Render, and Text reads them under the same
 * mutex, so a scrape never sees a render half counted. The cache and in-flight numbers are atomics
 * outside that mutex and may be a little newer than the rest.
 */
#include "server/metrics.h"

#include <sstream>

namespace quillet {

void TMetrics::Request(const std::string& route, int status, uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++requests_[{route, status}];
  bytes_ += bytes;
}

// Buckets are cumulative: 0.03 s adds one to each of the seven from 0.05 to 10. A render of 12 s
// fits none and shows only in `renders_`, which Text writes as the +Inf bucket and as the count.
void TMetrics::Render(double seconds, uint64_t letters) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < kBuckets.size(); ++i)
    if (seconds <= kBuckets[i]) ++buckets_[i];
  ++renders_;
  renderSeconds_ += seconds;
  letters_ += letters;
}

std::string TMetrics::Text() const {
  std::ostringstream out;
  std::lock_guard<std::mutex> lock(mutex_);
  out << "# HELP quillet_requests_total Requests answered, by route and status.\n"
         "# TYPE quillet_requests_total counter\n";
  // The route goes into the label unescaped, so callers must pass names without quotes or line
  // breaks; the server passes the fixed names of Route().
  for (const auto& [key, n] : requests_)
    out << "quillet_requests_total{route=\"" << key.first << "\",status=\"" << key.second << "\"} "
        << n << '\n';
  out << "# HELP quillet_render_seconds Time to make the letters of a request.\n"
         "# TYPE quillet_render_seconds histogram\n";
  for (size_t i = 0; i < kBuckets.size(); ++i)
    out << "quillet_render_seconds_bucket{le=\"" << kBuckets[i] << "\"} " << buckets_[i] << '\n';
  out << "quillet_render_seconds_bucket{le=\"+Inf\"} " << renders_ << '\n'
      << "quillet_render_seconds_sum " << renderSeconds_ << '\n'
      << "quillet_render_seconds_count " << renders_ << '\n'
      << "# HELP quillet_letters_total Letters made.\n# TYPE quillet_letters_total counter\n"
      << "quillet_letters_total " << letters_ << '\n'
      << "# HELP quillet_response_bytes_total Bytes of the answers' bodies.\n"
         "# TYPE quillet_response_bytes_total counter\n"
      << "quillet_response_bytes_total " << bytes_ << '\n'
      << "# HELP quillet_template_cache_hits_total Templates found parsed already.\n"
         "# TYPE quillet_template_cache_hits_total counter\n"
      << "quillet_template_cache_hits_total " << hits_ << '\n'
      << "# HELP quillet_template_cache_misses_total Templates parsed for a request.\n"
         "# TYPE quillet_template_cache_misses_total counter\n"
      << "quillet_template_cache_misses_total " << misses_ << '\n'
      << "# HELP quillet_requests_in_flight Requests being answered.\n"
         "# TYPE quillet_requests_in_flight gauge\n"
      << "quillet_requests_in_flight " << inFlight_ << '\n';
  return out.str();
}

}  // namespace quillet
