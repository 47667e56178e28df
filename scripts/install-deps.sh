#!/usr/bin/env bash
# Installs the Debian 12 packages a purpose needs; idempotent and non-interactive, runs apt-get update
# once, only when something is missing.
#   scripts/install-deps.sh run     what building and running the program takes (run.sh, demo.sh)
#   scripts/install-deps.sh test    that, and what the tests and benchmarks take (test.sh):
#                                   GoogleTest, Google Benchmark, the qpdf, mutool, sqlite3 and curl
#                                   tools the tests and benchmarks compare with, Chromium for the
#                                   browser tests (TOLLMARK_WITH_BROWSER=0 leaves it out),
#                                   lld, which links the test and benchmark programs,
#                                   bindfs, whose FUSE mount is the network share that stops
#                                   answering in the shop day and the stalled-share tests,
#                                   and the ONNX runtime library that the segmentation tests run,
#                                   from the npm registry's onnxruntime-node package, into
#                                   .deps/onnxruntime/ of the source tree (nothing system-wide; npm
#                                   itself comes from Debian when the PC has none)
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
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev qpdf mupdf-tools sqlite3 curl lld bindfs)
FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev libfuzzer-16-dev)
# The package that ships the ONNX runtime for Linux x64, its tarball's SHA-256, and the library in it.
ONNX_RUNTIME_NPM="onnxruntime-node@1.31.1"
ONNX_RUNTIME_SHA256="d7a3de2b1bba92614abc74af909cc0ba4f4dd5347735418794edeb58cfef2d22"
ONNX_RUNTIME_FILE="package/bin/napi-v6/linux/x64/libonnxruntime.so.1"
ONNX_RUNTIME_DIR="$(cd "$(dirname "$0")/.." && pwd)/.deps/onnxruntime"

purposes=("$@")
if [ ${#purposes[@]} -eq 0 ]; then purposes=(test fuzz); fi
PACKAGES=("${RUN_PACKAGES[@]}")
for purpose in "${purposes[@]}"; do
  case "$purpose" in
    run) ;;
    test)
      PACKAGES+=("${TEST_PACKAGES[@]}")
      WITH_ONNX_RUNTIME=1
      if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(npm); fi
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

if [ ${#missing[@]} -ne 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A failed fetch is reported and leaves the folder without the library (the tests that need it say
# so when they skip); it does not fail the install.
if [ "${WITH_ONNX_RUNTIME:-0}" = "1" ] && [ ! -f "$ONNX_RUNTIME_DIR/libonnxruntime.so.1" ]; then
  fetch="$(mktemp -d)"
  if (cd "$fetch" && npm pack --silent "$ONNX_RUNTIME_NPM" >/dev/null 2>&1) &&
     tarball="$(ls "$fetch"/*.tgz 2>/dev/null | head -n1)" && [ -n "$tarball" ] &&
     [ "$(sha256sum "$tarball" | cut -d' ' -f1)" = "$ONNX_RUNTIME_SHA256" ] &&
     tar -xzf "$tarball" -C "$fetch" "$ONNX_RUNTIME_FILE"; then
    mkdir -p "$ONNX_RUNTIME_DIR"
    mv "$fetch/$ONNX_RUNTIME_FILE" "$ONNX_RUNTIME_DIR/libonnxruntime.so.1.part"
    mv "$ONNX_RUNTIME_DIR/libonnxruntime.so.1.part" "$ONNX_RUNTIME_DIR/libonnxruntime.so.1"
    echo "Installed the ONNX runtime of $ONNX_RUNTIME_NPM into $ONNX_RUNTIME_DIR"
  else
    echo "install-deps.sh: the ONNX runtime ($ONNX_RUNTIME_NPM) could not be fetched; the tests that run it are skipped" >&2
  fi
  rm -rf "$fetch"
fi
