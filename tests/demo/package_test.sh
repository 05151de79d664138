#!/usr/bin/env bash
# The Debian package that make deb built, taken apart into a scratch root
# (dpkg-deb -x, nothing installed on the machine): only /usr, stripped
# programs with their debug information in the -dbgsym package, programs
# that run, manual pages that render without a warning, a menu entry and
# AppStream metadata that validate under one id, and a bash completion
# function that completes.
#
#   package_test.sh BUILD
#
# Exit status 77 (skipped) when BUILD holds no package: make deb builds it.
set -uo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
deb=$(ls "$BUILD"/taxilume-launcher_*_amd64.deb 2>/dev/null | head -n1)
dbg=$(ls "$BUILD"/taxilume-launcher-dbgsym_*_amd64.*deb 2>/dev/null | head -n1)
if [ -z "$deb" ]; then
  echo "SKIP: no taxilume-launcher_*_amd64.deb in $BUILD - make deb builds it"
  exit 77
fi
T=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX")
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
R="$T/root"

dpkg-deb -x "$deb" "$R" || fail "dpkg-deb -x $deb"
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v -e '^\./$' -e '^\./usr/' || true)
[ -z "$outside" ] || fail "the package puts files outside /usr: $outside"

ID=net.taxilume.launcher
for f in usr/bin/taxilume-launcher usr/bin/taxilume-cli \
         usr/share/applications/$ID.desktop usr/share/metainfo/$ID.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/taxilume-launcher.svg \
         usr/share/man/man1/taxilume-launcher.1.gz usr/share/man/man1/taxilume-cli.1.gz \
         usr/share/bash-completion/completions/taxilume-cli usr/share/doc/taxilume-launcher/copyright; do
  [ -e "$R/$f" ] || fail "no /$f in the package"
done

# Stripped, with the debug information beside them in the -dbgsym package.
for p in taxilume-launcher taxilume-cli; do
  ! readelf -S "$R/usr/bin/$p" | grep -q '\.debug_info' || fail "$p carries its debug information"
done
[ -n "$dbg" ] || fail "no -dbgsym package beside $deb"
dbgfiles=$(dpkg-deb -c "$dbg" | grep -c '/usr/lib/debug/.build-id/.*\.debug$')
[ "$dbgfiles" -eq 2 ] || fail "the -dbgsym package holds $dbgfiles debug files, not the two programs'"

# The programs run from the package (the window's --version needs no display).
v=$(DISPLAY= "$R/usr/bin/taxilume-cli" --version) || fail "taxilume-cli --version failed"
[ "$(head -n1 <<<"$v")" = "taxilume-cli 1.0.1" ] || fail "taxilume-cli --version said: $v"
grep -q 'License' <<<"$v" || fail "no licence line: $v"
v=$(DISPLAY= "$R/usr/bin/taxilume-launcher" --version) || fail "taxilume-launcher --version failed"
[ "$(head -n1 <<<"$v")" = "taxilume-launcher 1.0.1" ] || fail "taxilume-launcher --version said: $v"

# Both manual pages render, without a warning, with the sections a reader
# looks for.
for page in taxilume-launcher taxilume-cli; do
  text=$(MANWIDTH=80 man --warnings -l "$R/usr/share/man/man1/$page.1.gz" 2>"$T/man.err") || fail "man -l $page"
  [ ! -s "$T/man.err" ] || { cat "$T/man.err"; fail "$page(1) renders with warnings"; }
  for section in NAME SYNOPSIS OPTIONS "EXIT STATUS" ENVIRONMENT FILES; do
    grep -q "^$section" <<<"$text" || fail "$page(1) has no $section section"
  done
done
text=$(MANWIDTH=80 man -l "$R/usr/share/man/man1/taxilume-cli.1.gz" 2>/dev/null)
for cmd in status check packs pick dismiss undismiss suppress preview picture restore install-plugin launch \
           forget-outdated; do
  grep -Eq "^ {7}(.*, )?$cmd( |,|$)" <<<"$text" || fail "taxilume-cli(1) does not describe $cmd"
done

# One id for the menu entry and its metadata; both validate; the entry runs
# the packaged launcher.
desktop-file-validate "$R/usr/share/applications/$ID.desktop" || fail "the menu entry does not validate"
grep -qx 'Exec="/usr/bin/taxilume-launcher"' "$R/usr/share/applications/$ID.desktop" || fail "Exec is not /usr/bin"
appstreamcli validate --no-net "$R/usr/share/metainfo/$ID.metainfo.xml" >"$T/as.out" 2>&1 ||
  { cat "$T/as.out"; fail "the metainfo does not validate"; }
grep -q "<id>$ID</id>" "$R/usr/share/metainfo/$ID.metainfo.xml" || fail "the metainfo id is not $ID"
grep -q "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$R/usr/share/metainfo/$ID.metainfo.xml" ||
  fail "the metainfo does not launch $ID.desktop"

# The completion function, driven the way bash drives it.
mkdir -p "$T/x/X-Plane 12/Resources/plugins/Taxilume" "$T/x/Xp backup"
: >"$T/x/Xfile"
printf '[\n  {"file": "a", "icao": "LOWI"},\n  {"file": "b", "icao": "LZIB"},\n  {"file": "b", "icao": "LOWI"}\n]\n' \
  >"$T/x/X-Plane 12/Resources/plugins/Taxilume/orvel_manifest.json"
complete_line() {  # words... ; the last word is the one completed
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
    _taxilume_cli
    printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd" "
  ' bash "$R/usr/share/bash-completion/completions/taxilume-cli" "$@"
}
check() {  # expected, words...
  local want=$1; shift
  local got; got=$(XDG_CONFIG_HOME="$T/cfg" complete_line "$@")
  [ "$got" = "$want" ] || fail "completing [$*]: got [$got], want [$want]"
}
check "status" taxilume-cli st
check "packs pick picture preview" taxilume-cli p
check "packs pick picture preview" taxilume-cli --quiet --root /x p
check "--json" taxilume-cli status --j
check "$T/x/X-Plane 12 $T/x/Xp backup" taxilume-cli --root "$T/x/X"
check "$T/x/X-Plane 12 $T/x/Xp backup" taxilume-cli --root = "$T/x/X"
check "LOWI LZIB" taxilume-cli --root "$T/x/X-Plane 12" preview ""
check "LZIB" taxilume-cli preview --root "$T/x/X-Plane 12/" LOWI LZ
check "" taxilume-cli status ""
check "packs pick picture preview" taxilume-cli help p
# Without --root, the folder the launcher remembered.
mkdir -p "$T/cfg/Taxilume" && printf '%s\n' "$T/x/X-Plane 12/" >"$T/cfg/Taxilume/xproot.txt"
check "LOWI" taxilume-cli picture LO
echo "PASS: the package installs only under /usr, runs, documents itself and completes"
