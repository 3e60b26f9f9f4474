// The dynamic keyword-argument map that component entry points (`execute`, `_run`) take, so that
// a missing keyword, a keyword given as none and a keyword of the wrong type can all be told
// apart.
//
//   nubo_core::Kwargs kwargs{{"text", "Nomor KTP saya"}, {"language", "id"},
//                            {"entities", std::vector<std::string>{"ID_KTP"}},
//                            {"score_threshold", 0.5}, {"context", nubo_core::None{}}};
//   if (const std::string* text = kwargs.get_if<std::string>("text")) { ... }
//   kwargs.set("ad_hoc_recognizers", nubo_core::Opaque(recognizers));  // anything else
#pragma once

#include <any>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace nubo_core {

// A keyword given as none.
using None = std::monostate;

// A keyword value of any other type (a list of recognizers, a callable, ...). Explicit, so that
// string literals and numbers pick their own alternatives of KwargValue.
struct Opaque {
  std::any value;

  Opaque() = default;
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Opaque>>>
  explicit Opaque(T&& v) : value(std::forward<T>(v)) {}
};

// One keyword value. A string literal becomes std::string and an integer literal std::int64_t.
using KwargValue =
    std::variant<None, bool, std::int64_t, double, std::string, std::vector<std::string>, Opaque>;

// Ordered string keys to KwargValue; keys are unique and keep their first insertion position.
// A value type; not safe to mutate from several threads at once.
class Kwargs {
 public:
  using Item = std::pair<std::string, KwargValue>;
  using const_iterator = std::vector<Item>::const_iterator;

  Kwargs() = default;
  // Builds the map from `items`; a repeated key keeps its first position and its last value.
  Kwargs(std::initializer_list<Item> items);

  // Returns the value of `key`, or nullptr when the key is absent.
  const KwargValue* find(std::string_view key) const noexcept;
  KwargValue* find(std::string_view key) noexcept;
  // True when `key` is present (whatever its value, none included).
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // True when `key` is present and given as none.
  bool is_none(std::string_view key) const noexcept;

  // Sets `key` to `value`: replaces the value in place when present, else appends.
  void set(std::string key, KwargValue value);
  // Removes `key`; returns whether it was present.
  bool erase(std::string_view key);

  // Returns a pointer to the value of `key` when present and of type T, else nullptr. For a T
  // that is no alternative of KwargValue, looks inside an Opaque value.
  template <class T>
  const T* get_if(std::string_view key) const noexcept {
    const KwargValue* v = find(key);
    if (v == nullptr) return nullptr;
    if constexpr (is_alternative<T>()) {
      return std::get_if<T>(v);
    } else {
      const Opaque* o = std::get_if<Opaque>(v);
      return o == nullptr ? nullptr : std::any_cast<T>(&o->value);
    }
  }

  // Returns a copy of the value of `key` when present and of type T, else nullopt.
  template <class T>
  std::optional<T> get(std::string_view key) const {
    const T* p = get_if<T>(key);
    return p == nullptr ? std::nullopt : std::optional<T>(*p);
  }

  // Returns the value of `key`; throws std::out_of_range when absent and std::invalid_argument
  // when of another type.
  template <class T>
  const T& at(std::string_view key) const {
    if (!contains(key)) throw std::out_of_range("missing keyword argument");
    const T* p = get_if<T>(key);
    if (p == nullptr) throw std::invalid_argument("keyword argument of another type");
    return *p;
  }

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }

 private:
  template <class T>
  static constexpr bool is_alternative() {
    return std::is_same_v<T, None> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
           std::is_same_v<T, double> || std::is_same_v<T, std::string> ||
           std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, Opaque>;
  }

  std::vector<Item> items_;
};

}  // namespace nubo_core
