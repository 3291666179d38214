#!/usr/bin/env bash
# Installs every Debian package Ombrik needs to build, test, run and benchmark.
# With --windows it installs instead what the Windows cross build needs (MinGW-w64, Wine, NSIS,
# and the tools scripts/windows-deps.sh uses to build the libraries from Debian's sources).
# Idempotent: installs only what is missing, and refreshes the package lists only then.
set -euo pipefail

set_name=linux
case "${1:-}" in
  "") ;;
  --windows) set_name=windows ;;
  *)
    echo "usage: install-deps.sh [--windows]" >&2
    exit 2
    ;;
esac

linux_packages=(
  g++ cmake make pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  libcurl4-openssl-dev curl
  duktape-dev
  libtag1-dev ffmpeg
  libcpp-httplib-dev libssl-dev openssl
  tinyproxy microsocks stunnel4
  fonts-wqy-microhei qt6-translations-l10n xvfb xauth x11-utils
  python3 python3-pyatspi at-spi2-core dbus-x11
  clang-14 libclang-rt-14-dev clang-format-14
  nginx aria2
  dpkg-dev file
  lintian desktop-file-utils appstream bash-completion systemd man-db
  libtomlplusplus-dev libsqlite3-dev libpugixml-dev python3-feedparser libxml2-utils
)

# The posix flavour of the cross compiler: its libstdc++ has std::thread and std::jthread.
# tcl makes SQLite's single-file source from Debian's full source tree; toml++ is header-only
# and its Debian headers serve both builds; python3 and openssl run the loopback checks; g++
# builds the code page table generator, which runs here; Xvfb gives Wine's windows a display;
# ffmpeg makes the audio samples of the download tests when they are built; imagemagick takes
# the screenshots of the native window's paint check.
windows_packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  wine wine64 nsis libz-mingw-w64-dev
  dpkg-dev cmake ninja-build make pkg-config tcl xz-utils ca-certificates
  libtomlplusplus-dev python3 openssl file g++ xvfb xauth ffmpeg imagemagick
)

if [ "$set_name" = windows ]; then
  packages=("${windows_packages[@]}")
else
  packages=("${linux_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present ($set_name set)"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing ${missing[*]} ($set_name set); run this script as root" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The package installs start their daemons; the tests start their own on loopback.
for svc in tinyproxy nginx; do
  if command -v systemctl >/dev/null 2>&1; then systemctl disable --now "$svc" >/dev/null 2>&1 || true; fi
  service "$svc" stop >/dev/null 2>&1 || true
done
echo "install-deps: done"
