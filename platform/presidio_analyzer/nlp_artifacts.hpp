// The per-text record of an NLP engine: tokens, their code-point start offsets, lemmas and
// named entities. Built once per analysed text and read by recognizers and context enhancers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/large_buffers.hpp"

namespace presidio_analyzer {

class NlpEngine;

// A list of strings kept back to back in one buffer and read as views, by index: a text's
// tokens take two allocations, not one string each. A view stays valid until the list is next
// changed. It holds at most 4 GiB of string bytes. It also knows each string's length in code
// points, in constant time for ASCII strings and by a binary search over the others.
//
//   StringList words{"Straße", "12"};
//   words[0] == "Straße"; words.code_points(0) == 6;
class StringList {
 public:
  using value_type = std::string_view;
  using size_type = std::size_t;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    const_iterator(const StringList* list, std::size_t index) : list_(list), index_(index) {}
    std::string_view operator*() const { return (*list_)[index_]; }
    std::string_view operator[](difference_type n) const {
      return (*list_)[static_cast<std::size_t>(static_cast<difference_type>(index_) + n)];
    }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++index_;
      return old;
    }
    const_iterator& operator--() {
      --index_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator old = *this;
      --index_;
      return old;
    }
    const_iterator& operator+=(difference_type n) {
      index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.index_ == b.index_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.index_ <=> b.index_;
    }

   private:
    const StringList* list_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;

  StringList() = default;
  StringList(const StringList&) = default;
  StringList(StringList&&) noexcept = default;
  StringList& operator=(const StringList&) = default;
  StringList& operator=(StringList&&) noexcept = default;
  // Hands its large buffers to the next list on this thread (see nubo_host's large_buffers.hpp).
  ~StringList() { give_back(); }
  StringList(std::initializer_list<std::string_view> items) {
    for (std::string_view item : items) push_back(item);
  }
  explicit StringList(const std::vector<std::string>& items) {
    for (const std::string& item : items) push_back(item);
  }

  std::size_t size() const noexcept { return ends_.size(); }
  bool empty() const noexcept { return ends_.empty(); }
  // String `i` (i < size()).
  std::string_view operator[](std::size_t i) const noexcept {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {bytes_.data() + begin, ends_[i] - begin};
  }
  std::string_view front() const noexcept { return (*this)[0]; }
  std::string_view back() const noexcept { return (*this)[size() - 1]; }
  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const noexcept { return {this, size()}; }

  // The number of code points of string `i` (i < size()), which must be valid UTF-8.
  std::size_t code_points(std::size_t i) const noexcept {
    const auto it = std::lower_bound(wide_.begin(), wide_.end(), i,
                                     [](const std::pair<std::size_t, std::size_t>& entry,
                                        std::size_t key) { return entry.first < key; });
    if (it != wide_.end() && it->first == i) return it->second;
    return (*this)[i].size();
  }

  // Makes room for `count` strings of `bytes` bytes in all.
  void reserve(std::size_t count, std::size_t bytes) {
    nubo_host::reserve_large(ends_, count);
    nubo_host::reserve_large(bytes_, bytes);
  }

  // Appends a copy of `s` (which may be a view into this list).
  void push_back(std::string_view s) { append(s); }

  // Appends a copy of `s` and returns its bytes in the list, which the caller may rewrite in
  // place (same length; ASCII bytes staying ASCII) until the list is next changed.
  char* append(std::string_view s) {
    const std::size_t begin = bytes_.size();
    const std::less<const char*> before;
    const bool own = !s.empty() && !before(s.data(), bytes_.data()) &&
                     before(s.data(), bytes_.data() + bytes_.size());
    const std::size_t offset = own ? static_cast<std::size_t>(s.data() - bytes_.data()) : 0;
    nubo_host::grow_large(bytes_, s.size());
    nubo_host::grow_large(ends_);
    if (own) {
      bytes_.append(bytes_, offset, s.size());  // a view into the buffer survives its growth
    } else {
      bytes_.append(s);
    }
    if (bytes_.size() > std::numeric_limits<std::uint32_t>::max()) {
      bytes_.resize(begin);
      throw std::length_error("StringList holds at most 4 GiB of string bytes");
    }
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    std::size_t wide_bytes = 0;
    std::size_t continuation = 0;
    for (std::size_t k = begin; k < bytes_.size(); ++k) {
      const auto byte = static_cast<unsigned char>(bytes_[k]);
      wide_bytes |= byte & 0x80u;
      continuation += (byte & 0xC0u) == 0x80u ? 1 : 0;
    }
    if (wide_bytes != 0) wide_.emplace_back(ends_.size() - 1, s.size() - continuation);
    return bytes_.data() + begin;
  }

  void clear() noexcept {
    bytes_.clear();
    ends_.clear();
    wide_.clear();
  }

  // Empties the list and gives its buffers back: kept for the next list on this thread when no
  // larger than `max_bytes` (see nubo_host::keep_for_reuse), else freed.
  void give_back(std::size_t max_bytes = nubo_host::REUSE_MAX_BYTES) noexcept {
    nubo_host::keep_for_reuse(bytes_, max_bytes);
    nubo_host::keep_for_reuse(ends_, max_bytes);
    std::vector<std::pair<std::size_t, std::size_t>>().swap(wide_);
  }

  std::vector<std::string> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const StringList& a, const StringList& b) {
    return a.ends_ == b.ends_ && a.bytes_ == b.bytes_;
  }
  friend bool operator==(const StringList& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](std::string_view x, const std::string& y) { return x == y; });
  }

 private:
  nubo_host::LargeString bytes_;
  nubo_host::LargeVector<std::uint32_t> ends_;  // half the size of std::size_t offsets
  // (index, code points) of the strings holding non-ASCII characters, by index.
  std::vector<std::pair<std::size_t, std::size_t>> wide_;
};

struct NlpArtifacts {
  // Named entities found by the engine, as entity-type strings (none for model-free engines).
  std::vector<std::string> entities;
  // Token texts (UTF-8) in text order.
  StringList tokens;
  // Start offset of each token, in code points.
  nubo_host::LargeVector<std::size_t> tokens_indices;
  // One lemma (UTF-8) per token.
  StringList lemmas;
  // The engine that built the record; not owned.
  const NlpEngine* nlp_engine = nullptr;
  std::string language;
};

}  // namespace presidio_analyzer
