#!/usr/bin/env bash
# Installs the Debian packages Tavrin needs to build, run and test.
# Idempotent: quiet when everything is present; runs apt-get update once when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ make pkg-config git
  # libraries
  libcpp-httplib-dev libssl-dev nlohmann-json3-dev libsqlcipher-dev libspdlog-dev libfmt-dev
  libfreetype-dev fonts-dejavu-core libvips-dev libcrypt-dev libzip-dev libxml2-dev
  libsecret-1-dev libqpdf-dev
  # PDF rendering
  chromium
  chromium-headless-shell
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev curl poppler-utils qpdf python3 python3-ezdxf wrk
  # a second CAD reader of our DXF files (dxf2pdf)
  librecad
  # libFuzzer targets (tests/fuzz)
  clang
)

# The front end builds with Node.js 18 or newer; Debian's own when none is installed.
command -v node >/dev/null || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

((${#missing[@]} == 0)) && exit 0

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
