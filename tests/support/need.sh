# need COMMAND...: the test scripts' programs, looked for before the first
# step. One that is missing ends the script at once with "COMMAND not found"
# and the package that brings it (scripts/test-commands.txt), instead of a
# test that waits for a window nobody can see.
need() {
  local command pkg
  for command; do
    command -v "$command" > /dev/null && continue
    pkg=$(awk -v c="$command" '$1 == c { print $2; exit }' \
      "$(dirname "${BASH_SOURCE[0]}")/../../scripts/test-commands.txt" 2> /dev/null)
    echo "FAIL: $command not found${pkg:+ (package $pkg, scripts/install-deps.sh installs it)}"
    exit 1
  done
}
