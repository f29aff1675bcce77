#!/usr/bin/env bash
# Installs what is missing, builds the receiver and runs it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x "$root/build/release/src/tovelo-receiver" ]; then
  exec "$root/build/release/src/tovelo-receiver" "$@"
fi
echo "The receiver program is not part of the build yet; everything else was built in build/release."
