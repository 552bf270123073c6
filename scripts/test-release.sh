#!/usr/bin/env bash
# Checks scripts/release.sh end to end, signed with a throwaway authority:
#
# - a half-given signing setting stops the release before anything is built;
# - a code-signing authority and certificate are made for the run (openssl, in
#   a temporary folder), the certificate given as a PKCS#12 file whose password
#   is in a file;
# - the release is built and signed (the time it takes is printed); each
#   archive is checked (scripts/check-release-archive.py: contents,
#   SHA256SUMS, bill of materials against the import table);
# - each signed executable verifies with osslsigncode against that authority
#   (SHA-256 digest) and not against another one, is the unsigned executable
#   plus its signature, and still has its version resource and manifest
#   (scripts/check-pe-resources.py);
# - reproducible: the release's unsigned executables, built from an export of
#   the commit in a temporary folder without the compiler cache, are the bytes
#   of the build in this tree (build-win and build-win64, as
#   scripts/test-windows.sh leaves them; built here when missing), and
#   packing the same executable twice, elsewhere and later, gives the same
#   archive;
# - the signed 64-bit executable prints its help under wine64, in a namespace
#   of its own, as the unsigned one does (this kernel may not start 32-bit
#   programs; the 32-bit one runs too where it can).
#
# The tree must be clean (the release is built from the commit). Nothing is
# installed: missing packages are named (scripts/install-deps.sh release
# windows). Ends with "release: N passed, N failed"; exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
began=$SECONDS

scripts/install-deps.sh --check release windows

passed=0
failed=0
pass() { echo "PASS $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
verdicts() {  # <label> <command...>: counts the command's "PASS ..." / "FAIL ..." lines
  local label=$1 verdict what seen=0
  shift
  while read -r verdict what; do
    seen=1
    if [[ $verdict == PASS ]]; then pass "$what"; else fail "$what"; fi
  done < <("$@" 2>&1 || true)
  [[ $seen -eq 1 ]] || fail "$label: no verdict"
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/elvano-test-release.XXXXXX")
summary=""
cleanup() {
  local status=$?
  rm -rf "$tmp"
  [[ -n $summary ]] && echo "$summary"
  exit "$status"
}
trap cleanup EXIT

version=$(sed -n 's/^project(elvano-registration VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

echo "== A half-given signing setting stops the release at once"
if out=$(ELVANO_SIGN_CERT=$root/CMakeLists.txt scripts/release.sh --out "$tmp/never" 2>&1); then
  fail "release.sh with ELVANO_SIGN_CERT alone went on"
elif grep -q 'ELVANO_SIGN_KEY' <<<"$out" && [[ ! -e $tmp/never ]]; then
  pass "release.sh with ELVANO_SIGN_CERT alone stops before building: $out"
else
  fail "release.sh with ELVANO_SIGN_CERT alone: $out"
fi

echo "== Throwaway code-signing authority and certificate"
keys=$tmp/keys
mkdir -m 700 "$keys"
(
  cd "$keys"
  ca_extensions=(-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign)
  openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=Elvano test code-signing authority" \
    "${ca_extensions[@]}" -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=Another test authority" \
    "${ca_extensions[@]}" -keyout other-ca.key -out other-ca.pem 2>/dev/null
  openssl req -newkey rsa:3072 -nodes -subj "/CN=Elvano test signer" \
    -keyout signer.key -out signer.csr 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    >signer.ext
  openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile signer.ext -out signer.pem 2>/dev/null
  # The password as an editor saves it: one line.
  openssl rand -base64 18 >password.txt
  openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem \
    -passout file:password.txt -out signer.pfx
  rm signer.key
)

echo "== Release, signed"
start=$SECONDS
dist=$tmp/dist
release_log=$tmp/release.txt
if ELVANO_SIGN_PFX=$keys/signer.pfx ELVANO_SIGN_PASSWORD_FILE=$keys/password.txt \
  scripts/release.sh --out "$dist" >"$release_log" 2>&1; then
  pass "release.sh built and signed the release"
else
  tail -n 40 "$release_log"
  fail "release.sh failed"
fi
echo "release build took $((SECONDS - start)) s"
password=$(head -n1 "$keys/password.txt")
if grep -qF "$password" "$release_log"; then
  fail "release.sh printed the certificate's password"
fi
if grep -q '^UNSIGNED' "$release_log"; then
  fail "release.sh says the release is unsigned"
fi

for arch in win32 win64; do
  name=elvano-registration-$version-$arch
  case $arch in
    win32) objdump=i686-w64-mingw32-objdump tree_exe=build-win/elvano-registration.exe preset=windows ;;
    win64) objdump=x86_64-w64-mingw32-objdump tree_exe=build-win64/elvano-registration.exe preset=windows-x64 ;;
  esac
  echo "== $name"
  if [[ ! -f $dist/$name.zip ]]; then
    fail "$dist/$name.zip was not made"
    continue
  fi
  files=$tmp/$arch
  verdicts "$name: archive" \
    python3 scripts/check-release-archive.py "$dist/$name.zip" "$version" "$objdump" "$files"
  signed=$files/elvano-registration.exe
  unsigned=$dist/unsigned/$name.exe
  [[ -f $signed ]] || continue

  if verified=$(osslsigncode verify -CAfile "$keys/ca.pem" -in "$signed" 2>&1) &&
    grep -q '^Signature verification: ok' <<<"$verified" &&
    grep -Eq '^Message digest algorithm *: SHA256' <<<"$verified"; then
    pass "$name: the signature (SHA-256) verifies against the throwaway authority"
  else
    fail "$name: osslsigncode verify: $(tail -n 3 <<<"$verified" | tr '\n' ' ')"
  fi
  if osslsigncode verify -CAfile "$keys/other-ca.pem" -in "$signed" >/dev/null 2>&1; then
    fail "$name: the signature verifies against an authority that did not sign it"
  else
    pass "$name: the signature does not verify against another authority"
  fi
  if osslsigncode remove-signature -in "$signed" -out "$tmp/$arch-stripped.exe" >/dev/null 2>&1 &&
    cmp -s "$tmp/$arch-stripped.exe" "$unsigned"; then
    pass "$name: the signed executable is the unsigned one and its signature"
  else
    fail "$name: the signed executable without its signature differs from the unsigned one"
  fi
  verdicts "$name: resources" python3 scripts/check-pe-resources.py "$signed" "$version"

  # The same bytes as the build of this tree, made in another folder at
  # another time (scripts/test-windows.sh leaves it; else it is built here).
  if [[ ! -f $tree_exe ]]; then
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target elvano-registration >/dev/null
  fi
  if cmp -s "$unsigned" "$tree_exe"; then
    pass "$name: the release's unsigned executable is the bytes of $tree_exe (sha256 $(sha256sum <"$unsigned" | cut -c1-16)...)"
  else
    fail "$name: the release's unsigned executable and $tree_exe differ in $(cmp -l "$unsigned" "$tree_exe" | wc -l) bytes"
  fi
done

echo "== The same executable packed twice, elsewhere and later, gives the same archive"
name=elvano-registration-$version-win32
if [[ -f $dist/unsigned/$name.exe ]]; then
  for again in 1 2; do
    mkdir -p "$tmp/pack$again"
    cp "$dist/unsigned/$name.exe" "$tmp/pack$again/in.exe"
    touch -d "@$((RANDOM * 1000))" "$tmp/pack$again/in.exe"
    (
      cd "$tmp/pack$again"
      SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct) python3 "$root/scripts/package-release.py" \
        --exe in.exe --arch win32 --version "$version" --compiler i686-w64-mingw32-g++-posix \
        --objdump i686-w64-mingw32-objdump --rapidjson-include /usr/include --out "$name.zip"
    )
    sleep 1
  done
  if cmp -s "$tmp/pack1/$name.zip" "$tmp/pack2/$name.zip"; then
    pass "two packings of $name.exe give the same archive (sha256 $(sha256sum <"$tmp/pack1/$name.zip" | cut -c1-16)...)"
  else
    fail "two packings of $name.exe give different archives"
  fi
fi

echo "== The signed executables under Wine"
export WINEPREFIX=$root/build-win64/wine-prefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$WINEPREFIX")"
wineserver=$(command -v /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver wineserver | head -n1)
port=${ELVANO_SERVICE_URL:-https://localhost:8443/}
port=${port#https://*:}
port=${port%%/*}
[[ $port =~ ^[0-9]+$ ]] || port=443
help_of() {  # <loader> <exe> <output file>: the exit status; Wine's own messages go to <output file>.err
  python3 tests/private_network.py --port "$port" -- "$1" "$2" --help >"$3" 2>"$3.err" </dev/null
}
run_help() {  # <label> <loader> <signed exe> <unsigned exe>
  local code
  code=0
  help_of "$2" "$3" "$tmp/help-signed.txt" || code=$?
  help_of "$2" "$4" "$tmp/help-unsigned.txt" || true
  if [[ $code -eq 0 ]] && grep -qF -- "- $version" "$tmp/help-signed.txt" &&
    grep -q -- '--login' "$tmp/help-signed.txt" &&
    cmp -s "$tmp/help-signed.txt" "$tmp/help-unsigned.txt"; then
    pass "$1: the signed executable's --help ends with 0 and prints what the unsigned one prints"
  else
    fail "$1: the signed executable's --help ended with $code: $(head -c 300 "$tmp/help-signed.txt" "$tmp/help-signed.txt.err")"
    diff "$tmp/help-signed.txt" "$tmp/help-unsigned.txt" | head -n 20 || true
  fi
}
start=$SECONDS
if [[ -f $tmp/win64/elvano-registration.exe ]]; then
  run_help wine64 /usr/lib/wine/wine64 "$tmp/win64/elvano-registration.exe" \
    "$dist/unsigned/elvano-registration-$version-win64.exe"
fi
# A 32-bit program runs only where the kernel starts 32-bit programs.
if [[ -f $tmp/win32/elvano-registration.exe ]]; then
  # Started without a shell: such a kernel refuses the 32-bit loader with
  # "Exec format error".
  if python3 tests/private_network.py --port "$port" -- python3 -c \
    'import subprocess, sys; subprocess.run(sys.argv[1:], capture_output=True, timeout=60, check=True)' \
    /usr/lib/wine/wine "$tmp/win32/elvano-registration.exe" --help >/dev/null 2>&1; then
    run_help wine32 /usr/lib/wine/wine "$tmp/win32/elvano-registration.exe" \
      "$dist/unsigned/elvano-registration-$version-win32.exe"
  else
    echo "NOTE 32-bit programs cannot run under Wine here: the signed 32-bit executable was checked statically"
  fi
fi
"$wineserver" -k 2>/dev/null || true
echo "Wine runs took $((SECONDS - start)) s"

echo "release checks took $((SECONDS - began)) s"
summary="release: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
