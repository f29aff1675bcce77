#!/usr/bin/env bash
# test-debian13.sh: the Debian 13 ("trixie") lane of scripts/test.sh. In a Debian 13 root made with debootstrap
# from the archive apt already uses, and kept outside the clone, it builds the release tree and runs its tests
# (the desktop ones against Debian 13's own mutter, KWin and sway), then builds the Debian package and checks
# it there (lintian, install, start, purge). The sanitizer and fuzz builds stay on the main lane.
#
# TRIXIE_SCOPE narrows it for local runs:
#   all      build everything, every test, the package (the default)
#   desktop  build everything, only the desktop tests (labels x11 and wayland), the package
#   package  build only the receiver, the package
#   none     skip the lane
# The root lives in ${XDG_CACHE_HOME:-~/.cache}/tovelo-receiver/trixie-root (TRIXIE_CACHE moves the folder)
# and is made again when missing or when the package lists or the way it is made changed. --prepare only makes
# the root: test.sh starts that early in the background, since it waits mostly on the network and the disk
# while the main lane keeps the processors busy. Needs root.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
self="$root/scripts/test-debian13.sh"
suite=trixie
lane_build=build/debian13  # relative to the clone, inside and outside the root

# ---- inside a private mount and process namespace: mount what the root needs, run one command, unmount ----
# Every process the command leaves behind (test daemons, compositors) ends with the namespace, so nothing
# keeps a mount busy; the trap unmounts on every way out, Ctrl-C and errors included.
if [ "${1:-}" = --in-root ]; then
  shift
  dir="$1" source="$2" ccache="$3"
  shift 3
  mounted=()
  unmount_all() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
    mounted=()
  }
  trap unmount_all EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  mnt() {  # mount options... target
    local target="${*: -1}"
    mkdir -p "$target"
    mount "$@"
    mounted+=("$target")
  }
  # The root bound onto itself is a mount point of its own, so that inside it / is in the mount table as on a
  # real system (the receiver reads the table to learn where it was installed).
  mnt --bind "$dir" "$dir"
  mnt -t proc proc "$dir/proc"
  mnt --bind /sys "$dir/sys"
  mnt --bind /dev "$dir/dev"
  mnt --bind /dev/pts "$dir/dev/pts"
  mnt -t tmpfs -o mode=1777,nosuid,nodev shm "$dir/dev/shm"
  mnt -t tmpfs -o mode=755,nosuid,nodev run "$dir/run"
  mnt -t tmpfs -o mode=1777,nosuid,nodev tmp "$dir/tmp"
  install -d -m 1777 "$dir/run/lock"
  install -d -m 755 "$dir/run/dbus" "$dir/run/netns"
  cp -L /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
  if [ -n "$source" ]; then
    # The clone read-only, with the lane's build tree writable inside it.
    mnt --bind "$source" "$dir/src"
    mount -o remount,bind,ro "$dir/src"
    mnt --bind "$source/$lane_build" "$dir/src/$lane_build"
  fi
  [ -n "$ccache" ] && mnt --bind "$ccache" "$dir/var/cache/ccache"
  set +e
  chroot "$dir" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 TERM="${TERM:-dumb}" DEBIAN_FRONTEND=noninteractive SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-}" \
    CCACHE_DIR=/var/cache/ccache CCACHE_BASEDIR=/src FUZZ_SECONDS=0 "$@"
  status=$?
  set -e
  exit $status
fi

prepare_only=0
[ "${1:-}" = --prepare ] && prepare_only=1
scope="${TRIXIE_SCOPE:-all}"
case "$scope" in
  all | desktop | package) ;;
  none) echo "Debian 13 lane skipped (TRIXIE_SCOPE=none)"; exit 0 ;;
  *) echo "TRIXIE_SCOPE must be all, desktop, package or none, not '$scope'" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "The Debian 13 lane needs root (debootstrap, chroot, mounts)." >&2; exit 1; }

cache="${TRIXIE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tovelo-receiver}"
dir="$cache/trixie-root"
stamp="$dir/.tovelo-root-stamp"
mkdir -p "$cache" "$cache/trixie-ccache" "$root/$lane_build"
exec 8>"$cache/trixie-root.lock"
flock 8  # one lane at a time per cache folder

stage_names=()
stage_seconds=()
stage_cpu=()
failed=()
stage_start=0
cpu_start=0
current=""
cpu_seconds() {  # processor time (user + system) of everything this script has waited for so far
  # From /proc/$$: `times` in a command substitution would see only the subshell's children.
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%d\n", ($16 + $17) / hz }' "/proc/$$/stat"
}
stage() {  # name: ends the stage before it and starts this one
  local now cpu
  now="$(date +%s)"
  cpu="$(cpu_seconds)"
  if [ -n "$current" ]; then
    stage_names+=("$current")
    stage_seconds+=("$((now - stage_start))")
    stage_cpu+=("$((cpu - cpu_start))")
  fi
  current="$1"
  stage_start="$now"
  cpu_start="$cpu"
  [ -n "$1" ] && echo "== Debian 13: $1 [$(date -u +%T)]"
  return 0
}
summary() {
  local status=$?  # a signal or a failed command ends the lane before its last stage: never a pass then
  stage ""
  local what="lane (scope $scope)"
  [ "$prepare_only" = 1 ] && what="root"
  echo "== Debian 13: done [$(date -u +%T)]"
  local i
  echo "   stage       time  processor time (user + system)"
  for i in "${!stage_names[@]}"; do
    printf '   %-11s %4ss %5ss\n' "${stage_names[i]}" "${stage_seconds[i]}" "${stage_cpu[i]}"
  done
  echo "   load average at the end: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
  if [ ${#failed[@]} -ne 0 ]; then
    echo "Debian 13 $what failed: ${failed[*]}"
  elif [ "$status" -ne 0 ]; then
    echo "Debian 13 $what stopped in its ${stage_names[-1]:-first} stage (status $status)."
  else
    echo "Debian 13 $what passed."
  fi
}
trap summary EXIT

in_root() {  # [--with-source] command...: runs the command in the root, with everything mounted
  local source="" ccache=""
  if [ "$1" = --with-source ]; then
    shift
    source="$root"
    ccache="$cache/trixie-ccache"
  fi
  unshare --mount --propagation private --pid --fork --kill-child -- "$self" --in-root "$dir" "$source" "$ccache" "$@"
}

# Where this machine's apt gets Debian and its security updates: the root comes from the same archive.
repo_of() {  # suite-suffix
  local host
  host="$( (. /etc/os-release && echo "$VERSION_CODENAME") )"
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null | awk -v s="$host$1" '$2 == s { print $1; exit }'
}
mirror="${TRIXIE_MIRROR:-$(repo_of "")}"
security="${TRIXIE_SECURITY_MIRROR:-$(repo_of -security)}"
mirror="${mirror:-http://deb.debian.org/debian/}"
security="${security:-http://security.debian.org/debian-security/}"

# The project's packages for Debian 13: packages.txt with the Debian 13 additions, without what only the
# main lane needs (the sanitizer and fuzz compilers, the benchmarks, the host's own tools); ccache keeps a
# local rerun short.
packages() {
  sed -e '/#.*main lane only/d' -e 's/#.*//' -e '/^[[:space:]]*$/d' -e 's/[[:space:]]//g' \
    "$root/scripts/packages.txt" "$root/scripts/packages-$suite.txt"
  echo ccache
}

make_root() {  # into $1
  local new="$1"
  debootstrap --variant=minbase --components=main --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    "$suite" "$new" "$mirror" >"$cache/debootstrap.log" 2>&1 \
    || { tail -n 20 "$cache/debootstrap.log"; return 1; }
  cat >"$new/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  rm -f "$new/etc/apt/sources.list"
  # No services start inside the root, no recommends, and no translations or help pages to unpack.
  printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
  chmod 755 "$new/usr/sbin/policy-rc.d"
  printf 'APT::Install-Recommends "false";\nAPT::Install-Suggests "false";\nAcquire::Languages "none";\n' \
    >"$new/etc/apt/apt.conf.d/90tovelo"
  printf 'force-unsafe-io\npath-exclude=/usr/share/locale/*\npath-exclude=/usr/share/help/*\npath-exclude=/usr/share/info/*\n' \
    >"$new/etc/dpkg/dpkg.cfg.d/90tovelo"
}

recipe="$( (declare -f make_root packages; packages; echo "$mirror $security") | sha256sum | cut -d' ' -f1)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$recipe" ]; then
  if grep -q " $dir[/ ]" /proc/self/mountinfo; then
    echo "Something is mounted in $dir: not replacing it." >&2
    exit 1
  fi
  rm -rf "$dir.new" "$dir"
  stage debootstrap
  make_root "$dir.new" || { failed+=(debootstrap); exit 1; }
  stage packages
  mapfile -t wanted < <(packages)
  saved="$dir"
  dir="$dir.new"
  { in_root apt-get update -qq && in_root apt-get install -y -qq "${wanted[@]}" >"$cache/packages.log" 2>&1; } \
    || { tail -n 30 "$cache/packages.log" 2>/dev/null; failed+=(packages); exit 1; }
  in_root apt-get clean
  dir="$saved"
  # dbus-daemon and the tests' own session buses want a machine id.
  [ -s "$dir.new/etc/machine-id" ] || tr -d '-' </proc/sys/kernel/random/uuid >"$dir.new/etc/machine-id"
  echo "$recipe" >"$dir.new/.tovelo-root-stamp"
  mv "$dir.new" "$dir"
else
  echo "== Debian 13: root up to date in $dir [$(date -u +%T)]"
fi
[ "$prepare_only" = 1 ] && exit 0

export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)"
build_dir="/src/$lane_build"
rm -f "$root/$lane_build/Testing/Temporary/LastTestsFailed.log"

stage build
configure=(cmake -S /src -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVELO_BENCH=OFF
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ "$scope" = package ]; then
  target=(--target tovelo-receiver)
else
  target=()
fi
if ! { in_root --with-source "${configure[@]}" >/dev/null &&
  in_root --with-source sh -c 'cmake --build "$0" --parallel "$(nproc)" "$@"' "$build_dir" "${target[@]}"; }; then
  failed+=(build)
  exit 1
fi

if [ "$scope" != package ]; then
  stage tests
  labels=()
  [ "$scope" = desktop ] && labels=(-L 'x11|wayland')
  in_root --with-source ctest --test-dir "$build_dir" --output-on-failure --timeout 600 "${labels[@]}" \
    || failed+=(tests)
fi

stage package
in_root --with-source sh -c '/src/scripts/package.sh "$1" && /src/scripts/check-package.sh "$1"' package "$build_dir" \
  || failed+=(package)

[ ${#failed[@]} -eq 0 ]
