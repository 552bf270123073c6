#!/usr/bin/env bash
# Installs, on Debian, the packages one purpose needs; does nothing when they
# are all there already.
#
#     scripts/install-deps.sh [--check] [demo|test|format|fuzz|windows|release|all]...  default: all
#
#   demo     building the tool and the stand-in service, and the demo's checks
#   test     the Linux tests (scripts/test.sh): the demo's packages and the
#            test tools, compiled by gcc and by clang, and the format check
#   format   the format check (scripts/check-format.sh): clang-format
#   fuzz     the fuzz targets (fuzz/run.sh): clang and its libFuzzer runtime
#   windows  the cross-build and Wine (scripts/test-windows.sh)
#   release  the release archives and their signing (scripts/release.sh; its
#            check, scripts/test-release.sh, also needs windows)
#   all      all of them (continuous integration)
#
# With --check nothing is installed: the missing packages are listed in one
# line with the command that installs them, and the exit status is 1. The test
# scripts other than scripts/test.sh check this way; they install nothing.
set -euo pipefail

demo=(
  build-essential cmake ninja-build pkg-config python3 ca-certificates openssl
  libcurl4-openssl-dev libssl-dev rapidjson-dev libcpp-httplib-dev zlib1g-dev
  googletest libgtest-dev libgmock-dev openssh-client util-linux
)
format=(clang-format)
test=("${demo[@]}" clang "${format[@]}" time locales strace)
fuzz=("${demo[@]}" clang libclang-rt-14-dev)
windows=("${demo[@]}" mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64
         locales)
release=(cmake ninja-build python3 git rapidjson-dev mingw-w64 g++-mingw-w64-i686-posix
         g++-mingw-w64-x86-64-posix osslsigncode openssl)
# The 32-bit Wine loader, for machines whose kernel starts 32-bit programs.
windows_i386=(wine32:i386)

check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
[[ $# -eq 0 ]] && set -- all
asked=$*
packages=()
i386=0
for purpose in "$@"; do
  case $purpose in
    demo) packages+=("${demo[@]}") ;;
    test) packages+=("${test[@]}") ;;
    format) packages+=("${format[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    windows) packages+=("${windows[@]}" "${windows_i386[@]}"); i386=1 ;;
    release) packages+=("${release[@]}") ;;
    all) packages+=("${test[@]}" "${fuzz[@]}" "${windows[@]}" "${windows_i386[@]}" "${release[@]}"); i386=1 ;;
    *) echo "install-deps.sh: unknown purpose '$purpose' (demo, test, format, fuzz, windows, release or all)" >&2; exit 2 ;;
  esac
done

missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
if [[ $check -eq 1 ]]; then
  echo "missing packages: ${missing[*]}; install them with: scripts/install-deps.sh $asked" >&2
  exit 1
fi

echo "Installing: ${missing[*]}" >&2
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
if [[ $i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
