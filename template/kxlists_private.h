// The string lists of the template engine: owned objects under string keys, the sorted
// style table and records by value. Every key look-up ignores ASCII letter case.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/codepage.h"
#include "template/kxvalues.h"

namespace quillet {

/// The key of an entry of the node tree's lists: "1" for an element, empty for a run of
/// text or an attribute. One byte rather than a string: a tree has millions of entries.
class TKXTreeKey {
 public:
  TKXTreeKey() = default;
  TKXTreeKey(std::string_view key) : element_(key == "1") {}
  TKXTreeKey(const char* key) : TKXTreeKey(std::string_view(key)) {}
  TKXTreeKey(const std::string& key) : TKXTreeKey(std::string_view(key)) {}
  operator std::string_view() const { return element_ ? "1" : ""; }
  friend bool operator==(const TKXTreeKey& a, std::string_view b) {
    return std::string_view(a) == b;
  }
  friend std::ostream& operator<<(std::ostream& os, const TKXTreeKey& k) {
    return os << '"' << std::string_view(k) << '"';
  }

 private:
  bool element_ = false;
};

/// Entries in insertion order, duplicates kept; each entry owns its object (which may be
/// none). An empty list holds no storage.
template <class T, class TKey = std::string>
class TKXObjectList {
 public:
  struct Entry {
    TKey key;
    std::unique_ptr<T> object;
  };

  T* Add(TKey key, std::unique_ptr<T> object) {
    T* raw = object.get();
    if (!entries_) entries_ = std::make_unique<std::vector<Entry>>();
    entries_->push_back(Entry{std::move(key), std::move(object)});
    return raw;
  }
  size_t Count() const { return entries_ ? entries_->size() : 0; }
  bool Empty() const { return Count() == 0; }
  Entry& operator[](size_t i) { return (*entries_)[i]; }
  const Entry& operator[](size_t i) const { return (*entries_)[i]; }
  T* Object(size_t i) const { return (*entries_)[i].object.get(); }
  /// Index of the first entry with that key, or -1.
  int IndexOf(std::string_view key) const {
    for (size_t i = 0; i < Count(); ++i)
      if (SameTextAscii((*entries_)[i].key, key)) return static_cast<int>(i);
    return -1;
  }
  T* Find(std::string_view key) const {
    int i = IndexOf(key);
    return i < 0 ? nullptr : (*entries_)[static_cast<size_t>(i)].object.get();
  }
  /// Frees every object, then empties the list.
  void Clear() { entries_.reset(); }

  auto begin() { return Items().begin(); }
  auto end() { return Items().end(); }
  auto begin() const { return Items().begin(); }
  auto end() const { return Items().end(); }

 private:
  std::vector<Entry>& Items() {
    static std::vector<Entry> none;  // never changed: Add allocates a list of its own
    return entries_ ? *entries_ : none;
  }
  const std::vector<Entry>& Items() const {
    static const std::vector<Entry> none;
    return entries_ ? *entries_ : none;
  }

  std::unique_ptr<std::vector<Entry>> entries_;
};

/// Orders keys without regard to ASCII letter case.
struct TKXCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return CompareTextAscii(a, b) < 0;
  }
};

/// A sorted list of owned objects with unique keys, found without regard to letter case.
template <class T>
class TKXSortedObjectList {
 public:
  /// Adds `object` under `key`; when the key is already there, the list is unchanged,
  /// `object` is freed and the existing object is returned.
  T* Add(const std::string& key, std::unique_ptr<T> object) {
    auto [it, inserted] = items_.try_emplace(key, nullptr);
    if (inserted) it->second = std::move(object);
    return it->second.get();
  }
  T* Find(std::string_view key) const {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : it->second.get();
  }
  size_t Count() const { return items_.size(); }
  void Clear() { items_.clear(); }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::map<std::string, std::unique_ptr<T>, TKXCaseLess> items_;
};

/// Records held by value in insertion order (a list whose keys are all empty and whose
/// entries own their records).
template <class T>
class TKXRecordList {
 public:
  TKXRecordList() = default;
  TKXRecordList(const TKXRecordList&) = default;
  TKXRecordList(TKXRecordList&&) noexcept = default;
  TKXRecordList& operator=(const TKXRecordList&) = default;
  TKXRecordList& operator=(TKXRecordList&&) noexcept = default;
  /// The room goes to the thread's next list (the next letter's records).
  ~TKXRecordList() {
    std::vector<T>* spare = Spare();
    if (!spare || items_.capacity() <= spare->capacity()) return;
    items_.clear();
    spare->swap(items_);
  }

  T& Add(T record) { return items_.emplace_back(std::move(record)); }
  /// Takes the room a list of the thread left, when it is enough.
  void Reserve(size_t n) {
    if (items_.empty() && items_.capacity() < n)
      if (std::vector<T>* spare = Spare(); spare && spare->capacity() >= n) items_.swap(*spare);
    items_.reserve(n);
  }
  size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  T* Object(size_t i) { return &items_[i]; }
  const T* Object(size_t i) const { return &items_[i]; }
  void Clear() { items_.clear(); }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<T> items_;

  // The thread's spare room; none once the thread is ending (lists freed then free their
  // own room).
  struct TSpare {
    std::vector<T>* list = nullptr;
    bool ended = false;
  };
  struct TReaper {
    ~TReaper() {
      TSpare& slot = Slot();
      delete slot.list;
      slot.list = nullptr;
      slot.ended = true;
    }
  };
  static TSpare& Slot() {
    thread_local TSpare slot;
    return slot;
  }
  static std::vector<T>* Spare() {
    TSpare& slot = Slot();
    if (slot.ended) return nullptr;
    if (!slot.list) {
      thread_local TReaper reaper;
      (void)reaper;
      slot.list = new std::vector<T>();
    }
    return slot.list;
  }
};

}  // namespace quillet
