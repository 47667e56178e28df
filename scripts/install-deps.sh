#!/usr/bin/env bash
# Installs the Debian 12 packages a purpose needs; idempotent and non-interactive, runs apt-get update
# once, only when something is missing.
#   scripts/install-deps.sh run     what building and running the program takes (run.sh, demo.sh)
#   scripts/install-deps.sh test    that, and what the tests and benchmarks take (test.sh):
#                                   GoogleTest, Google Benchmark, the qpdf, mutool, sqlite3 and curl
#                                   tools the tests and benchmarks compare with, Chromium for the
#                                   browser tests (TOLLMARK_WITH_BROWSER=0 leaves it out)
#   scripts/install-deps.sh fuzz    the run set, and clang 16 with libFuzzer (fuzz.sh)
# Several purposes may be named; none names them all.
set -euo pipefail

RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev
  libqpdf-dev libmupdf-dev libgumbo-dev libmujs-dev libjbig2dec0-dev
  libopenjp2-7-dev libharfbuzz-dev libfreetype-dev libjpeg-dev
  libvips-dev liblcms2-dev libpugixml-dev libpcre2-dev libicu-dev libssl-dev
  libqrencode-dev libzip-dev libspdlog-dev libcli11-dev zlib1g-dev libdeflate-dev
)
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev qpdf mupdf-tools sqlite3 curl)
FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev libfuzzer-16-dev)

purposes=("$@")
if [ ${#purposes[@]} -eq 0 ]; then purposes=(test fuzz); fi
PACKAGES=("${RUN_PACKAGES[@]}")
for purpose in "${purposes[@]}"; do
  case "$purpose" in
    run) ;;
    test)
      PACKAGES+=("${TEST_PACKAGES[@]}")
      if [ "${TOLLMARK_WITH_BROWSER:-1}" = "1" ]; then PACKAGES+=(chromium); fi
      ;;
    fuzz) PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    *) echo "install-deps.sh: unknown purpose '$purpose' (run, test or fuzz)" >&2; exit 2 ;;
  esac
done

# TOLLMARK_DEPS_LIST=1 prints the packages of the purposes, one a line, and installs nothing.
if [ "${TOLLMARK_DEPS_LIST:-0}" = "1" ]; then
  printf '%s\n' "${PACKAGES[@]}"
  exit 0
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
