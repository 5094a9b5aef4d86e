#!/usr/bin/env bash
# Installs the Debian packages Tarnwick needs to build and test. Safe to run again.
# dpkg-dev and file: the Debian package (cpack, dpkg-shlibdeps); lintian, groff-base, strace,
# parallel and rsync: the package, man page, install and batch tests; the rest are
# independent decoders and encoders the format tests compare with.
set -euo pipefail
pkgs=(cmake g++ make pkg-config ca-certificates
      libjpeg62-turbo-dev libpng-dev zlib1g-dev libopenjp2-7-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      dpkg-dev file lintian groff-base strace parallel rsync
      libjpeg-turbo-progs imagemagick python3-pil python3-numpy
      libtiff-tools libopenjp2-tools libimage-exiftool-perl
      dcmtk python3-pydicom netpbm icoutils)
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
