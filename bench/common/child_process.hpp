// What the benchmarks that measure a fresh process share: running the benchmark program again as
// a child, and reading the process's memory figures.
//
//   if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[2]);
//   const std::optional<std::string> reply = nubo_bench::run_self_as_child("my_bench", "1024");
#pragma once

#include <optional>
#include <string>

namespace nubo_bench {

// Runs this program again as `<name> --child <argument>` (no argument when empty) and returns what
// it wrote to its standard output, or nothing when it could not be run or did not exit with 0.
std::optional<std::string> run_self_as_child(const std::string& name, const std::string& argument);

// The value of a "VmXxx:   123 kB" line of /proc/self/status (`field` such as "VmRSS:"), in kB;
// 0 when there is none.
long status_kb(const char* field);

}  // namespace nubo_bench
