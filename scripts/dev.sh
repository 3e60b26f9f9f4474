#!/usr/bin/env bash
# The project's two entry points:
#   scripts/dev.sh example   set up, build, install and run the main example
#   scripts/dev.sh test      set up, build and run every test (normal and sanitizer builds),
#                            and build a consumer project against the installed package
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
mode=${1:-}

bash scripts/setup.sh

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
    configure build-test -DNUBO_PRIVACY_BUILD_BENCHMARKS=ON -DNUBO_PRIVACY_WITH_TORCH=ON \
      -DCMAKE_INSTALL_PREFIX="$root/build-test/install"
    cmake --build build-test -j "$jobs"
    (cd build-test && ctest --output-on-failure -j "$jobs")
    cmake --install build-test >/dev/null
    cmake -S consumer -B build-test/consumer -G Ninja -DCMAKE_PREFIX_PATH="$root/build-test/install" >/dev/null
    cmake --build build-test/consumer -j "$jobs"
    build-test/consumer/consumer
    # Sanitizer instrumentation makes GCC report false maybe-uninitialized warnings inside the
    # standard library, so this build does not treat warnings as errors; the build above does.
    configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUBO_PRIVACY_SANITIZE=ON \
      -DNUBO_PRIVACY_WERROR=OFF -DNUBO_PRIVACY_BUILD_EXAMPLES=OFF -DNUBO_PRIVACY_WITH_TORCH=OFF
    cmake --build build-asan -j "$jobs"
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j "$jobs")
    ;;
  *)
    echo "usage: scripts/dev.sh example|test" >&2
    exit 2
    ;;
esac
