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
// Unsized, as compilers without sized deallocation (clang by default) have no other form.
void FreeSmallBlock(void* block, size_t size) noexcept {
  (void)size;
  ::operator delete(block);
}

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

// A thread's lists and the rest of its current slab. Trivially destructible, so that the
// hot paths reach it without a check of its construction; the reaper below hands the lists
// on when the thread ends.
struct TLocal {
  TFreeBlock* lists[kClasses];
  char* next;  // the rest of the current slab
  char* end;
  bool reaped;   // the lists went to the shared ones: later frees go there too
  bool watched;  // the reaper is in place
};
thread_local TLocal tLocal;

struct TReaper {
  ~TReaper() {
    TLocal& local = tLocal;
    local.reaped = true;
    TShared& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    for (size_t c = 0; c < kClasses; ++c)
      while (TFreeBlock* b = local.lists[c]) {
        local.lists[c] = b->next;
        Push(shared.lists[c], b);
      }
  }
};

// The first block a thread takes or gives back puts its reaper in place.
void Watch(TLocal& local) {
  thread_local TReaper reaper;
  (void)reaper;
  local.watched = true;
}

void* Refill(TLocal& local, size_t c) {
  if (!local.watched) Watch(local);
  const size_t bytes = (c + 1) * kGrain;
  if (static_cast<size_t>(local.end - local.next) < bytes) {
    TShared& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (TFreeBlock* b = shared.lists[c]) {
      shared.lists[c] = nullptr;
      local.lists[c] = b->next;
      return b;
    }
    // The slab's rest is too small for this size; it is left.
    shared.slabs.reserve(shared.slabs.size() + 1);
    local.next = static_cast<char*>(::operator new(kSlab));
    local.end = local.next + kSlab;
    shared.slabs.push_back(local.next);
  }
  void* block = local.next;
  local.next += bytes;
  return block;
}

}  // namespace

void* AllocateSmallBlock(size_t size) {
  if (size == 0 || size > kSmallBlockMax) return ::operator new(size == 0 ? 1 : size);
  const size_t c = ClassOf(size);
  TLocal& local = tLocal;
  // Whole class-sized, as it may be handed out again from a list.
  if (local.reaped) return ::operator new((c + 1) * kGrain);
  if (TFreeBlock* b = local.lists[c]) {
    local.lists[c] = b->next;
    return b;
  }
  return Refill(local, c);
}

void FreeSmallBlock(void* block, size_t size) noexcept {
  if (!block) return;
  if (size == 0 || size > kSmallBlockMax) {
    ::operator delete(block);
    return;
  }
  const size_t c = ClassOf(size);
  TLocal& local = tLocal;
  if (local.reaped) {
    TShared& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    Push(shared.lists[c], block);
    return;
  }
  if (!local.watched) Watch(local);
  Push(local.lists[c], block);
}

#endif

}  // namespace quillet
