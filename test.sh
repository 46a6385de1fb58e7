#!/usr/bin/env bash
# Installs what is missing, builds Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
# Every program the tests call is here (scripts/test-commands.txt): one that
# is missing stops the run now, with its name and package.
./scripts/check-test-commands.sh
# Builds of other checkouts of the project share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# NY_JOBS caps the build and test jobs on a shared machine.
jobs=${NY_JOBS:-$(nproc)}
# The folders and rooms include only what their tables let them (ARCHITECTURE.md,
# platform/README.md, desktop/README.md).
python3 scripts/check-rooms.py
# What the disk has left, should a build stop for want of it.
df -h . | awk 'NR == 2 { print "disk: " $4 " free before the build" }'
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNY_SANITIZE=ON -DNY_BUILD_TESTS=ON
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Widget tests run offscreen; the tests labelled xvfb start their own X
# server through `xvfb-run -a` and use the xcb platform.
export QT_QPA_PLATFORM=offscreen
# Those tests find windows by their Czech captions, which Qt writes into a
# window's WM_NAME rightly only under a UTF-8 locale: a machine with none set
# (a bare root) runs the tests in C.UTF-8.
[ "$(locale charmap 2> /dev/null)" = UTF-8 ] || export LANG=C.UTF-8

# The parsers' fuzz targets, built by clang, each run for a short while from
# its seed inputs (NY_FUZZ_SECONDS, default 15).
fuzz=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNY_BUILD_FUZZ=ON -DNY_BUILD_TESTS=OFF > /dev/null
cmake --build "$fuzz" -j "$jobs"
for target in "$fuzz"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=${target##*/fuzz_}
  work=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  echo "fuzzing $name"
  "$target" -max_total_time="${NY_FUZZ_SECONDS:-15}" -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$work/" \
    -print_final_stats=0 "$work" > "$work.log" 2>&1 || { tail -50 "$work.log"; exit 1; }
  rm -rf "$work" "$work.log"
done
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
