// The main of a benchmark program whose benchmarks run it again as a child
// (nubo_bench::run_self_as_child): as `<program> --child [argument]` it runs `child(argument)`
// (the argument empty when there is none) and returns what that returns; otherwise it runs the
// benchmarks the command line selects.
//
//   int main(int argc, char** argv) {
//     return nubo_bench::benchmark_main(argc, argv, [](const std::string& a) { return run(a); });
//   }
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace nubo_bench {

template <class Child>
int benchmark_main(int argc, char** argv, Child child) {
  if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--child") == 0) {
    return child(std::string(argc == 3 ? argv[2] : ""));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace nubo_bench
