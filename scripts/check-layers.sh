#!/usr/bin/env bash
# check-layers.sh: fails, naming the offending include, when a layer of src/ includes from a layer above it, or
# when code outside src/input/ reaches for a way of injecting input, or when code outside src/ui/ includes Qt.
# Layers from the bottom: base (0), platform (1), protocol (2), store (3), input (4), server (5), transport (6),
# ui (7), app (8). Input sits below the server: the server calls the seam input/input_operations.hpp, and the
# injector and its backends need nothing of the server's. The ui words what the server and the transports
# publish, and the app composes all of them. The app's lifecycle (app/lifecycle/) sits right above the server: it
# drives the transports through closures and the front ends reach it through server/server_lifecycle.hpp, so it
# includes nothing of the transports, the ui or the rest of the app.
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
    input) echo 4 ;;
    server) echo 5 ;;
    transport) echo 6 ;;
    ui) echo 7 ;;
    app) echo 8 ;;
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
  elif [[ "$file" == app/lifecycle/* && "$to_rank" -gt "$(rank server)" && "$text" != *'"app/lifecycle/'* ]]; then
    echo "src/$file:$line: the lifecycle includes from above the server:$text" >&2
    status=1
  fi
done < <(grep -rn --include='*.cpp' --include='*.hpp' '^[[:space:]]*#[[:space:]]*include "' . | sed 's|^\./||')

# Every way of injecting input lives in src/input/: XTEST, the Wayland input protocols, KWin's fake input and
# Mutter's remote desktop (a bus interface, so its name is what gives it away).
injection='#[[:space:]]*include[[:space:]]*[<"](X11/extensions/XTest\.h|[a-z0-9-]*(virtual-pointer|virtual-keyboard|fake-input)[a-z0-9-]*\.h)[>"]|org\.gnome\.Mutter\.RemoteDesktop'
while IFS=: read -r file line text; do
  echo "src/$file:$line: injection outside src/input:$text" >&2
  status=1
done < <(grep -rnE --include='*.cpp' --include='*.hpp' --exclude-dir=input "$injection" . | sed 's|^\./||')
# Qt belongs to the desktop front end's module in src/ui/qt: everything else stays free of it, so that the
# terminal and the check mode never load it.
qt='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(Q[A-Za-z]*|Qt[A-Za-z]*/[A-Za-z_.]*)>'
while IFS=: read -r file line text; do
  echo "src/$file:$line: Qt outside src/ui:$text" >&2
  status=1
done < <(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' --exclude-dir=ui "$qt" . | sed 's|^\./||')
while IFS= read -r hit; do
  echo "src/$hit: Qt linked outside src/ui" >&2
  status=1
done < <(grep -rnE --include='*.cmake' --include='CMakeLists.txt' --exclude-dir=ui 'Qt6?::|find_package\(Qt' . |
  sed 's|^\./||')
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
[ $status -eq 0 ] && echo "layers: no upward include, no injection outside src/input, no Qt outside src/ui, no test support in the product"
exit $status
