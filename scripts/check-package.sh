#!/usr/bin/env bash
# check-package.sh [build-dir]: checks what scripts/package.sh made there. The Debian package passes lintian,
# installs with apt on this machine, starts, answers --input-check, registers the installed path at
# login, has a valid desktop entry and AppStream metadata, and is purged without leaving a file behind. The
# portable archive runs from where it is unpacked on the libraries it carries. Needs root for apt.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$(cd "${1:-$root/build/release}" && pwd)"
deb="$(ls -1 "$dir"/tovelo-receiver_*.deb | tail -n 1)"
archive="$(ls -1 "$dir"/tovelo-receiver-*-linux-*.tar.gz | tail -n 1)"
scratch="$(mktemp -d)"
installed_here=0
# A failed check must not leave the package on the machine for the next run to meet.
cleanup() {
    if [ "$installed_here" = 1 ]; then
        timeout -k 10 600 apt-get purge -y -qq -o DPkg::Lock::Timeout=300 tovelo-receiver </dev/null >/dev/null 2>&1 || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

echo "-- lintian"
# Warnings are shown, errors fail. The one expected warning is about Debian's archive (no ITP bug closed).
lintian_status=0
lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs "$deb" >"$scratch/lintian.txt" 2>&1 \
    || lintian_status=$?
grep -v 'running with root' "$scratch/lintian.txt" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"
# The toolkit module is private and opened by its path: nothing for ldconfig to do.
grep -q 'maintscript-calls-ldconfig' "$scratch/lintian.txt" && fail "a maintainer script runs ldconfig"

echo "-- dependencies"
# Qt loads its SVG icon engine as a plugin, which no library dependency brings along: the package must name
# the package that holds it on this distribution.
svg_holder="$(dpkg-query -S '*/qt6/plugins/iconengines/libqsvgicon.so' 2>/dev/null | sed -n '1s/[:,].*//p')" || true
[ -n "$svg_holder" ] || fail "no installed package holds Qt's SVG icon engine"
dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -Eq "^ *$svg_holder( |\$)" \
    || fail "the package does not depend on $svg_holder, which holds Qt's SVG icon engine"

# Starts the installed or unpacked program with a private home, no display, no system bus and (where it can)
# no network but its own loopback, no runtime folder (so no other running receiver is met), lets it draw its
# panel, quits it, and checks what it registered at login.
check_starts() {  # program (expected-autostart-exec | download)
    local program="$1" home="$scratch/home-$RANDOM"
    mkdir -p "$home"
    local -a isolate=()
    unshare -n true 2>/dev/null && isolate=(unshare -n)
    local out="$home/panel.txt"
    # The receiver draws its panel only on a terminal, so it gets a pseudo-terminal of script(1). Its timeout
    # stays in the terminal's foreground group: in a group of its own the receiver's first read of the
    # terminal stops it (SIGTTIN) and the answers never arrive.
    local command
    command="$(printf '%q ' env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR HOME="$home" \
        XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent timeout --foreground 30 "${isolate[@]}" "$program")"
    # A copy from a download first asks whether to move: Enter answers "Not Now", then q quits.
    local answers='q'
    [ "$2" = download ] && answers=$'\nq'
    echo "-- start $program"
    { sleep 3; printf '%s\n' "$answers"; } | timeout -k 5 60 script -qefc "$command" "$out" >/dev/null 2>&1 \
        || fail "$program did not quit cleanly: $(cat -v "$out")"
    grep -aq 'Tovelo Receiver' "$out" || fail "$program drew no panel: $(cat -v "$out")"
    local entry="$home/.config/autostart/org.tovelo.receiver.desktop"
    if [ "$2" = download ]; then
        # Unpacked in a temporary folder it runs from a download: it offers the move and stays off login.
        grep -aq '\[m\] Install in ~/.local' "$out" || fail "$program does not offer to move itself"
        [ ! -e "$entry" ] || fail "$program registered a copy from a download at login"
        return 0
    fi
    [ -f "$entry" ] || fail "$program did not register itself at login"
    grep -qx "Exec=$2" "$entry" || fail "the login entry does not start $2: $(cat "$entry")"
}

echo "-- install $deb"
lock=/run/lock/tovelo-receiver-package-check.lock
exec 9>"$lock"
flock 9  # other checks on this machine install and remove the same package
export DEBIAN_FRONTEND=noninteractive
timeout -k 10 900 apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "$deb" </dev/null >/dev/null \
    || fail "apt could not install $deb"
installed_here=1
echo "-- installed program"
mapfile -t files < <(dpkg-query -L tovelo-receiver | while read -r f; do [ -d "$f" ] || echo "$f"; done)
[ "$(timeout 30 tovelo-receiver --version </dev/null)" = "tovelo-receiver $(dpkg-query -W -f='${Version}' tovelo-receiver | sed 's/-[^-]*$//')" ] \
    || fail "the installed version does not match the package"
answer="$(timeout 30 env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/tovelo-receiver --input-check </dev/null)"
[ "$answer" = 0 ] || [ "$answer" = 1 ] || fail "--input-check answered '$answer'"
timeout 60 desktop-file-validate /usr/share/applications/org.tovelo.receiver.desktop || fail "desktop entry invalid"
grep -qx 'Exec=/usr/bin/tovelo-receiver' /usr/share/applications/org.tovelo.receiver.desktop \
    || fail "the desktop entry does not start /usr/bin/tovelo-receiver"
# The project has no homepage yet, which AppStream 1.0 reports (url-homepage-missing): that is the one
# finding allowed, and only it.
appstream_status=0
timeout 120 appstreamcli validate --no-net --no-color /usr/share/metainfo/org.tovelo.receiver.metainfo.xml \
    >"$scratch/appstream.txt" 2>&1 || appstream_status=$?
if [ "$appstream_status" -ne 0 ]; then
    findings="$(grep -E '^[EW]: ' "$scratch/appstream.txt" | grep -v ': url-homepage-missing' || true)"
    if [ -n "$findings" ] || ! grep -Eq '^[EW]: .*: url-homepage-missing' "$scratch/appstream.txt"; then
        fail "AppStream metadata invalid: $(cat "$scratch/appstream.txt")"
    fi
    echo "AppStream: no homepage (url-homepage-missing), the one finding allowed"
fi
[ -f /usr/share/icons/hicolor/scalable/apps/org.tovelo.receiver.svg ] || fail "application icon missing"
check_starts /usr/bin/tovelo-receiver /usr/bin/tovelo-receiver

echo "-- purge"
timeout -k 10 600 apt-get purge -y -qq -o DPkg::Lock::Timeout=300 tovelo-receiver </dev/null >/dev/null \
    || fail "apt could not purge the package"
installed_here=0
for f in "${files[@]}"; do
    [ ! -e "$f" ] || fail "$f is left after purging"
done
dpkg-query -W -f='${Status}' tovelo-receiver 2>/dev/null | grep -q 'install ok' && fail "still installed"
flock -u 9

echo "-- portable archive $archive"
tar -C "$scratch" -xzf "$archive"
tree="$(ls -d "$scratch"/tovelo-receiver-*/)"
program="${tree}bin/tovelo-receiver"
missing="$(ldd "$program" | grep 'not found' || true)"
[ -z "$missing" ] || fail "the portable program misses libraries: $missing"
ldd "$program" | grep -q "${tree}bin/../lib/tovelo-receiver/libicuuc" || fail "the bundled ICU is not used"
answer="$(timeout 30 env -u DISPLAY -u WAYLAND_DISPLAY "$program" --input-check </dev/null)"
[ "$answer" = 0 ] || [ "$answer" = 1 ] || fail "the portable program answered '$answer'"
check_starts "$program" download
echo "Package checks passed."
