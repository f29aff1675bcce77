#!/bin/sh
# Brings up (or tears down) the private network of the end-to-end tests:
#
#   namespace "$NS_RX"                      namespace "$NS_PHONE"
#   lo, tovrx0 198.18.47.1/30  <- veth ->   lo, tovph0 198.18.47.2/30
#   dbus-daemon  (bus $DIR/rx/bus)          dbus-daemon  (bus $DIR/phone/bus)
#   avahi-daemon (allow-interfaces=tovrx0)  avahi-daemon (allow-interfaces=tovph0)
#
# The receiver under test runs in the receiver's namespace (in-process tests enter it, programs are started
# in it) and talks to the "rx" bus; the phone simulator talks to the "phone" bus. Neither side shares a
# port, an interface or an mDNS packet with the machine: a receiver already running on it (or another test
# run) cannot get in the way, and nothing reaches the machine's own interfaces. The addresses come from the
# RFC 2544 benchmark range, which no real network uses. Each daemon gets a private mount namespace so that
# its runtime directory and its (empty) static-services folder are its own.
#
# Every name is derived from the state folder, so test runs of different build trees never meet:
# TOVELO_TEST_NET_DIR (default /run/tovelo-netns-avahi) holds the buses, the daemons' files and "env".
#
# usage: netns_avahi.sh up|down|status|avahi-stop SIDE|avahi-start SIDE   (SIDE: rx or phone)
# Without root, ip netns, dbus-daemon or avahi-daemon, "up" succeeds without building anything and
# writes the reason to $DIR/unavailable; the tests read it and skip.
set -eu

DIR=${TOVELO_TEST_NET_DIR:-/run/tovelo-netns-avahi}
TAG=$(printf '%s' "$DIR" | cksum | cut -d' ' -f1)
NS_RX=${TOVELO_TEST_NETNS_RX:-tovelo-rx-$TAG}
NS_PHONE=${TOVELO_TEST_NETNS:-tovelo-phone-$TAG}
IF_RX=tovrx0
IF_PHONE=tovph0
ADDR_RX=198.18.47.1
ADDR_PHONE=198.18.47.2

say() { printf 'netns_avahi: %s\n' "$*"; }

unavailable() {
    mkdir -p "$DIR"
    printf '%s\n' "$1" >"$DIR/unavailable"
    say "not set up: $1"
    exit 0
}

kill_pidfile() {
    [ -f "$1" ] || return 0
    pid=$(cat "$1")
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        i=0
        while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do
            sleep 0.1
            i=$((i + 1))
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$1"
}

down() {
    for side in rx phone; do
        kill_pidfile "$DIR/$side/avahi.pid"
        kill_pidfile "$DIR/$side/dbus.pid"
    done
    ip netns del "$NS_RX" 2>/dev/null || true
    ip netns del "$NS_PHONE" 2>/dev/null || true
    rm -rf "$DIR"
}

write_configs() {  # side interface hostname
    side_dir="$DIR/$1"
    mkdir -p "$side_dir/services" "$side_dir/run"
    cat >"$side_dir/dbus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=$side_dir/bus</listen>
  <auth>EXTERNAL</auth>
  <pidfile>$side_dir/dbus.pid</pidfile>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
EOF
    cat >"$side_dir/avahi-daemon.conf" <<EOF
[server]
host-name=$3
use-ipv4=yes
use-ipv6=no
allow-interfaces=$2
enable-dbus=yes
disallow-other-stacks=no
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes
publish-aaaa-on-ipv4=no
publish-a-on-ipv6=no

[reflector]
enable-reflector=no

[rlimits]
EOF
}

# Starts one side's bus and daemon; $1 = side, $2 = command prefix that enters its network namespace.
start_side() {
    side=$1
    shift
    side_dir="$DIR/$side"
    "$@" dbus-daemon --config-file="$side_dir/dbus.conf" --fork >/dev/null
    start_avahi "$side" "$@"
}

start_avahi() {
    side=$1
    shift
    side_dir="$DIR/$side"
    mkdir -p /run/avahi-daemon
    # The daemon runs in the foreground (stderr to a file in the state folder) so its pid is ours to
    # stop; the private mount namespace hides our runtime folder and empty services folder from the
    # rest of the machine. exec keeps the pid from the background job through to avahi-daemon.
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$side_dir/bus" setsid "$@" unshare --mount --propagation private \
        sh -c 'mount --bind "$1/run" /run/avahi-daemon && mount --bind "$1/services" /etc/avahi/services &&
               exec avahi-daemon -f "$1/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits' \
        sh "$side_dir" </dev/null >"$side_dir/avahi.log" 2>&1 &
    echo $! >"$side_dir/avahi.pid"
}

wait_running() {  # side
    side_dir="$DIR/$1"
    i=0
    while [ $i -lt 100 ]; do
        # org.freedesktop.Avahi.Server.GetState answers 2 (AVAHI_SERVER_RUNNING) once the host
        # name is established on the interface.
        if dbus-send --bus="unix:path=$side_dir/bus" --print-reply=literal --dest=org.freedesktop.Avahi / \
            org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'; then
            return 0
        fi
        if ! kill -0 "$(cat "$side_dir/avahi.pid")" 2>/dev/null; then
            say "avahi-daemon ($1) exited:"
            cat "$side_dir/avahi.log" >&2
            return 1
        fi
        sleep 0.1
        i=$((i + 1))
    done
    say "avahi-daemon ($1) did not reach the running state"
    cat "$side_dir/avahi.log" >&2
    return 1
}

up() {
    down
    [ "$(id -u)" = 0 ] || unavailable "needs root to create network namespaces"
    for tool in ip unshare setsid dbus-daemon dbus-send avahi-daemon; do
        command -v "$tool" >/dev/null 2>&1 || unavailable "$tool is not installed"
    done
    ip netns add "$NS_RX" 2>/dev/null || unavailable "ip netns is not usable here"
    ip netns add "$NS_PHONE"
    mkdir -p "$DIR"
    trap 'down; exit 1' EXIT

    # Both ends are made inside their namespaces: no name is ever taken in the machine's own.
    ip link add "$IF_RX" netns "$NS_RX" type veth peer name "$IF_PHONE" netns "$NS_PHONE"
    for side in "$NS_RX:$IF_RX:$ADDR_RX" "$NS_PHONE:$IF_PHONE:$ADDR_PHONE"; do
        ns=${side%%:*}
        rest=${side#*:}
        # IPv4 only: avahi runs with use-ipv6=no, and no IPv6 link-local chatter leaves the pair.
        ip netns exec "$ns" sh -c "
            sysctl -qw net.ipv6.conf.${rest%%:*}.disable_ipv6=1 2>/dev/null || true
            ip link set lo up
            ip addr add ${rest#*:}/30 dev ${rest%%:*}
            ip link set ${rest%%:*} multicast on up"
    done

    write_configs rx "$IF_RX" tovelo-rx
    write_configs phone "$IF_PHONE" tovelo-phone
    start_side rx ip netns exec "$NS_RX"
    start_side phone ip netns exec "$NS_PHONE"
    wait_running rx
    wait_running phone
    cat >"$DIR/env" <<EOF
TOVELO_RX_BUS=unix:path=$DIR/rx/bus
TOVELO_PHONE_BUS=unix:path=$DIR/phone/bus
TOVELO_RX_ADDRESS=$ADDR_RX
TOVELO_RX_NETNS=$NS_RX
TOVELO_PHONE_NETNS=$NS_PHONE
EOF
    trap - EXIT
    say "up: receiver bus $DIR/rx/bus, phone bus $DIR/phone/bus"
}

status() {
    if [ -f "$DIR/unavailable" ]; then
        say "unavailable: $(cat "$DIR/unavailable")"
    elif [ -f "$DIR/env" ]; then
        cat "$DIR/env"
    else
        say "down"
        return 1
    fi
}

case "${1:-}" in
up) up ;;
down) down ;;
status) status ;;
avahi-stop)
    # Tests of a daemon that goes away and comes back; the bus stays.
    kill_pidfile "$DIR/${2:?side}/avahi.pid"
    ;;
avahi-start)
    case "${2:?side}" in
    rx) start_avahi rx ip netns exec "$NS_RX" ;;
    phone) start_avahi phone ip netns exec "$NS_PHONE" ;;
    *) exit 2 ;;
    esac
    wait_running "$2"
    ;;
*)
    echo "usage: $0 up|down|status|avahi-stop SIDE|avahi-start SIDE" >&2
    exit 2
    ;;
esac
