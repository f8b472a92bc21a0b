#!/bin/sh
# Installs what the build, the tests and the benchmarks need on Debian 12.
# Idempotent: apt-get runs only when a package is missing.
set -eu
PACKAGES="cmake ninja-build g++ pkg-config git
qt6-base-dev libgl-dev
zlib1g-dev libdeflate-dev libssl-dev libburn-dev libisofs-dev libudev-dev
g++-mingw-w64-i686-posix libz-mingw-w64-dev wine wine32:i386 clang
libgtest-dev libgmock-dev googletest libbenchmark-dev
xorriso cdrskin genisoimage p7zip-full unzip zip libarchive-tools python3 pigz
fonts-wqy-zenhei xvfb xauth hyperfine time strace
qt6-translations-l10n adwaita-icon-theme locales"

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
# ZelUnZip.exe is a 32-bit program; its tests run it under 32-bit wine (wine32:i386).
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  echo "setup: installing$missing"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
# The run log is tested under a Chinese locale, whose time of day is not digits and colons.
if ! locale -a 2>/dev/null | grep -qx 'zh_CN.utf8'; then
  echo "setup: generating the locale zh_CN.UTF-8"
  $SUDO localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
