#!/usr/bin/env bash
# package.sh [build-dir]: builds the receiver in a release tree (build/release by default) and makes, in that
# tree, the Debian package (tovelo-receiver_<version>-1_<arch>.deb) and the portable archive
# (tovelo-receiver-<version>-linux-<arch>.tar.gz).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build/release}"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target tovelo-receiver
(cd "$dir" && cpack -G "DEB;TGZ" >/dev/null)
ls -1 "$dir"/tovelo-receiver_*.deb "$dir"/tovelo-receiver-*-linux-*.tar.gz
