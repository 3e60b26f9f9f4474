// A named regular expression with the score its matches get.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/regex.hpp"

namespace presidio_analyzer {

namespace detail {

// Compiled forms of one pattern, shared by every copy of the Pattern it was built for. The
// default flags are compiled at construction; other flag values are compiled on first use and
// then found without a lock.
struct PatternCache {
  static constexpr int kSlots = 512;

  // Returns the pattern compiled with `flags`; compiles it on first use.
  const nubo_host::Regex& get(int flags) const;

  std::string source;
  std::shared_ptr<const nubo_host::Regex> default_compiled;
  mutable std::array<std::atomic<const nubo_host::Regex*>, kSlots> slots{};
  mutable std::mutex mutex;
  mutable std::vector<std::shared_ptr<const nubo_host::Regex>> others;
};

}  // namespace detail

// A value: copies share the compiled forms. `name` and `score` may be changed freely; changing
// `regex` after construction makes every lookup fall back to the process-wide regex cache.
class Pattern {
 public:
  // Throws nubo_host::RegexError when `regex` does not compile.
  Pattern(std::string name, std::string regex, double score);

  // Returns the pattern compiled with Python flag values; compiled once per flags value and
  // shared (cheap to call on every analysis).
  std::shared_ptr<const nubo_host::Regex> compiled(int flags) const;

  // Returns the compiled pattern owned by this pattern's cache, or nullptr when `regex` was
  // changed after construction (then use `compiled`). Lock-free after the first call per flags.
  const nubo_host::Regex* cached(int flags) const;

  // The pattern compiled with `flags`: the cached form, or else one compiled now and kept alive
  // by `holder` for as long as the caller uses it.
  const nubo_host::Regex& compiled_for(int flags,
                                       std::shared_ptr<const nubo_host::Regex>& holder) const;

  std::string name;
  std::string regex;
  double score;

 private:
  std::shared_ptr<const detail::PatternCache> cache_;
};

}  // namespace presidio_analyzer
