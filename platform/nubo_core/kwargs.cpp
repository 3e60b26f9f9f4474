/*
 * Implements Kwargs as an ordered vector of key and value pairs: set replaces a present key in
 * place and appends a new one, so each key appears once and keeps its first position.
 */
#include "platform/nubo_core/kwargs.hpp"

#include <algorithm>

namespace nubo_core {

Kwargs::Kwargs(std::initializer_list<Item> items) {
  items_.reserve(items.size());
  // Going through set means a repeated key keeps its first position and its last value:
  // {"a",1},{"b",2},{"a",3} gives a=3, then b.
  for (const Item& item : items) set(item.first, item.second);
}

// Keyword maps hold a handful of entries, so a linear scan beats hashing and keeps order free.
const KwargValue* Kwargs::find(std::string_view key) const noexcept {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [key](const Item& item) { return item.first == key; });
  return it == items_.end() ? nullptr : &it->second;
}

KwargValue* Kwargs::find(std::string_view key) noexcept {
  return const_cast<KwargValue*>(std::as_const(*this).find(key));
}

bool Kwargs::is_none(std::string_view key) const noexcept {
  const KwargValue* v = find(key);
  // An absent key is not None: is_none is false both when the key is missing and when it holds
  // another value.
  return v != nullptr && std::holds_alternative<None>(*v);
}

void Kwargs::set(std::string key, KwargValue value) {
  if (KwargValue* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  items_.emplace_back(std::move(key), std::move(value));
}

bool Kwargs::erase(std::string_view key) {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [key](const Item& item) { return item.first == key; });
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

}  // namespace nubo_core
