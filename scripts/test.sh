#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the normal build and its package, the same
# release build, tests and package on Debian 13 (scripts/test-debian13.sh; TRIXIE_SCOPE narrows it), the
# AddressSanitizer+UBSan build, and each fuzz target for a bounded time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"

# The Debian 13 lane's root (debootstrap, then downloading and unpacking its packages) is made in the
# background at low priority while the main lane builds, so the lane itself is its build, tests and package.
# A run that ends early still waits for it rather than leave it half made and running.
mkdir -p build/debian13
nice -n 10 "$root/scripts/test-debian13.sh" --prepare >build/debian13/prepare.log 2>&1 &
prepare_pid=$!
trap 'wait "$prepare_pid" 2>/dev/null || true' EXIT

echo "== layering [$(date -u +%T)]"
"$root/scripts/check-layers.sh"

fuzz_seconds="${FUZZ_SECONDS:-20}"
status=0
failed_stages=()
# The end of a long run is what a reader sees first: name each failed stage and its failed tests there.
fail() {
  status=1
  failed_stages+=("$1")
  if [ -n "${2:-}" ] && [ -s "$2/Testing/Temporary/LastTestsFailed.log" ]; then
    failed_stages+=("$(sed 's/^/    failed test /' "$2/Testing/Temporary/LastTestsFailed.log")")
  fi
  if [ -n "${3:-}" ] && [ -s "$3" ]; then
    failed_stages+=("$(tail -n 15 "$3" | sed 's/^/    | /')")
  fi
}

echo "== build and test (release) [$(date -u +%T)]"
"$root/scripts/build.sh" build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/release --output-on-failure --timeout 600 || fail "release tests" build/release

echo "== package (Debian package and portable archive: build, lintian, install, start, purge) [$(date -u +%T)]"
{ "$root/scripts/package.sh" build/release && "$root/scripts/check-package.sh" build/release; } 2>&1 \
  | tee build/release/package-check.log || fail "package" "" build/release/package-check.log

echo "== Debian 13 lane (release build, tests and package in a Debian 13 root; scope ${TRIXIE_SCOPE:-all}) [$(date -u +%T)]"
wait "$prepare_pid" || true  # a failed root is made again, and reported, by the lane itself
cat build/debian13/prepare.log
"$root/scripts/test-debian13.sh" 2>&1 | tee build/debian13/lane.log \
  || fail "Debian 13 lane" build/debian13 build/debian13/lane.log

echo "== build and test (AddressSanitizer + UndefinedBehaviorSanitizer) [$(date -u +%T)]"
"$root/scripts/build.sh" build/asan -DCMAKE_BUILD_TYPE=Debug -DTOVELO_SANITIZE=ON -DTOVELO_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$root/tests/lsan-suppressions.txt:print_suppressions=0" \
  ctest --test-dir build/asan --output-on-failure --timeout 900 || fail "sanitizer tests" build/asan

echo "== fuzz (${fuzz_seconds}s per target) [$(date -u +%T)]"
cmake -S "$root" -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVELO_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
# Only the fuzz targets and what they link: the rest of the tree is covered by the two builds above.
mapfile -t fuzz_targets < <(ninja -C build/fuzz -t targets all | sed -n 's|^fuzz/\(fuzz_[A-Za-z0-9_]*\): .*|\1|p' | sort -u)
cmake --build build/fuzz --parallel "$(nproc)" --target "${fuzz_targets[@]}"
"$root/scripts/run-fuzzers.sh" build/fuzz "$fuzz_seconds" 2>&1 | tee build/fuzz/fuzz.log || fail "fuzz" "" build/fuzz/fuzz.log

echo "== done [$(date -u +%T)]"
if [ $status -eq 0 ]; then
  echo "All test stages passed."
else
  echo "Some test stage failed:"
  printf '  %s\n' "${failed_stages[@]}"
fi
exit $status
