#!/usr/bin/env bash
# Installs, on Debian, every package the builds and the tests need; does
# nothing when they are all there already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 clang clang-format
  libcurl4-openssl-dev libssl-dev openssl rapidjson-dev libcpp-httplib-dev zlib1g-dev
  googletest libgtest-dev libgmock-dev openssh-client ca-certificates time util-linux locales strace
  mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64
)
# The 32-bit Wine loader, for machines whose kernel starts 32-bit programs.
i386_packages=(wine32:i386)

missing=()
for package in "${packages[@]}" "${i386_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
