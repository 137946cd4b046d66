#include "platform/base/smallblocks.h"

#include <mutex>
#include <new>
#include <vector>

// Under the address sanitizer every block comes from the heap, so that a use after free
// is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLET_SMALL_BLOCKS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLET_SMALL_BLOCKS_FROM_HEAP 1
#endif
#endif

namespace quillet {

#ifdef QUILLET_SMALL_BLOCKS_FROM_HEAP

void* AllocateSmallBlock(size_t size) { return ::operator new(size); }
void FreeSmallBlock(void* block, size_t size) noexcept { ::operator delete(block, size); }

#else

namespace {

constexpr size_t kGrain = 16;
constexpr size_t kClasses = kSmallBlockMax / kGrain;
constexpr size_t kSlab = 64 * 1024;

struct TFreeBlock {
  TFreeBlock* next;
};

size_t ClassOf(size_t size) { return (size + kGrain - 1) / kGrain - 1; }

// The blocks of threads that ended, and every slab ever taken (which stays reachable).
struct TShared {
  std::mutex mutex;
  TFreeBlock* lists[kClasses] = {};
  std::vector<void*> slabs;
};

TShared& Shared() {
  // Never destroyed: blocks may be freed by destructors that run after any static's.
  static TShared* shared = new TShared;
  return *shared;
}

void Push(TFreeBlock*& list, void* block) {
  auto* b = static_cast<TFreeBlock*>(block);
  b->next = list;
  list = b;
}

// Set once the thread's lists are gone; later frees on it go to the shared lists.
thread_local bool tEnded = false;

struct TLocal {
  TFreeBlock* lists[kClasses] = {};
  char* next = nullptr;  // the rest of the current slab
  char* end = nullptr;

  ~TLocal() {
    tEnded = true;
    TShared& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    for (size_t c = 0; c < kClasses; ++c)
      while (TFreeBlock* b = lists[c]) {
        lists[c] = b->next;
        Push(shared.lists[c], b);
      }
  }

  void* Refill(size_t c) {
    const size_t bytes = (c + 1) * kGrain;
    if (static_cast<size_t>(end - next) < bytes) {
      TShared& shared = Shared();
      std::lock_guard<std::mutex> lock(shared.mutex);
      if (TFreeBlock* b = shared.lists[c]) {
        shared.lists[c] = nullptr;
        lists[c] = b->next;
        return b;
      }
      // The slab's rest is too small for this size; it is left.
      shared.slabs.reserve(shared.slabs.size() + 1);
      next = static_cast<char*>(::operator new(kSlab));
      end = next + kSlab;
      shared.slabs.push_back(next);
    }
    void* block = next;
    next += bytes;
    return block;
  }
};

thread_local TLocal tLocal;

}  // namespace

void* AllocateSmallBlock(size_t size) {
  if (size == 0 || size > kSmallBlockMax) return ::operator new(size == 0 ? 1 : size);
  const size_t c = ClassOf(size);
  // Whole class-sized, as it may be handed out again from a list.
  if (tEnded) return ::operator new((c + 1) * kGrain);
  TLocal& local = tLocal;
  if (TFreeBlock* b = local.lists[c]) {
    local.lists[c] = b->next;
    return b;
  }
  return local.Refill(c);
}

void FreeSmallBlock(void* block, size_t size) noexcept {
  if (!block) return;
  if (size == 0 || size > kSmallBlockMax) {
    ::operator delete(block);
    return;
  }
  const size_t c = ClassOf(size);
  if (tEnded) {
    TShared& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    Push(shared.lists[c], block);
    return;
  }
  Push(tLocal.lists[c], block);
}

#endif

}  // namespace quillet
