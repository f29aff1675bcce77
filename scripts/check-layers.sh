#!/usr/bin/env bash
# check-layers.sh: fails, naming the offending include, when a layer of src/ includes from a layer above it.
# Layers from the bottom: base (0), platform (1), protocol (2), store (3), server (4), input (5), transport (6),
# app (7).
# Tests, benchmarks, fuzz targets and tools sit above all of them and are not checked, except that src/ may
# neither include nor link anything of theirs: the test doubles in tests/support stay out of the product.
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

# Test support is included as "support/<name>.hpp" from the tests/ folder; nothing in src/ may reach it.
while IFS= read -r hit; do
  echo "src/$hit: the product includes test support" >&2
  status=1
done < <(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(support/|(\.\./)+tests/|tests/)' . | sed 's|^\./||')
while IFS= read -r hit; do
  echo "src/$hit: the product links or builds test support" >&2
  status=1
done < <(grep -rnE --include='*.cmake' --include='CMakeLists.txt' \
  'tovelo_test_support|tovelo_heap_counter|tovelo_wayland_test_support|/tests/' . | sed 's|^\./||')
[ $status -eq 0 ] && echo "layers: no upward include, no test support in the product"
exit $status
