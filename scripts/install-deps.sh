#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the proxy need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libboost1.81-dev
  libnghttp2-dev
  libcurl4-openssl-dev
  libyaml-dev
  nlohmann-json3-dev
  libicu-dev
  libfmt-dev
  libcli11-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libsimdjson-dev
  libssl-dev
  ca-certificates
  curl
  nghttp2-client
  wrk
  stress-ng
  python3-h2
  python3
  clang-19 libclang-rt-19-dev lld-19
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js runs the official openai client library in one end-to-end test; any installation will
# do, Debian's when there is none.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
