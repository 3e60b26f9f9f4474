#include "platform/presidio_analyzer/pattern.hpp"

#include <utility>

namespace presidio_analyzer {

namespace detail {

const nubo_host::Regex& PatternCache::get(int flags) const {
  if (flags == nubo_host::DEFAULT_FLAGS) return *default_compiled;
  const bool slotted = flags >= 0 && flags < kSlots;
  if (slotted) {
    if (const nubo_host::Regex* r =
            slots[static_cast<std::size_t>(flags)].load(std::memory_order_acquire)) {
      return *r;
    }
  }
  std::lock_guard lock(mutex);
  for (const auto& entry : others) {
    if (entry->flags() == flags) return *entry;
  }
  others.push_back(nubo_host::Regex::compile(source, flags));
  const nubo_host::Regex* r = others.back().get();
  if (slotted) slots[static_cast<std::size_t>(flags)].store(r, std::memory_order_release);
  return *r;
}

}  // namespace detail

Pattern::Pattern(std::string name_, std::string regex_, double score_, const PatternScan* scan)
    : name(std::move(name_)), regex(std::move(regex_)), score(score_), scan_(scan) {
  auto cache = std::make_shared<detail::PatternCache>();
  cache->source = regex;
  cache->default_compiled = nubo_host::Regex::compile(regex, nubo_host::DEFAULT_FLAGS);
  cache_ = std::move(cache);
}

const nubo_host::Regex* Pattern::cached(int flags) const {
  if (!cache_ || cache_->source != regex) return nullptr;
  return &cache_->get(flags);
}

const nubo_host::Regex& Pattern::compiled_for(
    int flags, std::shared_ptr<const nubo_host::Regex>& holder) const {
  if (const nubo_host::Regex* re = cached(flags)) return *re;
  holder = compiled(flags);
  return *holder;
}

std::shared_ptr<const nubo_host::Regex> Pattern::compiled(int flags) const {
  if (cache_ && cache_->source == regex && flags == nubo_host::DEFAULT_FLAGS)
    return cache_->default_compiled;
  return nubo_host::Regex::compile(regex, flags);
}

}  // namespace presidio_analyzer
