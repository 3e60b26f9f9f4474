// Storage for the long buffers a text's analysis builds (its code points, tokens, lemmas and
// results). Each byte of a long text takes about a dozen bytes of such buffers, and where the
// first touch of a freshly mapped page is costly (in many virtual machines it costs more than
// the work done on the page) mapping them dominates the cost of a long text. Two remedies:
//
// - Reuse: the storage of large buffers that are done with is kept (keep_for_reuse) and handed
//   to the next buffer of the same type that needs that much room (reserve_large), on whatever
//   thread, so texts analysed one after another map that memory once. What is kept, across all
//   threads together, never exceeds KEPT_MEMORY_LIMIT bytes, and release_kept_memory() frees it.
// - Huge pages: the kernel backs large fresh storage with transparent huge pages, one page fault
//   per 2 MiB instead of one per 4 KiB. Containers with LargeAllocator get such storage mapped
//   on its own from 256 KiB on, whatever the state of the heap; storage of other containers is
//   sized and advised for it from a MiB on, which takes effect where the heap maps it on its own.
//
//   std::u32string cps;
//   nubo_host::reserve_large(cps, n);   // before the buffer is first written
//   ...
//   nubo_host::keep_for_reuse(cps);     // when it is no longer needed; leaves it empty
//
// Both are economies only: where the system offers no transparent huge pages, or the allocator
// places a buffer elsewhere than expected, buffers behave exactly as plain ones.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace nubo_host {

// Fresh buffers of this many bytes and more get huge-page advice; smaller ones mostly come from
// memory the allocator already holds, and a huge page would round them up.
inline constexpr std::size_t HUGE_PAGE_ADVICE_MIN_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;
// Buffers are kept for reuse from this size (below it the allocator reuses memory itself) up to
// the larger one. At most KEPT_BUFFERS_PER_TYPE buffers of each type are kept, and
// KEPT_MEMORY_LIMIT bytes in all (the regex layer's kept match stacks included), however many
// threads give storage back.
inline constexpr std::size_t REUSE_MIN_BYTES = std::size_t{128} << 10;
inline constexpr std::size_t REUSE_MAX_BYTES = std::size_t{32} << 20;
inline constexpr std::size_t KEPT_BUFFERS_PER_TYPE = 4;
inline constexpr std::size_t KEPT_MEMORY_LIMIT = std::size_t{64} << 20;

// Returns the bytes of storage kept for reuse now, over all threads.
std::size_t kept_memory() noexcept;

// Frees all the storage kept for reuse, whichever thread gave it back, and asks the allocator to
// give the memory it holds free back to the system (glibc's malloc_trim). The next long texts
// map their buffers afresh. Safe to call at any time from any thread.
void release_kept_memory() noexcept;

// Asks the kernel to back [data, data + bytes) with transparent huge pages, so that its first
// touch takes one page fault per 2 MiB instead of one per 4 KiB. Advises the huge pages inside
// the range, and those it leaves by at most a small page at either end (an allocator's header,
// say); no page is changed, only how untouched ones get mapped. Does nothing for ranges under
// HUGE_PAGE_ADVICE_MIN_BYTES, nor where the system offers no such pages; it never fails.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

// LargeAllocator maps blocks of this many bytes and more on their own, in huge pages: at this
// size one huge page is already faster to map than the small pages the block spans.
inline constexpr std::size_t MAPPED_MIN_BYTES = std::size_t{256} << 10;

// Storage of `bytes` bytes mapped for one buffer on its own: on a huge-page boundary, in whole
// huge pages, advised as above before anything touches it. Throws std::bad_alloc when the
// system has no room. Given back with unmap_large.
void* map_large(std::size_t bytes);
void unmap_large(void* data, std::size_t bytes) noexcept;

// True where map_large's storage gets huge pages; elsewhere LargeAllocator takes its storage
// from operator new alone. The same answer for the whole life of the process.
bool huge_pages_allowed() noexcept;

// An allocator for the long buffers of one text's analysis: blocks of MAPPED_MIN_BYTES and more
// are mapped with map_large, where huge pages are allowed, whatever the state of the heap (a
// heap whose mapping threshold has grown past a buffer's size serves it from small pages);
// smaller blocks come from operator new. All instances are equal.
template <typename T>
class LargeAllocator {
 public:
  using value_type = T;

  LargeAllocator() noexcept = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (!mapped(n)) return std::allocator<T>().allocate(n);
    return static_cast<T*>(map_large(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (mapped(n)) {
      unmap_large(p, n * sizeof(T));
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }

  template <typename U>
  friend bool operator==(const LargeAllocator&, const LargeAllocator<U>&) noexcept {
    return true;
  }

 private:
  static bool mapped(std::size_t n) noexcept {
    return n * sizeof(T) >= MAPPED_MIN_BYTES && huge_pages_allowed();
  }
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;
using LargeString = std::basic_string<char, std::char_traits<char>, LargeAllocator<char>>;

namespace detail {

template <typename Container>
inline constexpr bool kMapsItsOwnStorage =
    std::is_same_v<typename Container::allocator_type,
                   LargeAllocator<typename Container::value_type>>;

// The number of bytes to ask the allocator for, at least `bytes`, so that the mapping it makes
// for a block that large spans whole huge pages, which the kernel then places on a huge-page
// boundary (glibc maps such blocks on their own, behind a header of 16 bytes).
constexpr std::size_t huge_page_sized(std::size_t bytes) noexcept {
  constexpr std::size_t kAllocatorHeader = 64;
  return (bytes + kAllocatorHeader + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES -
         kAllocatorHeader;
}

// `bytes` rounded up to whole huge pages.
constexpr std::size_t whole_huge_pages(std::size_t bytes) noexcept {
  return (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
}

// The one store of kept storage, for the whole process: the lock every kind of kept storage
// takes, the bytes kept, and how to free each kind. Never destroyed, so that storage given back
// during the process's exit (by an object destroyed late) finds it still there.
class KeptMemory {
 public:
  static KeptMemory& instance() noexcept;

  // Calls `release` (with the lock held) from release_kept_memory; kinds register once.
  void add_release(void (*release)(KeptMemory&) noexcept);
  // Frees everything kept: the lock is taken here.
  void release_all() noexcept;

  // The one instance of a kind of kept storage (the buffers of one type, the regex layer's match
  // stacks), made on first use with its static `release` registered here; never destroyed, as
  // the store itself. A kind makes KeptMemory its friend.
  template <typename Kind>
  static Kind& kind() {
    static Kind* const made = registered(new Kind(), &Kind::release);
    return *made;
  }

  std::mutex mutex;
  std::size_t bytes = 0;  // guarded by `mutex`

 private:
  KeptMemory() = default;

  template <typename Kind>
  static Kind* registered(Kind* made, void (*release)(KeptMemory&) noexcept) {
    instance().add_release(release);
    return made;
  }

  std::vector<void (*)(KeptMemory&) noexcept> releases_;  // guarded by `mutex`
};

template <typename Container>
using ElementOf = std::remove_cvref_t<decltype(*std::declval<Container&>().data())>;

// The bytes of storage `count` elements take (a string's terminator included).
template <typename Container>
constexpr std::size_t storage_bytes(std::size_t count) noexcept {
  return (count + 1) * sizeof(ElementOf<Container>);
}

// The buffers of one type kept, empty, with their storage, in the process's one store.
template <typename Container>
class KeptBuffers {
 public:
  static KeptBuffers& instance() { return KeptMemory::kind<KeptBuffers>(); }

  // Moves into `out` the smallest kept storage with room for `count` elements; false if none.
  bool take(std::size_t count, Container& out) noexcept {
    KeptMemory& store = KeptMemory::instance();
    std::lock_guard lock(store.mutex);
    Container* best = nullptr;
    for (Container& c : buffers_) {
      if (holds_storage(c) && c.capacity() >= count &&
          (best == nullptr || c.capacity() < best->capacity())) {
        best = &c;
      }
    }
    if (best == nullptr) return false;
    store.bytes -= storage_bytes<Container>(best->capacity());
    using std::swap;
    swap(out, *best);
    return true;
  }

  // Keeps the storage of `buffer` (emptied) in place of the smallest kept one, if larger and the
  // store's bound allows; else, or for the storage it replaces, frees it once the lock is let go.
  void keep(Container& buffer) noexcept {
    buffer.clear();  // before the lock: the elements of a long vector take a while to destroy
    Container freed;
    {
      KeptMemory& store = KeptMemory::instance();
      std::lock_guard lock(store.mutex);
      Container* smallest = &buffers_[0];
      for (Container& c : buffers_) {
        if (c.capacity() < smallest->capacity()) smallest = &c;
      }
      if (smallest->capacity() >= buffer.capacity()) return;
      const std::size_t added = storage_bytes<Container>(buffer.capacity());
      const std::size_t dropped =
          holds_storage(*smallest) ? storage_bytes<Container>(smallest->capacity()) : 0;
      if (store.bytes - dropped + added > KEPT_MEMORY_LIMIT) return;
      store.bytes = store.bytes - dropped + added;
      using std::swap;
      swap(buffer, *smallest);
      swap(buffer, freed);
    }
  }

  KeptBuffers(const KeptBuffers&) = delete;
  KeptBuffers& operator=(const KeptBuffers&) = delete;

 private:
  friend class KeptMemory;
  KeptBuffers() = default;

  // False for an empty slot (a string's slot has the room of its own short buffer).
  static bool holds_storage(const Container& c) noexcept {
    return c.capacity() > Container().capacity();
  }

  static void release(KeptMemory& store) noexcept {
    for (Container& c : instance().buffers_) {
      if (holds_storage(c)) store.bytes -= storage_bytes<Container>(c.capacity());
      Container().swap(c);
    }
  }

  std::array<Container, KEPT_BUFFERS_PER_TYPE> buffers_{};
};

}  // namespace detail

// Reserves room for at least `count` elements in `container` (a std::vector or
// std::basic_string), keeping its elements: from storage kept for reuse when some is large
// enough, else from fresh storage that, when large, is sized to fill whole huge pages
// and advised as above. Call it before the storage is first written. Like reserve, it leaves
// `container` unchanged when it throws.
template <typename Container>
void reserve_large(Container& container, std::size_t count) {
  if (count <= container.capacity()) return;
  using Element = detail::ElementOf<Container>;
  const std::size_t bytes = detail::storage_bytes<Container>(count);
  if (bytes < REUSE_MIN_BYTES) {
    container.reserve(count);
    return;
  }
  Container storage;
  if (!detail::KeptBuffers<Container>::instance().take(count, storage)) {
    if constexpr (detail::kMapsItsOwnStorage<Container>) {
      // Mapped storage comes in whole huge pages: the buffer gets all of it.
      if (bytes < MAPPED_MIN_BYTES || !huge_pages_allowed()) {
        container.reserve(count);
        return;
      }
      storage.reserve(detail::whole_huge_pages(bytes) / sizeof(Element) - 1);
    } else {
      if (bytes < HUGE_PAGE_ADVICE_MIN_BYTES) {
        container.reserve(count);
        return;
      }
      // Advised while still empty: moving the elements in first would map their pages small.
      storage.reserve(detail::huge_page_sized(bytes) / sizeof(Element) - 1);
      advise_huge_pages(storage.data(), storage.capacity() * sizeof(Element));
    }
  }
  // The room is there, so nothing allocates; elements are moved only when moving cannot throw,
  // so that a failure leaves `container` as it was, as std::vector::reserve does.
  if constexpr (std::is_nothrow_move_constructible_v<Element>) {
    storage.insert(storage.end(), std::make_move_iterator(container.begin()),
                   std::make_move_iterator(container.end()));
  } else {
    storage.insert(storage.end(), container.begin(), container.end());
  }
  container.swap(storage);
}

// Makes room for `extra` more elements the way push_back grows a buffer (doubling it), through
// reserve_large: for buffers built one element at a time.
template <typename Container>
void grow_large(Container& container, std::size_t extra = 1) {
  const std::size_t needed = container.size() + extra;
  if (needed <= container.capacity()) return;
  reserve_large(container, std::max(needed, 2 * container.capacity()));
}

// Empties `container` and keeps its storage for a later reserve_large, when it is between
// REUSE_MIN_BYTES and REUSE_MAX_BYTES and the store's bounds allow; else frees it. For buffers
// done with.
template <typename Container>
void keep_for_reuse(Container& container) noexcept {
  if (container.capacity() == 0) return;  // nothing to keep or free (most buffers of short texts)
  const std::size_t bytes = detail::storage_bytes<Container>(container.capacity());
  if (bytes >= REUSE_MIN_BYTES && bytes <= REUSE_MAX_BYTES) {
    detail::KeptBuffers<Container>::instance().keep(container);
  }
  Container().swap(container);
}

// A long buffer of one analysis (a std::vector or std::basic_string) that takes its storage as
// reserve_large and grow_large take it, and gives it back for reuse (keep_for_reuse) when it is
// replaced or destroyed, unless `release` hands it out first: the loops that fill such buffers
// then read as what they do.
//
//   nubo_host::ReusedBuffer<std::vector<std::size_t>> starts;
//   for (...) starts.push_back(p);   // grows as grow_large grows a buffer
//   return starts.release();         // the caller keeps the storage
//
// Copies copy the elements into plain storage.
template <typename Container>
class ReusedBuffer {
 public:
  using value_type = typename Container::value_type;

  ReusedBuffer() = default;
  // Takes `filled`, a buffer filled elsewhere, whose storage is then kept for reuse in turn.
  ReusedBuffer(Container filled) noexcept  // NOLINT(google-explicit-constructor)
      : c_(std::move(filled)) {}
  ~ReusedBuffer() { keep_for_reuse(c_); }
  ReusedBuffer(const ReusedBuffer& other) : c_(other.c_) {}
  ReusedBuffer(ReusedBuffer&& other) noexcept : c_(other.release()) {}
  ReusedBuffer& operator=(const ReusedBuffer& other) {
    if (this != &other) c_ = other.c_;
    return *this;
  }
  ReusedBuffer& operator=(ReusedBuffer&& other) noexcept {
    if (this != &other) {
      keep_for_reuse(c_);
      c_ = other.release();
    }
    return *this;
  }

  // Makes room for at least `count` elements, before the storage is first written.
  void reserve(std::size_t count) { reserve_large(c_, count); }
  // Makes room for `extra` more elements the way push_back grows a buffer.
  void make_room(std::size_t extra) { grow_large(c_, extra); }
  void push_back(const value_type& v) {
    grow_large(c_);
    c_.push_back(v);
  }
  template <typename... Args>
  value_type& emplace_back(Args&&... args) {
    grow_large(c_);
    return c_.emplace_back(std::forward<Args>(args)...);
  }
  // Moves the elements of `from` to the end, leaving `from` with moved-from elements.
  template <typename Range>
  void append_moved(Range& from) {
    grow_large(c_, from.size());
    c_.insert(c_.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  }
  // Gives back the room of a buffer at most half full, when much of what was put in is gone.
  void fit() {
    if (c_.size() <= c_.capacity() / 2) c_.shrink_to_fit();
  }
  // Hands the storage out, leaving the buffer empty.
  Container release() noexcept {
    Container out;
    out.swap(c_);
    return out;
  }
  void swap(ReusedBuffer& other) noexcept { c_.swap(other.c_); }

  Container& operator*() noexcept { return c_; }
  const Container& operator*() const noexcept { return c_; }
  Container* operator->() noexcept { return &c_; }
  const Container* operator->() const noexcept { return &c_; }
  std::size_t size() const noexcept { return c_.size(); }
  bool empty() const noexcept { return c_.empty(); }
  auto begin() noexcept { return c_.begin(); }
  auto end() noexcept { return c_.end(); }
  auto begin() const noexcept { return c_.begin(); }
  auto end() const noexcept { return c_.end(); }
  value_type& operator[](std::size_t i) noexcept { return c_[i]; }
  const value_type& operator[](std::size_t i) const noexcept { return c_[i]; }
  value_type& back() noexcept { return c_.back(); }
  const value_type& back() const noexcept { return c_.back(); }

 private:
  Container c_;
};

}  // namespace nubo_host
