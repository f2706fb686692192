#!/usr/bin/env bash
# The installed program as a person gets it: `cmake --install` into a temporary
# prefix, then checks of what landed there, run from there. One check a call:
#   install_check.sh install PREFIX BUILD    installs (the fixture of the others)
#   install_check.sh CHECK PREFIX BUILD      layout | programs | resources | unit
#                                            | desktop | metainfo | completion
# Exit 0 passed, 1 failed, 77 skipped (with a line saying why).
set -euo pipefail
check=$1
prefix=$2
build=${3:-}
id=org.kestrelnotes.KestrelNotes

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
need() { command -v "$1" >/dev/null || skip "$1 is not installed (scripts/deps installs it)"; }

scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

# Starts the installed arkd on a free loopback port with its data in the
# scratch folder; sets url. Extra arguments go to arkd.
start_arkd() {
    local scheme=$1
    shift
    mkfifo "$scratch/listening"
    "$prefix/bin/arkd" --listen 127.0.0.1:0 --data "$scratch/data" "$@" \
        >"$scratch/listening" 2>"$scratch/arkd.log" &
    pids+=($!)
    local line
    read -r -t 20 line <"$scratch/listening" || fail "arkd did not start: $(cat "$scratch/arkd.log")"
    local port=${line##*:}
    port=${port%%/*}
    url=$scheme://localhost:$port
}

case $check in
install)
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
        fail "cmake --install: $(cat "$scratch/install.log")"
    echo "installed into $prefix"
    ;;

layout)
    expect=(bin/kestrel-notes bin/kestrel bin/arkd
        share/kestrel-notes/cacert.pem
        share/applications/$id.desktop share/metainfo/$id.metainfo.xml
        share/man/man1/kestrel.1 share/man/man1/arkd.1 share/man/man1/kestrel-notes.1
        share/bash-completion/completions/kestrel lib/systemd/system/arkd.service)
    for name in cork grain pin-red pin-blue pin-green pin-yellow corkboard corkboard-on prefs-desk; do
        expect+=(share/kestrel-notes/$name.png share/kestrel-notes/$name@2x.png)
    done
    for size in 16 24 32 48 64 128 256 512; do
        expect+=(share/icons/hicolor/${size}x$size/apps/kestrel-notes.png
            share/kestrel-notes/icons/hicolor/${size}x$size/apps/kestrel-notes.png)
    done
    [ -d "$build/resources/Emoji" ] && expect+=(share/kestrel-notes/Emoji/emoji.idx share/kestrel-notes/Emoji/emoji.pack)
    for path in "${expect[@]}"; do
        [ -e "$prefix/$path" ] || fail "missing $path"
    done
    for program in kestrel-notes kestrel arkd; do
        [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
        # Installed programs carry no search path into the build tree.
        if readelf -d "$prefix/bin/$program" | grep -q "R.*PATH.*$build"; then
            fail "bin/$program still looks for libraries in the build tree"
        fi
    done
    # Each icon is drawn at the size its folder names (PNG width and height at bytes 16-23).
    for size in 16 24 32 48 64 128 256 512; do
        read -r w h < <(od -An -j16 -N8 -tu1 "$prefix/share/icons/hicolor/${size}x$size/apps/kestrel-notes.png" |
            awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
        [ "$w $h" = "$size $size" ] || fail "the ${size}x$size icon is ${w}x$h"
    done
    [ -L "$prefix/share/kestrel-notes/cacert.pem" ] ||
        fail "cacert.pem is not a link to the system's CA bundle"
    grep -qx "ExecStart=$prefix/bin/arkd .*" "$prefix/lib/systemd/system/arkd.service" ||
        fail "the unit does not start the installed arkd: $(grep ExecStart= "$prefix/lib/systemd/system/arkd.service")"
    # (This prefix lies in the build tree: its own path is no reference to the build.)
    if grep -rI -- "$build" "$prefix/share" "$prefix/lib" | grep -v -- "$prefix/"; then
        fail "installed files name the build tree"
    fi
    echo "layout complete: ${#expect[@]} files"
    ;;

programs)
    "$prefix/bin/kestrel" --help >"$scratch/out" || fail "kestrel --help failed"
    grep -q "^usage: kestrel " "$scratch/out" || fail "kestrel --help: $(head -1 "$scratch/out")"
    "$prefix/bin/arkd" --help >"$scratch/out" || fail "arkd --help failed"
    grep -q "^usage: arkd " "$scratch/out" || fail "arkd --help: $(head -1 "$scratch/out")"
    # The window's program answers --version before it opens a window.
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    env -u DISPLAY "$prefix/bin/kestrel-notes" --version >"$scratch/out" ||
        fail "kestrel-notes --version failed"
    [ "$(cat "$scratch/out")" = "Kestrel Notes $version" ] ||
        fail "kestrel-notes --version: $(cat "$scratch/out"), want Kestrel Notes $version"
    # The installed pair works together: a note added by kestrel is kept by arkd.
    start_arkd http
    export XDG_DATA_HOME=$scratch/xdg XDG_CONFIG_HOME=$scratch/xdg
    "$prefix/bin/kestrel" --ark "$url" --cache "$scratch/cache" add "installed hello" >"$scratch/id" ||
        fail "kestrel add failed"
    "$prefix/bin/kestrel" --ark "$url" --cache "$scratch/cache2" list >"$scratch/list" || fail "kestrel list failed"
    grep -q "^$(cat "$scratch/id")	.*installed hello" "$scratch/list" || fail "the note is not listed: $(cat "$scratch/list")"
    echo "kestrel-notes, kestrel and arkd run from $prefix"
    ;;

resources)
    # A copy of the prefix whose trust anchors are a test authority of our own:
    # kestrel reaches an arkd whose certificate that authority signed only if
    # it reads the anchors from its own prefix (the build tree has the system's).
    need openssl
    copy=$scratch/prefix
    mkdir -p "$copy"
    cp -a "$prefix/bin" "$prefix/share" "$copy/"
    prefix=$copy
    certs=$scratch/certs
    mkdir -p "$certs"
    (
        cd "$certs"
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
            -subj "/CN=Install Test CA" -addext basicConstraints=critical,CA:TRUE \
            -addext keyUsage=critical,keyCertSign -keyout ca.key -out ca.pem
        openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
            -subj "/CN=localhost" -keyout server.key -out server.csr
        printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
            -extfile ext -out server.pem
    ) >"$scratch/openssl.log" 2>&1 || fail "openssl: $(cat "$scratch/openssl.log")"
    # The installed file is a link to the system's bundle: replaced, never written through.
    rm -f "$prefix/share/kestrel-notes/cacert.pem"
    cp "$certs/ca.pem" "$prefix/share/kestrel-notes/cacert.pem"
    start_arkd https --tls-cert "$certs/server.pem" --tls-key "$certs/server.key"
    export XDG_DATA_HOME=$scratch/xdg XDG_CONFIG_HOME=$scratch/xdg
    "$prefix/bin/kestrel" --ark "$url" --cache "$scratch/cache" add "over https" >/dev/null 2>"$scratch/err" ||
        fail "kestrel over HTTPS with the prefix's anchors: $(cat "$scratch/err")"

    # Without the file, the program names the file it could not read.
    rm "$prefix/share/kestrel-notes/cacert.pem"
    timeout -s INT 3 "$prefix/bin/kestrel" --ark "$url" --cache "$scratch/cache" watch \
        >/dev/null 2>"$scratch/err" || true
    grep -q "$prefix/share/kestrel-notes/cacert.pem" "$scratch/err" ||
        fail "a missing cacert.pem is not named: $(cat "$scratch/err")"

    # The window's program without its pictures and emoji set names what it
    # could not find, and runs on (flat colours, emoji as text) until told to quit.
    rm -rf "$prefix/share/kestrel-notes/Emoji" "$prefix"/share/kestrel-notes/*.png
    mkdir -m 700 "$scratch/run"
    XDG_RUNTIME_DIR=$scratch/run DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=offscreen \
        "$prefix/bin/kestrel-notes" --default "ArkURL=$url" 2>"$scratch/app.log" &
    app=$!
    pids+=($app)
    want=("Emoji: cannot find $prefix/share/kestrel-notes/Emoji/emoji.idx; emoji stay text"
        "Kestrel Notes: cannot find the resource $prefix/share/kestrel-notes/grain.png")
    for _ in $(seq 200); do
        missing=0
        for line in "${want[@]}"; do grep -qxF "$line" "$scratch/app.log" || missing=1; done
        [ $missing = 0 ] && break
        kill -0 $app 2>/dev/null || fail "kestrel-notes ended without its resources: $(cat "$scratch/app.log")"
        sleep 0.1
    done
    [ $missing = 0 ] || fail "missing resources are not named: $(cat "$scratch/app.log")"
    kill -0 $app 2>/dev/null || fail "kestrel-notes ended without its resources"
    kill -TERM $app
    wait $app || fail "kestrel-notes did not quit cleanly without its resources: $(cat "$scratch/app.log")"
    echo "resources found in $prefix/share/kestrel-notes; a missing one is named"
    ;;

unit)
    need systemd-analyze
    # Documentation=man:arkd(1) is checked against the installed man pages.
    MANPATH=$prefix/share/man systemd-analyze verify "$prefix/lib/systemd/system/arkd.service" \
        >"$scratch/out" 2>&1 || fail "systemd-analyze verify: $(cat "$scratch/out")"
    [ ! -s "$scratch/out" ] || fail "systemd-analyze verify warns: $(cat "$scratch/out")"
    echo "arkd.service verified"
    ;;

desktop)
    need desktop-file-validate
    # Hints are advice (Office and Utility are both main categories, as meant).
    desktop-file-validate --no-hints "$prefix/share/applications/$id.desktop" ||
        fail "desktop-file-validate"
    echo "desktop entry valid"
    ;;

metainfo)
    need appstreamcli
    appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
    # Its screenshots are the tour's pictures in docs/ of the sources.
    source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
    shots=$(sed -n 's|.*<image>.*/\(docs/tour/[^<]*\)</image>.*|\1|p' "$prefix/share/metainfo/$id.metainfo.xml")
    [ -n "$shots" ] || fail "the metainfo names no screenshot of docs/tour"
    for shot in $shots; do
        [ -f "$source/$shot" ] || fail "the metainfo's screenshot $shot is not in the sources"
    done
    echo "metainfo valid; its screenshots are in docs/tour"
    ;;

completion)
    # The completion asks kestrel itself for ids: a stand-in prints what the
    # real one would and records the arguments it was given.
    fake=$scratch/kestrel
    cat >"$fake" <<'STANDIN'
#!/bin/sh
echo "$*" >>"$(dirname "$0")/asked"
case "$*" in
*boards*) printf '\tCorkboard\nb1\tHome\nb2\tWork\n' ;;
*list*) printf 'n1\tyellow\tCorkboard\tBuy milk\nn2\twhite\tCorkboard\tCall\n' ;;
esac
STANDIN
    chmod +x "$fake"
    complete_line() {
        bash -c 'source "$1"; COMP_LINE=$2; COMP_POINT=${#COMP_LINE}; _kestrel; echo "${COMPREPLY[*]}"' \
            _ "$prefix/share/bash-completion/completions/kestrel" "$1"
    }
    expect_completion() {
        local got
        got=$(complete_line "$fake $2")
        [ "$got" = "$1" ] || fail "completing 'kestrel $2': got '$got', want '$1'"
    }
    expect_completion "boards board" "b"
    expect_completion "list show add edit color move rm boards board watch status" ""
    expect_completion "n1 n2" "show "
    expect_completion "n1 n2" "move "
    expect_completion "b1 b2" "move n1 "
    expect_completion "pink purple" "color n1 p"
    expect_completion "rename rm" "board r"
    expect_completion "b1 b2" "board rm "
    expect_completion "b1 b2" "list --board "
    expect_completion "--ark --token-file --cache --help --board --search --json" "list --"
    expect_completion "n1 n2" "--ark http://h:1 --cache /c rm "
    expect_completion "" "show n1 "
    grep -qx -- "--ark http://h:1 --cache /c list" "$scratch/asked" ||
        fail "the connection options were not passed on: $(cat "$scratch/asked")"
    echo "completion offers commands, note ids and board ids"
    ;;

*) fail "unknown check $check" ;;
esac
