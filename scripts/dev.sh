#!/usr/bin/env bash
# The project's two entry points:
#   scripts/dev.sh example   set up, build, install and run the main example
#   scripts/dev.sh test      set up, build and run every test (normal and sanitizer builds),
#                            and build and run the README's project against the installed package
# JOBS=<n> sets the number of parallel build and test jobs (default: the number of processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
mode=${1:-}

usage() {
  echo "usage: scripts/dev.sh example|test   (JOBS=<n> sets the parallel jobs)" >&2
  exit 2
}
case "$mode" in  # before anything is installed
  example | test) ;;
  *) usage ;;
esac

bash scripts/setup.sh

readme_block() {  # readme_block <tag>: the first ```<tag> block of the README's section on use
  awk -v fence='```'"$1" '
    /^## / { in_section = ($0 == "## Using it from another CMake project") }
    in_section && !done && $0 == fence { inside = 1; next }
    inside && $0 == "```" { inside = 0; done = 1; next }
    inside { print }
  ' README.md
}

same_as_readme() {  # same_as_readme <tag> <file>: fails when <file> is not that README block
  if ! diff -u <(readme_block "$1") "$2"; then
    echo "dev.sh: $2 differs from the README's \`\`\`$1 block shown above" >&2
    exit 1
  fi
}

configure() {  # configure <build-dir> <extra cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUBO_PRIVACY_WERROR=ON "$@" >/dev/null
}

case "$mode" in
  example)
    configure build -DNUBO_PRIVACY_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$root/build/install"
    cmake --build build -j "$jobs"
    cmake --install build >/dev/null
    if [ -x build/examples/anonymize_text ]; then
      build/examples/anonymize_text < examples/sample_id.txt
    elif [ -x build/examples/analyze_text ]; then
      build/examples/analyze_text < examples/sample_id.txt
    else
      echo "built and installed into build/install"
    fi
    ;;
  test)
    # The normal build runs the model layer on libtorch; the sanitizer build below is built
    # without it, so the build without models is tested too.
    # Fuzz targets run as tests in the sanitizer build below; this build runs only those that
    # need libtorch, which that build lacks.
    configure build-test -DNUBO_PRIVACY_BUILD_BENCHMARKS=ON -DNUBO_PRIVACY_WITH_TORCH=ON \
      -DNUBO_PRIVACY_BUILD_FUZZERS=ON -DNUBO_PRIVACY_FUZZ_TARGETS=torch \
      -DCMAKE_INSTALL_PREFIX="$root/build-test/install"
    cmake --build build-test -j "$jobs"
    (cd build-test && ctest --output-on-failure -j "$jobs")
    cmake --install build-test >/dev/null
    # consumer/ holds the README's project verbatim; it builds on the compiler's default standard
    # and prints what the README says it prints.
    same_as_readme cmake consumer/CMakeLists.txt
    same_as_readme cpp consumer/main.cpp
    rm -rf build-test/consumer
    cmake -S consumer -B build-test/consumer -G Ninja -DCMAKE_PREFIX_PATH="$root/build-test/install" >/dev/null
    cmake --build build-test/consumer -j "$jobs"
    build-test/consumer/my_app > build-test/consumer/output.txt
    same_as_readme text build-test/consumer/output.txt
    # Sanitizer instrumentation makes GCC report false maybe-uninitialized warnings inside the
    # standard library, so this build does not treat warnings as errors; the build above does.
    # Its tests include a short seeded run of every fuzz target that needs no libtorch, which
    # fails on any sanitizer report (README, "Fuzzing").
    configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUBO_PRIVACY_SANITIZE=ON \
      -DNUBO_PRIVACY_WERROR=OFF -DNUBO_PRIVACY_BUILD_EXAMPLES=OFF -DNUBO_PRIVACY_WITH_TORCH=OFF \
      -DNUBO_PRIVACY_BUILD_FUZZERS=ON -DNUBO_PRIVACY_FUZZ_TARGETS=all
    cmake --build build-asan -j "$jobs"
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j "$jobs")
    ;;
  *) usage ;;
esac
