// Small blocks for objects made and freed by the thousand (a document's object tree):
// each thread keeps the blocks freed on it in lists by size and hands them out again, so
// that a letter after the first makes its tree without asking the heap. Memory taken for
// blocks is reused, never given back; a thread that ends leaves its free blocks to the
// threads after it.
#pragma once

#include <cstddef>

namespace quillet {

/// Largest size served from the lists; larger requests go to the heap.
constexpr size_t kSmallBlockMax = 256;

/// A block of at least `size` bytes, aligned for any object; raises std::bad_alloc.
void* AllocateSmallBlock(size_t size);
/// Gives back a block of AllocateSmallBlock with the same `size`, on any thread.
void FreeSmallBlock(void* block, size_t size) noexcept;

/// Class-wide operators for a hierarchy whose objects come from the small blocks; the
/// sized delete gives the block's size back (classes with a virtual destructor).
#define QUILLET_SMALL_BLOCK_OPERATORS                                                    \
  static void* operator new(size_t size) { return ::quillet::AllocateSmallBlock(size); } \
  static void operator delete(void* p, size_t size) noexcept { ::quillet::FreeSmallBlock(p, size); }

/// An allocator of the small blocks, for the lists inside such objects (larger lists go
/// to the heap through it).
template <class T>
struct TSmallBlockAllocator {
  using value_type = T;
  TSmallBlockAllocator() = default;
  template <class U>
  TSmallBlockAllocator(const TSmallBlockAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateSmallBlock(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { FreeSmallBlock(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TSmallBlockAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace quillet
