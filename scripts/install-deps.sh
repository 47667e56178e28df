#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the benchmarks need.
# Idempotent and non-interactive; runs apt-get update once, only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev sqlite3
  libqpdf-dev qpdf libmupdf-dev mupdf-tools libgumbo-dev libmujs-dev libjbig2dec0-dev
  libopenjp2-7-dev libharfbuzz-dev libfreetype-dev libjpeg-dev
  libvips-dev liblcms2-dev libpugixml-dev libpcre2-dev libicu-dev libssl-dev
  libqrencode-dev libzip-dev libspdlog-dev libcli11-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev libfuzzer-16-dev
  curl
)
if [ "${TOLLMARK_WITH_BROWSER:-1}" = "1" ]; then
  PACKAGES+=(chromium)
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
