#!/usr/bin/env bash
# Installs what is missing, builds the receiver alone (not the tests, tools and benchmarks) and runs it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/release" --parallel "$(nproc)" --target tovelo-receiver
exec "$root/build/release/src/tovelo-receiver" "$@"
