#!/usr/bin/env bash
# Builds the release of the Windows program from the last commit:
#
#     scripts/release.sh [--out DIR]        default DIR: dist
#
# gives, for the project version X.Y.Z (project() in CMakeLists.txt):
#
#   DIR/elvano-registration-X.Y.Z-win32.zip   the 32-bit program (the product)
#   DIR/elvano-registration-X.Y.Z-win64.zip   the 64-bit build of the same sources
#   DIR/unsigned/elvano-registration-X.Y.Z-win32.exe, -win64.exe
#                                             the same programs before signing,
#                                             for anyone who rebuilds to compare
#
# Each archive holds the executable, its bill of materials (SPDX JSON) and
# SHA256SUMS (scripts/package-release.py).
#
# The tree must be clean: the release is built from the last commit, exported
# into a temporary folder, without the compiler cache, with SOURCE_DATE_EPOCH
# set to the commit's time. Two releases of one commit, in any folder and at
# any time, give the same executables before signing and the same archives
# when unsigned.
#
# Signing (Authenticode, SHA-256, osslsigncode), from files named by the
# environment; nothing secret is ever on a command line:
#   ELVANO_SIGN_PFX            a PKCS#12 file holding the key and the certificates
#   or ELVANO_SIGN_CERT and ELVANO_SIGN_KEY
#                              the certificate (with its chain) and the private
#                              key, PEM or DER
#   ELVANO_SIGN_PASSWORD_FILE  optional: the file whose first line is the
#                              password of the PFX file or of the key
#   ELVANO_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping service, so
#                              that the signature outlives the certificate
# Without any of them the release is unsigned, which one line says.
#
# The service address compiled in is ELVANO_SERVICE_URL (and ELVANO_ADMIN_URL)
# from the environment when set, else the project's default.
set -euo pipefail

# DIR as the caller wrote it, from the caller's folder; the default in the tree.
out=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --out) out=$(realpath -m -- "${2:?--out needs a folder}"); shift 2 ;;
    *) echo "release.sh: unknown argument '$1' (usage: scripts/release.sh [--out DIR])" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
out=${out:-$PWD/dist}

scripts/install-deps.sh --check release

# Signing: either way complete, or nothing; a half-given setting is a mistake
# to say before anything is built, never a reason to ship unsigned.
sign_args=()
signing="unsigned"
readable() {  # <variable name>
  local file=${!1}
  if [[ ! -f $file || ! -r $file ]]; then
    echo "release.sh: $1 names '$file', which is not a readable file" >&2
    exit 2
  fi
}
if [[ -n ${ELVANO_SIGN_PFX:-} ]]; then
  if [[ -n ${ELVANO_SIGN_CERT:-} || -n ${ELVANO_SIGN_KEY:-} ]]; then
    echo "release.sh: set ELVANO_SIGN_PFX, or ELVANO_SIGN_CERT and ELVANO_SIGN_KEY, not both" >&2
    exit 2
  fi
  readable ELVANO_SIGN_PFX
  sign_args=(-pkcs12 "$ELVANO_SIGN_PFX")
  signing="signed with $ELVANO_SIGN_PFX"
elif [[ -n ${ELVANO_SIGN_CERT:-} || -n ${ELVANO_SIGN_KEY:-} ]]; then
  if [[ -z ${ELVANO_SIGN_CERT:-} || -z ${ELVANO_SIGN_KEY:-} ]]; then
    echo "release.sh: ELVANO_SIGN_CERT and ELVANO_SIGN_KEY go together (or ELVANO_SIGN_PFX alone)" >&2
    exit 2
  fi
  readable ELVANO_SIGN_CERT
  readable ELVANO_SIGN_KEY
  sign_args=(-certs "$ELVANO_SIGN_CERT" -key "$ELVANO_SIGN_KEY")
  signing="signed with $ELVANO_SIGN_CERT"
elif [[ -n ${ELVANO_SIGN_PASSWORD_FILE:-} || -n ${ELVANO_SIGN_TIMESTAMP_URL:-} ]]; then
  echo "release.sh: ELVANO_SIGN_PASSWORD_FILE or ELVANO_SIGN_TIMESTAMP_URL is set without a key (ELVANO_SIGN_PFX, or ELVANO_SIGN_CERT and ELVANO_SIGN_KEY)" >&2
  exit 2
fi
if [[ ${#sign_args[@]} -gt 0 ]]; then
  if [[ -n ${ELVANO_SIGN_PASSWORD_FILE:-} ]]; then
    readable ELVANO_SIGN_PASSWORD_FILE
    # osslsigncode reads the password from the file itself.
    sign_args+=(-readpass "$ELVANO_SIGN_PASSWORD_FILE")
  fi
  if [[ -n ${ELVANO_SIGN_TIMESTAMP_URL:-} ]]; then
    sign_args+=(-ts "$ELVANO_SIGN_TIMESTAMP_URL")
  fi
fi

if [[ -n $(git status --porcelain) ]]; then
  echo "release.sh: the tree has changes that are not committed (git status); a release is built from a commit" >&2
  exit 2
fi
commit=$(git rev-parse HEAD)
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
# Nothing of an earlier build is reused.
export CCACHE_DISABLE=1

work=$(mktemp -d "${TMPDIR:-/tmp}/elvano-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
git archive --format=tar "$commit" | tar -C "$work" -xf -

configure=()
[[ -n ${ELVANO_SERVICE_URL:-} ]] && configure+=("-DELVANO_SERVICE_URL=$ELVANO_SERVICE_URL")
[[ -n ${ELVANO_ADMIN_URL:-} ]] && configure+=("-DELVANO_ADMIN_URL=$ELVANO_ADMIN_URL")

echo "== Release of ${commit:0:12} (SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH), built in $work"
for preset in windows windows-x64; do
  (
    cd "$work"
    cmake --preset "$preset" "${configure[@]}" >/dev/null
    cmake --build --preset "$preset" --target elvano-registration
  )
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$work/build-win/CMakeCache.txt")
if [[ ! $version =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
  echo "release.sh: no project version in the build's cache" >&2
  exit 1
fi

mkdir -p "$out/unsigned"
for arch in win32 win64; do
  case $arch in
    win32) build=$work/build-win target=i686-w64-mingw32 ;;
    win64) build=$work/build-win64 target=x86_64-w64-mingw32 ;;
  esac
  name=elvano-registration-$version-$arch
  unsigned=$out/unsigned/$name.exe
  cp "$build/elvano-registration.exe" "$unsigned.part"
  mv "$unsigned.part" "$unsigned"
  shipped=$unsigned
  if [[ ${#sign_args[@]} -gt 0 ]]; then
    shipped=$work/$name-signed.exe
    osslsigncode sign -h sha256 -n "Elvano registration utility" "${sign_args[@]}" \
      -in "$unsigned" -out "$shipped" >"$work/sign-$arch.txt" 2>&1 || {
      cat "$work/sign-$arch.txt" >&2
      echo "release.sh: osslsigncode could not sign $name.exe" >&2
      exit 1
    }
  fi
  python3 scripts/package-release.py --exe "$shipped" --arch "$arch" --version "$version" \
    --compiler "$target-g++-posix" --objdump "$target-objdump" \
    --rapidjson-include "$build/third_party/include" --out "$out/$name.zip"
  echo "$out/$name.zip ($signing), sha256 $(sha256sum <"$out/$name.zip" | cut -d' ' -f1)"
done
if [[ ${#sign_args[@]} -eq 0 ]]; then
  echo "UNSIGNED release: no ELVANO_SIGN_PFX or ELVANO_SIGN_CERT/ELVANO_SIGN_KEY, so the executables carry no Authenticode signature"
fi
