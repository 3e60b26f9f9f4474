#include "platform/host/detail/large_buffers.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace nubo_host {
namespace {

// Element counts around the sizes where the storage changes hands: plain, reused, huge pages.
template <typename Container>
std::vector<std::size_t> counts_around_thresholds() {
  const std::size_t element = sizeof(*Container().data());
  std::vector<std::size_t> counts = {0, 1, 100};
  for (std::size_t bytes :
       {REUSE_MIN_BYTES, HUGE_PAGE_ADVICE_MIN_BYTES, REUSE_MAX_BYTES, HUGE_PAGE_BYTES * 3}) {
    for (std::size_t count : {bytes / element - 2, bytes / element, bytes / element + 7}) {
      counts.push_back(count);
    }
  }
  return counts;
}

template <typename Container>
void expect_reserve_keeps_elements() {
  for (const std::size_t count : counts_around_thresholds<Container>()) {
    Container c;
    for (std::size_t i = 0; i < 50; ++i) {
      c.push_back(static_cast<typename Container::value_type>('a' + i % 26));
    }
    const Container before = c;
    reserve_large(c, count);
    EXPECT_GE(c.capacity(), count) << count;
    EXPECT_EQ(c, before) << count;
    c.resize(std::max(count, c.size()), 'z');  // the room is writable
    EXPECT_EQ(Container(c.begin(), c.begin() + 50), before) << count;
    keep_for_reuse(c);
    EXPECT_TRUE(c.empty());
  }
}

TEST(LargeBuffersTest, ReserveKeepsElementsAndGivesRoomAtEverySize) {
  expect_reserve_keeps_elements<std::string>();
  expect_reserve_keeps_elements<std::u32string>();
  expect_reserve_keeps_elements<std::vector<std::uint32_t>>();
  expect_reserve_keeps_elements<LargeString>();
  expect_reserve_keeps_elements<LargeVector<std::uint32_t>>();
}

TEST(LargeBuffersTest, LargeAllocatorMapsLongBuffersOnTheirOwnHugePages) {
  // Grown one element at a time, the buffer moves from the heap to mapped storage and between
  // mappings; every element survives each move.
  LargeVector<std::uint64_t> grown;
  for (std::uint64_t i = 0; i < 3 * HUGE_PAGE_BYTES / sizeof(std::uint64_t); ++i) {
    grown.push_back(i * 2654435761u);
  }
  for (std::size_t i = 0; i < grown.size(); ++i) ASSERT_EQ(grown[i], i * 2654435761u);

  // Reserved, it gets whole huge pages, all of them writable, on a huge-page boundary.
  LargeString text;
  reserve_large(text, MAPPED_MIN_BYTES);
  if (huge_pages_allowed()) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(text.data()) % HUGE_PAGE_BYTES, 0u);
    EXPECT_EQ(text.capacity() + 1, HUGE_PAGE_BYTES);
  }
  text.assign(text.capacity(), 'x');
  EXPECT_EQ(text.find_first_not_of('x'), LargeString::npos);
  keep_for_reuse(text);

  // Small buffers come from the heap, and a block no system can map is refused as such.
  LargeVector<char> small(100, 'a');
  EXPECT_EQ(small, LargeVector<char>(100, 'a'));
  EXPECT_THROW(map_large(std::size_t(-1) - 1), std::bad_alloc);
}

// A type of its own, so that no other test's kept buffers are in the way.
struct Cell {
  std::uint64_t value;
  friend bool operator==(const Cell&, const Cell&) = default;
};

TEST(LargeBuffersTest, KeptStorageServesTheNextBufferOnAnyThread) {
  release_kept_memory();
  const std::size_t count = REUSE_MIN_BYTES / sizeof(Cell) * 2;
  std::vector<Cell> first;
  reserve_large(first, count);
  first.assign(count, Cell{1});
  const Cell* storage = first.data();
  keep_for_reuse(first);
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(first.capacity(), 0u);  // the storage left it
  EXPECT_GE(kept_memory(), count * sizeof(Cell));

  // A larger buffer does not get it: the kept storage is too small for it.
  std::vector<Cell> larger;
  reserve_large(larger, count * 4);
  EXPECT_NE(larger.data(), storage);

  // A smaller buffer on another thread does, with its elements moved in.
  std::thread([&] {
    std::vector<Cell> second = {Cell{4}, Cell{2}};
    reserve_large(second, count / 2);
    EXPECT_EQ(second.data(), storage);
    EXPECT_EQ(second, (std::vector<Cell>{Cell{4}, Cell{2}}));
    keep_for_reuse(second);
  }).join();

  // Released, it serves no one.
  release_kept_memory();
  EXPECT_EQ(kept_memory(), 0u);
  std::vector<Cell> third;
  reserve_large(third, count / 2);
  EXPECT_GE(third.capacity(), count / 2);
}

// However many threads give buffers back, what is kept stays within the one bound, and the
// release call frees it all.
TEST(LargeBuffersTest, ThreadsTogetherKeepNoMoreThanTheBound) {
  release_kept_memory();
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Several types and sizes, each thread alone giving back more than the bound.
      for (std::size_t bytes = REUSE_MIN_BYTES; bytes <= REUSE_MAX_BYTES; bytes *= 2) {
        std::vector<std::uint32_t> words;
        reserve_large(words, bytes / sizeof(std::uint32_t) + static_cast<std::size_t>(t));
        words.assign(words.capacity(), 1);
        std::u32string code_points;
        reserve_large(code_points, bytes / sizeof(char32_t));
        std::string bytes_text(bytes - 1, 'x');
        keep_for_reuse(words);
        keep_for_reuse(code_points);
        keep_for_reuse(bytes_text);
        EXPECT_LE(kept_memory(), KEPT_MEMORY_LIMIT);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_LE(kept_memory(), KEPT_MEMORY_LIMIT);
  EXPECT_GT(kept_memory(), KEPT_MEMORY_LIMIT / 2);
  release_kept_memory();
  EXPECT_EQ(kept_memory(), 0u);
}

TEST(LargeBuffersTest, StorageOutsideTheKeptRangeIsFreed) {
  for (const std::size_t bytes : {REUSE_MIN_BYTES / 2, REUSE_MAX_BYTES * 2}) {
    std::vector<std::uint32_t> v(bytes / sizeof(std::uint32_t), 7);
    keep_for_reuse(v);
    EXPECT_EQ(v.capacity(), 0u) << bytes;
  }
}

TEST(LargeBuffersTest, GrowLargeDoublesLikePushBack) {
  std::vector<std::uint64_t> v;
  std::size_t growths = 0;
  for (std::size_t i = 0; i < (REUSE_MAX_BYTES * 2) / sizeof(std::uint64_t); ++i) {
    const std::size_t capacity = v.capacity();
    grow_large(v);
    if (v.capacity() != capacity) {
      ++growths;
      EXPECT_GE(v.capacity(), 2 * capacity);
    }
    v.push_back(i);
  }
  EXPECT_LT(growths, 40u);  // doubling, never one element at a time
  for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i);
}

TEST(LargeBuffersTest, AdviceChangesNoContent) {
  std::vector<unsigned char> bytes(HUGE_PAGE_BYTES * 3 + 123);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  advise_huge_pages(bytes.data(), bytes.size());
  advise_huge_pages(bytes.data() + 1, bytes.size() - 1);
  advise_huge_pages(nullptr, bytes.size());
  advise_huge_pages(bytes.data(), 1);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7));
}

// A buffer given back while its thread's kept buffers are already gone (by a thread-local object
// destroyed after them) is freed, not kept in destroyed storage.
struct GivesBackAtThreadExit {
  std::vector<std::uint32_t> buffer;
  ~GivesBackAtThreadExit() { keep_for_reuse(buffer); }
};

TEST(LargeBuffersTest, BuffersGivenBackDuringThreadExitAreFreed) {
  std::thread([] {
    thread_local GivesBackAtThreadExit late;  // constructed first, so destroyed last
    late.buffer.assign(REUSE_MIN_BYTES / sizeof(std::uint32_t) * 2, 1);
    std::vector<std::uint32_t> kept;
    reserve_large(kept, REUSE_MIN_BYTES / sizeof(std::uint32_t) * 2);
    keep_for_reuse(kept);
  }).join();
}

}  // namespace
}  // namespace nubo_host
