#!/usr/bin/env bash
# The project's two entry points:
#   scripts/dev.sh example   set up, build, install and run the main example
#   scripts/dev.sh test      set up, build and run every test (normal and sanitizer builds),
#                            and build and run the README's project and its other C++ snippets
#                            against the installed package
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

readme_block() {  # readme_block <tag>: the first ```<tag> block of the README's quick start
  awk -v fence='```'"$1" '
    /^## / { in_section = ($0 == "## Quick start") }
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

# readme_snippets <dir>: writes every ```cpp (or ```c++) block of the README, indented or not,
# into <dir> as a program of its own, readme_snippet_<n>.cpp (n counts from 01 in README order),
# and lists "<file> <line>" in <dir>/snippets.txt (the line of the README where the block starts).
# The first block of the quick start is left out: it is consumer/main.cpp, checked on its own.
# A block with a line that begins with "int main(" is a whole program and is written as it is.
# Any other block is a fragment: its #include lines go first, and all its other lines, in order,
# become the body of `int main() { ... }` (so they may declare, call and use `using` as a function
# body may). #line directives point compiler errors at README.md. A block right after the line
# "<!-- compile only -->" (one that would reach a service no test provides) is built, not run:
# its snippets.txt line ends in "compile-only".
readme_snippets() {
  awk -v out="$1" -v readme="$root/README.md" '
    /^## / && !inside { section = substr($0, 4) }
    !inside && /^ *```(cpp|c\+\+) *$/ {
      inside = 1; n = 0; first = NR + 1; indent = index($0, "`") - 1
      compile_only = (previous ~ /^ *<!-- compile only --> *$/); next
    }
    !inside { previous = $0 }
    inside && /^ *``` *$/ {
      inside = 0
      if (section == "Quick start" && !project_seen) { project_seen = 1; next }
      file = sprintf("readme_snippet_%02d.cpp", ++count)
      path = out "/" file
      print file, first, (compile_only ? "compile-only" : "run") > (out "/snippets.txt")
      whole = 0
      for (i = 1; i <= n; i++) if (lines[i] ~ /^int main\(/) whole = 1
      if (whole) {
        printf "#line %d \"%s\"\n", first, readme > path
        for (i = 1; i <= n; i++) print lines[i] > path
      } else {
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^#include/) printf "#line %d \"%s\"\n%s\n", first + i - 1, readme, lines[i] > path
        }
        print "int main() {" > path
        printf "#line %d \"%s\"\n", first, readme > path
        for (i = 1; i <= n; i++) print (lines[i] ~ /^#include/ ? "" : lines[i]) > path
        print "}" > path
      }
      close(path)
      next
    }
    inside {
      line = $0
      for (k = 0; k < indent && substr(line, 1, 1) == " "; k++) line = substr(line, 2)
      lines[++n] = line
    }
  ' README.md
}

# check_readme_snippets <build-dir>: builds the README's snippets (see readme_snippets) against
# the package installed in <build-dir>/install and runs each; one that does not compile, or that
# does not exit with 0 within five minutes, fails the check. They run in a scratch directory that
# holds models/id-ner, the small model folder of the examples' tests, where the build has one.
check_readme_snippets() {
  local build=$1
  local dir=$build/readme_snippets
  rm -rf "$dir"
  mkdir -p "$dir/src" "$dir/run"
  readme_snippets "$dir/src"
  [ -s "$dir/src/snippets.txt" ] || return 0
  cmake -S consumer/snippets -B "$dir/build" -G Ninja -DCMAKE_PREFIX_PATH="$root/$build/install" \
    -DSNIPPET_DIR="$root/$dir/src" >/dev/null
  if ! cmake --build "$dir/build" -j "$jobs" -- -k 0; then
    echo "dev.sh: a README snippet does not compile; the errors above name its lines in README.md" >&2
    exit 1
  fi
  if [ -x "$build/examples/write_example_model" ]; then
    "$build/examples/write_example_model" "$dir/run/models/id-ner"
  fi
  local file line mode
  while read -r file line mode; do
    [ "$mode" = run ] || continue
    if ! (cd "$dir/run" && timeout 300 "../build/${file%.cpp}" >"../${file%.cpp}.log" 2>&1); then
      cat "$dir/${file%.cpp}.log" >&2
      echo "dev.sh: the README's snippet at line $line ($dir/src/$file) failed; its output is above" >&2
      exit 1
    fi
  done <"$dir/src/snippets.txt"
  echo "dev.sh: the README's $(wc -l <"$dir/src/snippets.txt") other C++ snippets compile;" \
    "$(grep -c ' run$' "$dir/src/snippets.txt") of them run"
}

configure() {  # configure <build-dir> <extra cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUBO_PRIVACY_WERROR=ON "$@" >/dev/null
}

case "$mode" in
  example)
    configure build -DNUBO_PRIVACY_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$root/build/install"
    cmake --build build -j "$jobs"
    # A fresh install tree, so that no header an earlier build installed lingers in it.
    rm -rf build/install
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
    # Every C++ file of the tree is formatted as .clang-format says.
    if ! find bench consumer examples fuzz nubo_privacy platform testing \( -name '*.cpp' -o -name '*.hpp' \) \
      -print0 | xargs -0 clang-format --dry-run --Werror; then
      echo "dev.sh: the files above are not formatted; clang-format -i formats them" >&2
      exit 1
    fi
    # The normal build runs the model layer on libtorch; the sanitizer build below is built
    # without it, so the build without models is tested too. The fuzz targets need no libtorch
    # and run in the sanitizer build only.
    configure build-test -DNUBO_PRIVACY_BUILD_BENCHMARKS=ON -DNUBO_PRIVACY_WITH_TORCH=ON \
      -DNUBO_PRIVACY_BUILD_FUZZERS=OFF -DCMAKE_INSTALL_PREFIX="$root/build-test/install"
    cmake --build build-test -j "$jobs"
    (cd build-test && ctest --output-on-failure -j "$jobs")
    rm -rf build-test/install
    cmake --install build-test >/dev/null
    # consumer/ holds the README's quick start verbatim; it builds on the compiler's default
    # standard and prints what the README says it prints.
    same_as_readme cmake consumer/CMakeLists.txt
    same_as_readme cpp consumer/main.cpp
    rm -rf build-test/consumer
    cmake -S consumer -B build-test/consumer -G Ninja -DCMAKE_PREFIX_PATH="$root/build-test/install" >/dev/null
    cmake --build build-test/consumer -j "$jobs"
    build-test/consumer/my_app > build-test/consumer/output.txt
    same_as_readme text build-test/consumer/output.txt
    # The installed headers: none internal, none including a header that is not installed, and
    # each umbrella header declares the errors its calls throw.
    rm -rf build-test/headers
    cmake -S consumer/headers -B build-test/headers -G Ninja -DCMAKE_PREFIX_PATH="$root/build-test/install" \
      -DHEADER_ROOT="$root/build-test/install/include/nubo_privacy" >/dev/null
    cmake --build build-test/headers -j "$jobs"
    build-test/headers/whole_api
    build-test/headers/pii_detector_only
    check_readme_snippets build-test
    # Sanitizer instrumentation makes GCC report false maybe-uninitialized warnings inside the
    # standard library, so this build does not treat warnings as errors; the build above does.
    # Its tests include a short seeded run of every fuzz target, which fails on any sanitizer
    # report (docs/development.md, "Fuzzing").
    # -Og with line tables compiles in a third of the time of -O2 -g, and the sanitizers' reports
    # still name each frame's file and line; assertions stay on. The examples are built here too,
    # so what they say in a build without libtorch is tested.
    configure build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" \
      -DNUBO_PRIVACY_SANITIZE=ON \
      -DNUBO_PRIVACY_WERROR=OFF -DNUBO_PRIVACY_BUILD_EXAMPLES=ON -DNUBO_PRIVACY_WITH_TORCH=OFF \
      -DNUBO_PRIVACY_BUILD_FUZZERS=ON
    cmake --build build-asan -j "$jobs"
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j "$jobs")
    ;;
  *) usage ;;
esac
