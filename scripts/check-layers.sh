#!/usr/bin/env bash
# check-layers.sh: fails, naming the offending include, when a layer of src/ includes from a layer above it.
# Layers from the bottom: base (0), platform (1), protocol (2), store (3), server (4), input (5), transport (6),
# app (7).
# Tests, benchmarks, fuzz targets and tools sit above all of them and are not checked.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/src"

rank() {
  case "$1" in
    base) echo 0 ;;
    platform) echo 1 ;;
    protocol) echo 2 ;;
    store) echo 3 ;;
    server) echo 4 ;;
    input) echo 5 ;;
    transport) echo 6 ;;
    app) echo 7 ;;
    *) echo -1 ;;
  esac
}

status=0
while IFS=: read -r file line text; do
  from="${file%%/*}"
  target="$(sed -n 's|.*#include "\([a-z_]*\)/.*|\1|p' <<<"$text")"
  [ -n "$target" ] || continue
  from_rank="$(rank "$from")"
  to_rank="$(rank "$target")"
  [ "$to_rank" -ge 0 ] || continue
  if [ "$to_rank" -gt "$from_rank" ]; then
    echo "src/$file:$line: $from (layer $from_rank) includes from $target (layer $to_rank):$text" >&2
    status=1
  fi
done < <(grep -rn --include='*.cpp' --include='*.hpp' '^[[:space:]]*#[[:space:]]*include "' . | sed 's|^\./||')
[ $status -eq 0 ] && echo "layers: no upward include"
exit $status
