#!/usr/bin/env bash
# Installs the Debian packages that the build, the program and the tests need,
# only when one of them is missing.
set -euo pipefail
packages=(
  cmake g++ make pkg-config googletest libgtest-dev libgmock-dev
  qtbase5-dev qtbase5-dev-tools qt5-image-formats-plugins
  clang libclang-rt-14-dev
  dosfstools mtools ntfs-3g ntfs-3g-dev e2fsprogs fdisk gdisk parted exfatprogs genisoimage
  sleuthkit testdisk xvfb
  zlib1g-dev libjpeg62-turbo-dev liblzma-dev imagemagick zip sqlite3 xxd unzip fonts-dejavu-core time bc
  python3-xlrd python3-olefile python3-xlwt libtinyxml-dev
  libsqlite3-dev libplist-dev libplist-utils
  qpdf libimage-exiftool-perl libjpeg-turbo-progs p7zip-full
  lame flac vorbis-tools ffmpeg mkvtoolnix
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
