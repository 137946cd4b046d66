// Deflation on the worker pool: the bytes of a deflate on the calling thread, whatever
// worker or group a buffer goes to, and failures raised where the result is asked for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "package/zlibhelpers.h"
#include "platform/base/exceptions.h"
#include "tests/package/deflatetext.h"

namespace quillet {
namespace {

std::shared_ptr<TDeflateJob> Job(const std::string& src, int level = 7, bool zlibFormat = true) {
  auto input = std::make_unique<TMemoryStream>();
  input->WriteBuffer(src.data(), src.size());
  return std::make_shared<TDeflateJob>(std::move(input), src.size(), level, zlibFormat);
}

std::string Deflated(const std::string& src, int level = 7, bool zlibFormat = true) {
  TMemoryStream out;
  CompressStream(src.data(), src.size(), &out, level, zlibFormat);
  return out.DataString();
}

// Jobs of two groups with different limits, of many sizes and both framings, queued one
// by one and in batches; some are waited for by a caller that lends its own deflater.
TEST(DeflatePool, EveryJobGivesTheBytesOfACompressOnTheCaller) {
  auto narrow = std::make_shared<TDeflateGroup>(2);
  auto wide = std::make_shared<TDeflateGroup>(4);
  const std::vector<size_t> sizes = {100, 7000, 0, 1, 250000, 99, 64000, 3, 1500000, 8000};
  struct TQueued {
    std::string src;
    bool zlibFormat;
    std::shared_ptr<TDeflateJob> job;
  };
  std::vector<TQueued> queued;
  unsigned seed = 1;
  for (int round = 0; round < 4; ++round) {
    std::vector<std::shared_ptr<TDeflateJob>> batch;
    for (size_t n : sizes) {
      const bool zlibFormat = seed % 3 != 0;
      TQueued q{test::DeflateText(n, seed++), zlibFormat, nullptr};
      q.job = Job(q.src, 7, zlibFormat);
      if (round < 2)
        TDeflatePool::Submit({q.job}, round % 2 ? wide : narrow, round % 2 ? 4 : 2);
      else
        batch.push_back(q.job);
      queued.push_back(std::move(q));
    }
    TDeflatePool::Submit(batch, round % 2 ? wide : narrow, round % 2 ? 4 : 2);
  }
  EXPECT_GE(TDeflatePool::WorkerCount(), 4);
  TDeflater helperZlib(7, true), helperRaw(7, false);
  for (size_t i = 0; i < queued.size(); ++i) {
    TQueued& q = queued[i];
    TDeflater* helper = i % 2 ? nullptr : (q.zlibFormat ? &helperZlib : &helperRaw);
    EXPECT_EQ(q.job->Result(helper), Deflated(q.src, 7, q.zlibFormat)) << i;
    EXPECT_TRUE(q.job->Done());
  }
}

// A deflate that fails on a worker is raised by Result on the waiting thread, every time
// it is asked; the worker goes on with the next job.
TEST(DeflatePool, FailureIsRaisedOnTheWaitingThread) {
  auto group = std::make_shared<TDeflateGroup>(1);
  const std::string src = test::DeflateText(5000, 7);
  auto bad = Job(src, 42);  // no such level: zlib refuses to start
  auto good = Job(src);
  TDeflatePool::Submit({bad, good}, group, 1);
  for (int i = 0; i < 2; ++i) {
    try {
      bad->Result();
      ADD_FAILURE() << "no exception";
    } catch (const EZipReadError& e) {
      EXPECT_STREQ(e.what(), "Error -2 during CompressStream process");
    }
  }
  EXPECT_EQ(good->Result(), Deflated(src));
}

// A job given up is never waited for; dropping every reference to a queued or running job
// is safe, and the pool goes on.
TEST(DeflatePool, CancelledAndDroppedJobs) {
  auto group = std::make_shared<TDeflateGroup>(1);
  const std::string big = test::DeflateText(3000000, 5);
  for (int i = 0; i < 6; ++i) {
    auto job = Job(big);
    TDeflatePool::Submit({job}, group, 1);
    if (i % 2) job->Cancel();
  }
  group.reset();  // the jobs keep what they need
  auto after = Job(big);
  TDeflatePool::Submit({after}, std::make_shared<TDeflateGroup>(3), 3);
  EXPECT_EQ(after->Result(), Deflated(big));
  after->Cancel();  // finished: nothing happens
  EXPECT_TRUE(after->Done());
}

// The input comes back from a job no worker has started (which then never runs), and
// from one that kept it; one that released it has only its result.
TEST(DeflatePool, InputTakenBack) {
  auto group = std::make_shared<TDeflateGroup>(1);
  const std::string big = test::DeflateText(6000000, 9), small = test::DeflateText(9000, 4);
  auto ahead = Job(big);
  auto input = std::make_unique<TMemoryStream>();
  input->WriteBuffer(small.data(), small.size());
  auto released = std::make_shared<TDeflateJob>(std::move(input), small.size(), 7, true, true);
  auto kept = Job(small);
  TDeflatePool::Submit({ahead, released, kept}, group, 1);
  std::unique_ptr<TMemoryStream> back = released->TakeInput();  // most likely still queued
  if (back)
    EXPECT_EQ(back->DataString(), small);
  else
    EXPECT_EQ(released->Result(), Deflated(small));
  EXPECT_EQ(kept->Result(), Deflated(small));
  back = kept->TakeInput();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->DataString(), small);
  EXPECT_EQ(ahead->Result(), Deflated(big));
}

// A job keeps its own level and framing whatever deflater the caller lends it: a document
// whose level changed after it queued a job still gets that job's bytes.
TEST(DeflatePool, LentDeflaterOfAnotherLevelIsNotUsed) {
  const std::string src = test::DeflateText(20000, 11);
  ASSERT_NE(Deflated(src, 1), Deflated(src, 9));
  ASSERT_NE(Deflated(src, 9), Deflated(src, 9, false));
  TDeflater lent(1, true);
  for (const bool zlibFormat : {true, false}) {
    SCOPED_TRACE(zlibFormat);
    auto job = Job(src, 9, zlibFormat);
    job->RunHere(lent);
    EXPECT_EQ(job->Result(), Deflated(src, 9, zlibFormat));
  }
  // A queued job that the waiter deflates itself.
  auto blocker = Job(test::DeflateText(4000000, 12), 9);
  auto queued = Job(src, 9);
  TDeflatePool::Submit({blocker, queued}, std::make_shared<TDeflateGroup>(1), 1);
  EXPECT_EQ(queued->Result(&lent), Deflated(src, 9));
  blocker->Result();
  // The lent deflater still gives its own level's bytes.
  const size_t n = lent.Compress(src.data(), src.size());
  EXPECT_EQ(std::string(lent.Data(), n), Deflated(src, 1));
}

// Each thread keeps a deflater per level and framing: asking for one level does not
// replace another's, and results stay those of their own level.
TEST(DeflatePool, ThreadDeflaterPerLevel) {
  TDeflater& one = ThreadDeflater(1, true);
  TDeflater& five = ThreadDeflater(5, true);
  TDeflater& raw = ThreadDeflater(1, false);
  EXPECT_NE(&one, &five);
  EXPECT_NE(&one, &raw);
  EXPECT_EQ(&ThreadDeflater(1, true), &one);
  EXPECT_EQ(&ThreadDeflater(5, true), &five);
  EXPECT_EQ(one.Level(), 1);
  EXPECT_EQ(five.Level(), 5);
  EXPECT_FALSE(raw.ZlibFormat());
  const std::string src = test::DeflateText(5000, 2);
  for (int level : {1, 5, 1, 12, 5}) {
    TDeflater fresh(level, true);
    const size_t n = fresh.Compress(src.data(), src.size());
    EXPECT_EQ(Deflated(src, level), std::string(fresh.Data(), n)) << level;
  }
}

}  // namespace
}  // namespace quillet
