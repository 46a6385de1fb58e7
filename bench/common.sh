# Steps the bench scripts share; sourced after `root` and `build` are set.

# Installs the Debian packages given (quietly; the package lists are
# refreshed once when the first attempt fails).
bench_install() {
  (($#)) || return 0
  local sudo=
  [[ $(id -u) -ne 0 ]] && sudo=sudo
  echo "installing $* ..." >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "$@" >/dev/null 2>&1 ||
    { $sudo apt-get update >/dev/null 2>&1 && $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "$@" >/dev/null; }
}

# Installs the package of every command that is missing; each argument is
# COMMAND:PACKAGE (a command may also stand in /usr/sbin, outside PATH).
bench_need() {
  local missing=() want
  for want in "$@"; do
    command -v "${want%%:*}" >/dev/null || [[ -x /usr/sbin/${want%%:*} ]] || missing+=("${want#*:}")
  done
  bench_install "${missing[@]}"
}

# Sets `program`: $PROGRAM when it is set (an earlier build, measured as it
# is), else the Release program carrying demo/, built here.
bench_program() {
  program=${PROGRAM:-}
  [[ -n $program ]] && return
  bench_build razorure_package
  program=$build/app/razorure
}

# Configures the Release bench build and builds the targets given; extra
# build options (for example -j3) may come first. Without a -j option the
# build runs NY_JOBS jobs (as ./test.sh), by default one per core.
bench_build() {
  echo "building Release in $build ..." >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNY_BUILD_BENCH=ON -DNY_BUILD_TESTS=OFF \
    -DNY_SANITIZE=OFF >/dev/null
  local opts=()
  while [[ $# -gt 0 && $1 == -* ]]; do opts+=("$1"); shift; done
  [[ " ${opts[*]} " == *" -j"* ]] || opts+=(-j "${NY_JOBS:-$(nproc)}")
  cmake --build "$build" "${opts[@]}" --target "$@" >/dev/null
}
