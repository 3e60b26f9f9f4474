// A seeded mutation driver for fuzz targets written to the libFuzzer interface, for builds
// without libFuzzer (the GCC sanitizer build). It takes a subset of libFuzzer's command line:
//
//   analysis_fuzz [-seed=N] [-runs=N] [-max_total_time=S] [-max_len=N] [-dict=FILE]
//                 [-timeout=S] [-rss_limit_mb=N] [-malloc_limit_mb=N] [-artifact_prefix=P]
//                 DIR|FILE...
//
// With directories it runs every file of them once (in name order), then mutated copies of them
// until -runs inputs or -max_total_time seconds have passed, whichever comes first. The inputs
// depend only on the seed and the files, never on the clock: the same seed and -runs give the
// same inputs in the same order on every machine. With files alone it runs each once, to
// reproduce a finding. A crash, a sanitizer report, an uncaught exception, an input running past
// -timeout, one allocation past -malloc_limit_mb or a peak resident size past -rss_limit_mb ends
// the run with a non-zero status, and the input is written to <artifact_prefix>crash-<hash>.
// Unlike libFuzzer it has no coverage feedback: the corpus stays as given.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.hpp"

// Hooks of the sanitizer runtimes; null where the program runs without them.
extern "C" {
void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*))
    __attribute__((weak));
void __sanitizer_print_stack_trace() __attribute__((weak));
}

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Options {
  std::uint64_t seed = 1;
  std::int64_t runs = -1;      // mutated inputs; -1: no limit
  double max_total_time = 0;   // seconds; 0: no limit
  std::size_t max_len = 4096;  // bytes of a mutated input
  unsigned timeout = 60;       // seconds one input may take; 0: no limit
  std::size_t rss_limit_mb = 2048;
  std::size_t malloc_limit_mb = 0;  // 0: as rss_limit_mb
  std::string artifact_prefix;
  std::vector<std::string> dicts;
  std::vector<std::string> paths;
};

[[noreturn]] void usage(const char* program, const std::string& problem) {
  std::fprintf(stderr,
               "%s: %s\nusage: %s [-seed=N] [-runs=N] [-max_total_time=S] [-max_len=N] "
               "[-dict=FILE] [-timeout=S] [-rss_limit_mb=N] [-malloc_limit_mb=N] "
               "[-artifact_prefix=P] DIR|FILE...\n",
               program, problem.c_str(), program);
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] != '-') {
      o.paths.push_back(arg);
      continue;
    }
    const auto eq = arg.find('=');
    if (eq == std::string::npos) usage(argv[0], "unknown option " + arg);
    const std::string name = arg.substr(1, eq - 1);
    const std::string value = arg.substr(eq + 1);
    try {
      if (name == "seed") {
        o.seed = std::stoull(value);
      } else if (name == "runs") {
        o.runs = std::stoll(value);
      } else if (name == "max_total_time") {
        o.max_total_time = std::stod(value);
      } else if (name == "max_len") {
        o.max_len = std::stoull(value);
      } else if (name == "timeout") {
        o.timeout = static_cast<unsigned>(std::stoul(value));
      } else if (name == "rss_limit_mb") {
        o.rss_limit_mb = std::stoull(value);
      } else if (name == "malloc_limit_mb") {
        o.malloc_limit_mb = std::stoull(value);
      } else if (name == "artifact_prefix") {
        o.artifact_prefix = value;
      } else if (name == "dict") {
        o.dicts.push_back(value);
      } else {
        usage(argv[0], "unknown option " + arg);
      }
    } catch (const std::exception&) {
      usage(argv[0], "bad value in " + arg);
    }
  }
  if (o.paths.empty()) usage(argv[0], "no corpus directory or input file given");
  if (o.malloc_limit_mb == 0) o.malloc_limit_mb = o.rss_limit_mb;
  return o;
}

Bytes read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses a dictionary in libFuzzer's (and AFL's) format: one quoted word a line, optionally
// named (`name="word"`), with \\, \" and \xNN escapes; '#' starts a comment line.
std::vector<Bytes> read_dictionary(const std::string& path, const char* program) {
  std::ifstream in(path);
  if (!in) usage(program, "cannot read the dictionary " + path);
  std::vector<Bytes> words;
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const auto open = line.find('"');
    const auto close = line.rfind('"');
    if (open == std::string::npos || close <= open) {
      usage(program, "bad dictionary line in " + path + ": " + line);
    }
    Bytes word;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (line[i] != '\\' || i + 1 >= close) {
        word.push_back(static_cast<std::uint8_t>(line[i]));
      } else if (line[i + 1] == 'x' && i + 3 < close) {
        word.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
        i += 3;
      } else {
        word.push_back(static_cast<std::uint8_t>(line[++i]));
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

// --- Stopping on a finding: the input in flight is kept, from any context. ---

const std::uint8_t* g_input = nullptr;
std::size_t g_input_size = 0;
char g_artifact_prefix[1024] = "";
std::size_t g_malloc_limit = 0;
bool g_running = false;

void write_stderr(const char* text) {
  const ssize_t ignored = ::write(2, text, std::strlen(text));
  (void)ignored;
}

// Writes the input in flight to <artifact_prefix>crash-<hash>; only async-signal-safe calls.
void keep_input() {
  if (g_input == nullptr) return;
  std::uint64_t hash = 14695981039346656037ULL;
  for (std::size_t i = 0; i < g_input_size; ++i) {
    hash = (hash ^ g_input[i]) * 1099511628211ULL;
  }
  char path[1200];
  std::size_t n = 0;
  for (const char* p = g_artifact_prefix; *p != '\0' && n < 1100; ++p) path[n++] = *p;
  for (const char* p = "crash-"; *p != '\0'; ++p) path[n++] = *p;
  for (int shift = 60; shift >= 0; shift -= 4) path[n++] = "0123456789abcdef"[(hash >> shift) & 15];
  path[n] = '\0';
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    std::size_t done = 0;
    while (done < g_input_size) {
      const ssize_t w = ::write(fd, g_input + done, g_input_size - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    ::close(fd);
    write_stderr("fuzz: the input is kept in ");
    write_stderr(path);
    write_stderr("\n");
  }
  g_input = nullptr;
}

void on_sanitizer_death() { keep_input(); }

void on_signal(int sig) {
  if (sig == SIGALRM) write_stderr("fuzz: an input ran past the -timeout\n");
  keep_input();
  if (sig == SIGALRM) _exit(70);
  signal(sig, SIG_DFL);
  raise(sig);
}

void on_terminate() {
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      std::fprintf(stderr, "fuzz: uncaught exception: %s\n", x.what());
    } catch (...) {
      std::fprintf(stderr, "fuzz: uncaught exception of a type outside std::exception\n");
    }
  }
  std::fflush(stderr);
  std::abort();
}

void on_malloc(const volatile void* /*ptr*/, std::size_t size) {
  if (!g_running || size <= g_malloc_limit) return;
  g_running = false;
  char text[128];
  std::snprintf(text, sizeof text, "fuzz: one allocation of %zu bytes passes -malloc_limit_mb\n",
                size);
  write_stderr(text);
  if (__sanitizer_print_stack_trace != nullptr) __sanitizer_print_stack_trace();
  keep_input();
  _exit(71);
}

void on_free(const volatile void* /*ptr*/) {}

void install_handlers(const Options& o) {
  std::snprintf(g_artifact_prefix, sizeof g_artifact_prefix, "%s", o.artifact_prefix.c_str());
  g_malloc_limit = o.malloc_limit_mb << 20;
  std::set_terminate(on_terminate);
  std::vector<int> signals = {SIGABRT, SIGALRM};
  if (__sanitizer_set_death_callback != nullptr) {
    __sanitizer_set_death_callback(on_sanitizer_death);  // the sanitizers catch the rest
  } else {
    signals.insert(signals.end(), {SIGSEGV, SIGBUS, SIGFPE, SIGILL});
  }
  for (int sig : signals) signal(sig, on_signal);
  if (__sanitizer_install_malloc_and_free_hooks != nullptr) {
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  }
}

std::size_t peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) / 1024;
}

// Runs one input from a buffer of exactly its size, so that reading past it is caught.
void run_one(const Bytes& input, const Options& o) {
  auto copy = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(input.size(), 1));
  std::copy(input.begin(), input.end(), copy.get());
  g_input = copy.get();
  g_input_size = input.size();
  if (o.timeout > 0) alarm(o.timeout);
  g_running = true;
  LLVMFuzzerTestOneInput(copy.get(), input.size());
  g_running = false;
  if (o.timeout > 0) alarm(0);
  if (peak_rss_mb() > o.rss_limit_mb) {
    std::fprintf(stderr, "fuzz: the peak resident size %zu MB passes -rss_limit_mb\n",
                 peak_rss_mb());
    keep_input();
    std::exit(72);
  }
  g_input = nullptr;
}

// --- Mutations ---

class Mutator {
 public:
  Mutator(std::uint64_t seed, const std::vector<Bytes>& corpus, std::vector<Bytes> dictionary,
          std::size_t max_len)
      : rng_(seed), corpus_(corpus), dictionary_(std::move(dictionary)), max_len_(max_len) {}

  // Returns the next input: a corpus file changed a few times, or (half the time) the previous
  // input changed further, so that changes pile up along a walk.
  Bytes next() {
    if (previous_.empty() || below(2) == 0 || ++walk_ > 16) {
      previous_ = corpus_[below(corpus_.size())];
      walk_ = 0;
    }
    Bytes data = previous_;
    const std::size_t changes = 1 + below(below(8) + 1);
    for (std::size_t i = 0; i < changes; ++i) change(data);
    if (data.size() > max_len_) data.resize(max_len_);
    previous_ = data;
    return data;
  }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  // A place in `data`, its end included.
  std::size_t place(const Bytes& data) { return below(data.size() + 1); }

  void insert(Bytes& data, std::size_t at, const Bytes& what) {
    if (data.size() + what.size() > max_len_) return;
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), what.begin(), what.end());
  }

  void overwrite(Bytes& data, std::size_t at, const Bytes& what) {
    for (std::size_t i = 0; i < what.size() && at + i < data.size(); ++i) data[at + i] = what[i];
  }

  Bytes chunk_of(const Bytes& data) {
    if (data.empty()) return {};
    const std::size_t from = below(data.size());
    const std::size_t len = 1 + below(std::min<std::size_t>(data.size() - from, 64));
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                 data.begin() + static_cast<std::ptrdiff_t>(from + len));
  }

  static Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

  void change(Bytes& data) {
    static constexpr std::uint8_t kInterestingBytes[] = {
        0,   1,   0x7F, 0x80, 0xFF, '"',  '\\', '{', '}', '[', ']', ',', ':',
        '-', '0', '9',  ' ',  '\n', '\t', '<',  '>', '_', '#', '.', '@', '+'};
    static constexpr std::string_view kNumbers[] = {"-1",
                                                    "0",
                                                    "1",
                                                    "7",
                                                    "40",
                                                    "255",
                                                    "256",
                                                    "65535",
                                                    "65536",
                                                    "16777215",
                                                    "16777216",
                                                    "2147483647",
                                                    "2147483648",
                                                    "4294967296",
                                                    "1099511627776",
                                                    "9223372036854775807",
                                                    "9223372036854775808",
                                                    "18446744073709551615",
                                                    "-9223372036854775808",
                                                    "1e30",
                                                    "1.5",
                                                    "-0",
                                                    "1e-400",
                                                    "1e400"};
    static constexpr std::string_view kCharacters[] = {
        "\xC3\xA9", "\xE5\x8C\x97", "\xF0\x9F\x98\x80", "\xCC\x81", "\xE2\x80\x8D",
        "\xC2\xA0", "\xE2\x80\x83", "\xC4\xB0",         "\xC3\x9F", "\xEF\xBF\xBD",
        "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80",     "\xE2\x82",
        "\x1C",     "\xE2\x80\xA8", "\xD9\xA3",         "\x00",     "\r\n"};
    switch (below(15)) {
      case 0:  // flip a bit
        if (!data.empty()) data[below(data.size())] ^= static_cast<std::uint8_t>(1U << below(8));
        return;
      case 1:  // a random byte
        if (!data.empty()) data[below(data.size())] = static_cast<std::uint8_t>(rng_());
        return;
      case 2:  // a byte that matters to the formats read
        if (!data.empty()) {
          data[below(data.size())] = kInterestingBytes[below(std::size(kInterestingBytes))];
        }
        return;
      case 3: {  // random bytes in
        Bytes what(1 + below(8));
        for (auto& b : what) b = static_cast<std::uint8_t>(rng_());
        insert(data, place(data), what);
        return;
      }
      case 4: {  // a run of one byte in
        const std::uint8_t b = below(2) == 0
                                   ? kInterestingBytes[below(std::size(kInterestingBytes))]
                                   : static_cast<std::uint8_t>(rng_());
        insert(data, place(data), Bytes(1 + below(64), b));
        return;
      }
      case 5:  // a range out
        if (!data.empty()) {
          const std::size_t from = below(data.size());
          const std::size_t len = 1 + below(std::min<std::size_t>(data.size() - from, 32));
          data.erase(data.begin() + static_cast<std::ptrdiff_t>(from),
                     data.begin() + static_cast<std::ptrdiff_t>(from + len));
        }
        return;
      case 6: {  // a range of the input copied elsewhere in it
        const Bytes what = chunk_of(data);
        if (below(2) == 0) {
          insert(data, place(data), what);
        } else {
          overwrite(data, below(data.size() + 1), what);
        }
        return;
      }
      case 7: {  // a range of another corpus file
        const Bytes what = chunk_of(corpus_[below(corpus_.size())]);
        insert(data, place(data), what);
        return;
      }
      case 8:
      case 9:  // a dictionary word, in or over
        if (!dictionary_.empty()) {
          const Bytes& word = dictionary_[below(dictionary_.size())];
          if (below(2) == 0) {
            insert(data, place(data), word);
          } else {
            overwrite(data, below(data.size() + 1), word);
          }
        }
        return;
      case 10: {  // a number replaced by one at an edge
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < data.size(); ++i) {
          if (data[i] >= '0' && data[i] <= '9' &&
              (i == 0 || data[i - 1] < '0' || data[i - 1] > '9')) {
            starts.push_back(i);
          }
        }
        const Bytes number = bytes_of(kNumbers[below(std::size(kNumbers))]);
        if (starts.empty()) {
          insert(data, place(data), number);
          return;
        }
        const std::size_t from = starts[below(starts.size())];
        std::size_t to = from;
        while (to < data.size() && data[to] >= '0' && data[to] <= '9') ++to;
        data.erase(data.begin() + static_cast<std::ptrdiff_t>(from),
                   data.begin() + static_cast<std::ptrdiff_t>(to));
        insert(data, from, number);
        return;
      }
      case 11:  // a character outside ASCII, or a broken one
        insert(data, place(data), bytes_of(kCharacters[below(std::size(kCharacters))]));
        return;
      case 12:  // a letter's case
        for (int tries = 0; tries < 8 && !data.empty(); ++tries) {
          auto& b = data[below(data.size())];
          if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
            b ^= 0x20;
            return;
          }
        }
        return;
      case 13: {  // a range repeated many times
        const Bytes what = chunk_of(data);
        if (what.empty()) return;
        const std::size_t times = 2 + below(max_len_ / what.size() + 1);
        Bytes run;
        for (std::size_t i = 0; i < times && run.size() + what.size() <= max_len_; ++i) {
          run.insert(run.end(), what.begin(), what.end());
        }
        insert(data, place(data), run);
        return;
      }
      default:  // two bytes swapped
        if (data.size() >= 2) std::swap(data[below(data.size())], data[below(data.size())]);
        return;
    }
  }

  std::mt19937_64 rng_;
  const std::vector<Bytes>& corpus_;
  std::vector<Bytes> dictionary_;
  std::size_t max_len_;
  Bytes previous_;
  std::size_t walk_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  install_handlers(o);
  std::vector<std::filesystem::path> files;
  bool any_directory = false;
  for (const auto& p : o.paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      any_directory = true;
      std::vector<std::filesystem::path> found;
      for (const auto& entry : std::filesystem::directory_iterator(p)) {
        if (entry.is_regular_file()) found.push_back(entry.path());
      }
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (std::filesystem::is_regular_file(p, ec)) {
      files.push_back(p);
    } else {
      usage(argv[0], "no such file or directory: " + p);
    }
  }
  std::vector<Bytes> corpus;
  for (const auto& f : files) corpus.push_back(read_file(f));
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  for (const auto& input : corpus) run_one(input, o);
  if (!any_directory) {
    std::fprintf(stderr, "fuzz: ran %zu input file(s)\n", corpus.size());
    return 0;
  }
  if (corpus.empty()) corpus.push_back({});
  std::vector<Bytes> dictionary;
  for (const auto& d : o.dicts) {
    auto words = read_dictionary(d, argv[0]);
    dictionary.insert(dictionary.end(), words.begin(), words.end());
  }
  Mutator mutator(o.seed, corpus, std::move(dictionary), o.max_len);
  std::int64_t runs = 0;
  double next_report = 10;
  while ((o.runs < 0 || runs < o.runs) && (o.max_total_time <= 0 || elapsed() < o.max_total_time)) {
    run_one(mutator.next(), o);
    ++runs;
    if (elapsed() >= next_report) {
      std::fprintf(stderr, "fuzz: #%lld runs, %.0f s, %.0f exec/s, peak %zu MB\n",
                   static_cast<long long>(runs), elapsed(), static_cast<double>(runs) / elapsed(),
                   peak_rss_mb());
      next_report *= 2;
    }
  }
  std::fprintf(stderr,
               "fuzz: done: %zu seed input(s) and %lld mutated runs in %.1f s (%.0f exec/s), "
               "seed %llu, peak %zu MB; -seed=%llu -runs=%lld replays them\n",
               corpus.size(), static_cast<long long>(runs), elapsed(),
               static_cast<double>(runs) / std::max(elapsed(), 1e-9),
               static_cast<unsigned long long>(o.seed), peak_rss_mb(),
               static_cast<unsigned long long>(o.seed), static_cast<long long>(runs));
  return 0;
}
