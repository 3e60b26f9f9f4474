// An open-addressing index of small integer ids (positions in a list its owner keeps) by a 64-bit
// hash of their key. The keys stay in the owner: a lookup passes the hash and a predicate that
// compares the probe with the key of a candidate id, so indexing an entry copies nothing and
// allocates nothing of its own.
//
//   std::vector<std::string> names;
//   HashIndex by_name;
//   const std::uint64_t h = HashIndex::mix(std::hash<std::string>{}(name));
//   if (by_name.find(h, [&](std::uint32_t id) { return names[id] == name; }) == HashIndex::kNone) {
//     by_name.insert(h, static_cast<std::uint32_t>(names.size()));
//     names.push_back(name);
//   }
//
// OrderedMapping holds one by value, so every inner mapping of a store keeps its lookups one
// probe sequence away; that is why this small class is part of the mapping headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nubo_privacy::pii_detector::utils {

// A key may be added under several ids (find returns the first that matches in probe order).
// A value type; not thread-safe for writing.
class HashIndex {
 public:
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);

  // Returns the first id under `hash` for which `equal(id)` holds, or kNone.
  template <class Equal>
  std::uint32_t find(std::uint64_t hash, Equal&& equal) const {
    if (slots_.empty()) return kNone;
    for (std::size_t i = slot(hash); ids_[i] != kNone; i = (i + 1) & mask()) {
      if (slots_[i] == hash && equal(ids_[i])) return ids_[i];
    }
    return kNone;
  }

  // Adds `id` under `hash`.
  void insert(std::uint64_t hash, std::uint32_t id) {
    if ((size_ + 1) * 2 > ids_.size()) grow();
    std::size_t i = slot(hash);
    while (ids_[i] != kNone) i = (i + 1) & mask();
    ids_[i] = id;
    slots_[i] = hash;
    ++size_;
  }

  // Removes `id` from under `hash`; does nothing when it is not there. The ids after it in its
  // probe sequence move back (linear probing needs no tombstones).
  void erase(std::uint64_t hash, std::uint32_t id) {
    if (slots_.empty()) return;
    std::size_t hole = slot(hash);
    while (ids_[hole] != kNone && !(slots_[hole] == hash && ids_[hole] == id)) {
      hole = (hole + 1) & mask();
    }
    if (ids_[hole] == kNone) return;
    for (std::size_t i = (hole + 1) & mask(); ids_[i] != kNone; i = (i + 1) & mask()) {
      // An id may fill the hole when its home slot does not lie cyclically in (hole, i].
      const std::size_t home = slot(slots_[i]);
      const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
      if (stays) continue;
      ids_[hole] = ids_[i];
      slots_[hole] = slots_[i];
      hole = i;
    }
    ids_[hole] = kNone;
    slots_[hole] = 0;
    --size_;
  }

  void clear() {
    ids_.clear();
    slots_.clear();
    size_ = 0;
  }

  // Spreads a hash so that taking its low bits stays uniform (the finaliser of MurmurHash3).
  static std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    return h;
  }
  // The same for a key of two parts, given the hash of each.
  static std::uint64_t mix(std::uint64_t first, std::uint64_t second) {
    return mix(first * kPartMultiplier + second);
  }

 private:
  static constexpr std::size_t kInitialSlots = 16;
  // An odd multiplier, so the first part's hash is never folded onto fewer bits.
  static constexpr std::uint64_t kPartMultiplier = 31;

  std::size_t mask() const { return ids_.size() - 1; }
  std::size_t slot(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & mask(); }
  void grow() {
    std::vector<std::uint32_t> ids(ids_.empty() ? kInitialSlots : ids_.size() * 2, kNone);
    std::vector<std::uint64_t> hashes(ids.size(), 0);
    ids.swap(ids_);
    hashes.swap(slots_);
    size_ = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] != kNone) insert(hashes[i], ids[i]);
    }
  }

  std::vector<std::uint32_t> ids_;
  std::vector<std::uint64_t> slots_;  // the hash of each slot's id
  std::size_t size_ = 0;
};

}  // namespace nubo_privacy::pii_detector::utils
