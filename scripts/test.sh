#!/usr/bin/env bash
# Builds quarvel and runs every test: the C++ tests (plain and under ASan/UBSan), the benchmark
# smoke runs, the portable wheel's build and checks (scripts/build_wheel.sh), then the type stubs
# (mypy.stubtest) and pytest against that wheel installed into a fresh virtual environment.
#
#   bash scripts/test.sh           everything, as CI runs it
#   bash scripts/test.sh --quick   the edit-build-test loop: no dependency install, no sanitizer
#                                  build, no portable wheel (pip builds the package), and the test
#                                  environment is reused when it is there
#
# QUARVEL_JOBS sets the number of parallel build and test jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${QUARVEL_JOBS:-$(nproc)}

quick=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    *) echo "usage: bash scripts/test.sh [--quick]" >&2; exit 2 ;;
  esac
done

if [ "$quick" = 0 ]; then
  bash scripts/install_deps.sh --test
fi

echo "== The built-in catalog and the Unicode tables match their generators"
python3 scripts/gen_catalog.py --check
python3 scripts/gen_unicode_tables.py --check

echo "== C++ tests"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARVEL_BUILD_TESTS=ON -DQUARVEL_BUILD_BENCH=ON -DQUARVEL_BUILD_MODULE=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

if [ "$quick" = 0 ]; then
  echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DQUARVEL_BUILD_TESTS=ON -DQUARVEL_SANITIZE=ON -DQUARVEL_BUILD_MODULE=ON
  cmake --build build/asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$root/tests/sanitizers/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1 QUARVEL_SANITIZED=1 \
    ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE bench
fi

if [ "$quick" = 0 ]; then
  echo "== The portable wheel"
  JOBS=$jobs bash scripts/build_wheel.sh
fi

echo "== Python tests against the installed wheel"
venv="$root/build/venv-test"
if [ "$quick" = 0 ] || [ ! -x "$venv/bin/pytest" ] || [ ! -x "$venv/bin/mypy" ]; then
  rm -rf "$venv"
  python3 -m venv "$venv"
  "$venv/bin/python" -m pip install -q --upgrade pip
  "$venv/bin/python" -m pip install -q pytest numpy mypy
fi
if [ "$quick" = 0 ]; then
  "$venv/bin/python" -m pip install -q --no-deps --force-reinstall "$root"/build/dist/quarvel-*.whl
else
  CMAKE_BUILD_PARALLEL_LEVEL="$jobs" "$venv/bin/python" -m pip install -q "$root"
fi
cd "$root/build"
echo "== The type stubs match the installed module"
"$venv/bin/python" -m mypy.stubtest quarvel
PATH="$venv/bin:$PATH" "$venv/bin/python" -m pytest -q -p no:cacheprovider \
  --rootdir "$root" -c "$root/pyproject.toml" "$root/tests/python"
