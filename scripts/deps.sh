#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing.
# Runs as root, or through sudo when that is available. clang, its sanitizer and fuzzer runtimes and
# the symbolizer are among them: the sanitizer, thread-checker and fuzz trees are built with clang.
# (--fuzz is still taken and changes nothing.)
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git python3 clang-format lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libxml2-utils libplist-dev libglib2.0-dev libboost-dev
  libfftw3-dev libsndfile1-dev liboscpack-dev liblo-dev libcairo2-dev libpng-dev libpango1.0-dev libgtk-3-dev fonts-dejavu-core fonts-dejavu-extra fonts-urw-base35
  clang libclang-rt-14-dev llvm
  xvfb xdotool x11-utils x11-apps openbox imagemagick
  dbus-daemon
  libavahi-compat-libdnssd-dev
)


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
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "deps: missing packages (${missing[*]}) and not root; install them or run as root" >&2
    exit 1
  fi
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
