#!/usr/bin/env bash
# The Debian package: `cpack -G DEB` builds it, dpkg -i installs it on this
# machine, the programs run from /usr/bin, dpkg -r removes it, and none of its
# files is left. Runs only as root with dpkg; exit 77 (skipped) otherwise.
#   deb_check.sh BUILD
set -euo pipefail
build=$1

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "not root: dpkg -i needs root"
for tool in dpkg dpkg-deb dpkg-shlibdeps cpack; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
if dpkg-query -W -f='${Status}' kestrel-notes 2>/dev/null | grep -Eq ' (installed|config-files)$'; then
    skip "a kestrel-notes package is installed already; it is left alone"
fi
for program in kestrel arkd kestrel-notes; do
    [ ! -e /usr/bin/$program ] || skip "/usr/bin/$program exists outside the package; it is left alone"
done

out=$(mktemp -d)
installed=no
cleanup() {
    [ $installed = no ] || dpkg -r kestrel-notes >/dev/null 2>&1 || true
    rm -rf "$out"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$out") >"$out/cpack.log" 2>&1 || fail "cpack: $(tail -20 "$out/cpack.log")"
deb=$(ls "$out"/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
# The libraries the programs link come from dpkg-shlibdeps, with versions.
for lib in libc6 libqt6core6 libsqlite3-0 libssl3; do
    grep -q "$lib (>=" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
# The keychain library is opened at run time; the package names it itself.
grep -q "libsecret-1-0" <<<"$depends" || fail "Depends lacks libsecret-1-0: $depends"
# The single-copy socket is a plain local socket: no program links Qt Network.
! grep -q "libqt6network6" <<<"$depends" || fail "Depends holds libqt6network6: $depends"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' >"$out/files"
for program in kestrel-notes kestrel arkd; do
    grep -qx /usr/bin/$program "$out/files" || fail "the package has no /usr/bin/$program"
done

# dpkg waits for no one: while apt or another dpkg holds its lock, try again.
dpkg_locked() {
    for _ in $(seq 60); do
        "$@" >"$out/dpkg.log" 2>&1 && return 0
        grep -q "lock" "$out/dpkg.log" || return 1
        sleep 1
    done
    return 1
}
dpkg_locked dpkg -i "$deb" || fail "dpkg -i: $(cat "$out/dpkg.log")"
installed=yes
/usr/bin/kestrel --help | grep -q "^usage: kestrel " || fail "/usr/bin/kestrel --help"
/usr/bin/arkd --help | grep -q "^usage: arkd " || fail "/usr/bin/arkd --help"
version=$(dpkg-deb -f "$deb" Version)
[ "$(env -u DISPLAY /usr/bin/kestrel-notes --version)" = "Kestrel Notes $version" ] ||
    fail "/usr/bin/kestrel-notes --version: $(env -u DISPLAY /usr/bin/kestrel-notes --version 2>&1)"
grep -q "^ExecStart=/usr/bin/arkd " /lib/systemd/system/arkd.service ||
    fail "the unit does not start /usr/bin/arkd"

dpkg_locked dpkg -r kestrel-notes || fail "dpkg -r: $(cat "$out/dpkg.log")"
installed=no
left=0
while read -r file; do
    if [ -e "$file" ] || [ -L "$file" ]; then echo "left behind: $file" >&2; left=1; fi
done <"$out/files"
[ $left -eq 0 ] || fail "dpkg -r left files behind"
status=$(dpkg-query -W -f='${Status}' kestrel-notes 2>/dev/null || true)
case $status in
"" | *not-installed) ;;
*) fail "dpkg still knows the package after dpkg -r: $status" ;;
esac
echo "$(basename "$deb"): $(wc -l <"$out/files") files installed, ran and removed"
