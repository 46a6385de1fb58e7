#!/usr/bin/env bash
# Installs what is missing, builds Release and starts the program, which
# carries the package of demo/ (packed in by the build) and runs its desktop.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
# Builds of other checkouts of the project share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNY_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
echo "The package inside $build/app/razorure:"
"$build/tools/nypack" --list "$build/app/razorure" /
# The program finds the desktop document in the package it carries.
exec "$build/app/razorure" "$@"
