#include "platform/base/smallblocks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace quillet {
namespace {

struct TBlock {
  unsigned char* p;
  size_t size;
  unsigned char mark;
};

TBlock Take(size_t size, unsigned char mark) {
  auto* p = static_cast<unsigned char*>(AllocateSmallBlock(size));
  std::memset(p, mark, size);
  return {p, size, mark};
}

bool Intact(const TBlock& b) {
  for (size_t i = 0; i < b.size; ++i)
    if (b.p[i] != b.mark) return false;
  return true;
}

// Sizes around every edge: the smallest, a class's first and last byte, the largest
// served from the lists, and past it.
const size_t kSizes[] = {1, 8, 15, 16, 17, 24, 31, 32, 33, 100, 255, 256, 257, 1000};

// Every block holds its whole size apart from all others, aligned for any object, whether
// new or handed out again after a free in any order.
TEST(SmallBlocks, BlocksAreWholeAlignedAndApartThroughReuse) {
  std::vector<TBlock> live;
  unsigned char mark = 1;
  for (int round = 0; round < 3; ++round) {
    for (const size_t size : kSizes)
      for (int i = 0; i < 50; ++i) live.push_back(Take(size, mark++));
    for (const TBlock& b : live) {
      ASSERT_EQ(reinterpret_cast<uintptr_t>(b.p) % alignof(std::max_align_t), 0u) << b.size;
      ASSERT_TRUE(Intact(b)) << b.size;
    }
    // Every other one goes back, the later first; the next round takes them again.
    std::vector<TBlock> kept;
    for (size_t i = live.size(); i-- > 0;) {
      if (i % 2)
        FreeSmallBlock(live[i].p, live[i].size);
      else
        kept.push_back(live[i]);
    }
    live = std::move(kept);
  }
  for (const TBlock& b : live) {
    EXPECT_TRUE(Intact(b)) << b.size;
    FreeSmallBlock(b.p, b.size);
  }
  FreeSmallBlock(nullptr, 16);  // nothing to give back
}

// Blocks go back on threads other than their own, also after the thread that took them
// has ended, and threads at work side by side never share a block.
TEST(SmallBlocks, BlocksCrossThreadsAndOutliveTheirThread) {
  std::vector<TBlock> orphans;
  std::thread([&] {
    for (int i = 0; i < 2000; ++i) orphans.push_back(Take(kSizes[i % 14], 0x5A));
  }).join();
  for (const TBlock& b : orphans) ASSERT_TRUE(Intact(b));

  constexpr int kThreads = 6;
  std::vector<std::vector<TBlock>> handed(kThreads);
  std::vector<int> broken(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Half of the ended thread's blocks are given back here, on threads of their own.
      for (size_t i = static_cast<size_t>(t); i < orphans.size() / 2; i += kThreads)
        FreeSmallBlock(orphans[i].p, orphans[i].size);
      std::vector<TBlock> mine;
      const auto mark = static_cast<unsigned char>(0x10 + t);
      for (int i = 0; i < 20000; ++i) {
        mine.push_back(Take(kSizes[(i + t) % 14], mark));
        if (i % 3 == 2) {
          broken[static_cast<size_t>(t)] += !Intact(mine.front());
          FreeSmallBlock(mine.front().p, mine.front().size);
          mine.erase(mine.begin());
        }
        if (mine.size() > 64) {
          for (const TBlock& b : mine) broken[static_cast<size_t>(t)] += !Intact(b);
          // Some go to the next thread to give back.
          handed[static_cast<size_t>(t)].insert(handed[static_cast<size_t>(t)].end(), mine.begin(),
                                                mine.begin() + 8);
          for (auto b = mine.begin() + 8; b != mine.end(); ++b) FreeSmallBlock(b->p, b->size);
          mine.clear();
        }
      }
      for (const TBlock& b : mine) {
        broken[static_cast<size_t>(t)] += !Intact(b);
        FreeSmallBlock(b.p, b.size);
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(broken[static_cast<size_t>(t)], 0) << "thread " << t;
    std::thread([&] {
      for (const TBlock& b : handed[static_cast<size_t>((t + 1) % kThreads)]) {
        EXPECT_TRUE(Intact(b));
        FreeSmallBlock(b.p, b.size);
      }
    }).join();
  }
  for (size_t i = orphans.size() / 2; i < orphans.size(); ++i) {
    EXPECT_TRUE(Intact(orphans[i]));
    FreeSmallBlock(orphans[i].p, orphans[i].size);
  }
}

// The lists of objects inside the engine's trees: growing, shrinking and moving keep
// every element.
TEST(SmallBlocks, AllocatorServesStandardContainers) {
  std::vector<uint64_t, TSmallBlockAllocator<uint64_t>> values;
  for (uint64_t i = 0; i < 1000; ++i) values.push_back(i * 7);  // from small blocks to the heap
  std::vector<uint64_t, TSmallBlockAllocator<uint64_t>> moved = std::move(values);
  moved.resize(10);
  moved.shrink_to_fit();
  ASSERT_EQ(moved.size(), 10u);
  for (uint64_t i = 0; i < 10; ++i) EXPECT_EQ(moved[i], i * 7);
}

}  // namespace
}  // namespace quillet
