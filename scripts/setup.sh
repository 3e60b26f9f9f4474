#!/usr/bin/env bash
# Installs the Debian packages that building and testing nubo_privacy needs. Idempotent: it skips
# what is installed and runs apt-get update only when something is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git ca-certificates
  libpcre2-dev libicu-dev libphonenumber-dev nlohmann-json3-dev libspdlog-dev libasio-dev
  libcurl4-openssl-dev openssl
  libssl-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang-format
  # The benchmarks' instruction counts run under callgrind and use its client-request header.
  valgrind
  libtorch-dev
  # libtorch runs its matrix products on whichever BLAS provides libblas.so.3: without OpenBLAS
  # that is the reference BLAS, about thirty times slower on a BERT-base forward pass. The OpenMP
  # build shares libtorch's OpenMP threads; the pthread build's own pool fights them for the cores.
  libopenblas0-openmp
  # The independent reference the BERT tests compare with (run as /usr/bin/python3).
  python3-torch
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
