#!/usr/bin/env bash
# Installs every package of scripts/deps.txt that is not installed yet.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
while read -r pkg; do
  pkg=${pkg%%#*}; pkg=$(echo "$pkg" | xargs)
  [ -n "$pkg" ] || continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < "$here/deps.txt"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# A locale with a decimal comma (de_DE.UTF-8): the tests run programs under it
# to show that number and date texts do not follow the process locale. Made
# only when the system lacks it (the locales package is in deps.txt), and
# named in /etc/locale.gen so that a later run of locale-gen keeps it.
has_test_locale() { locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; }
add_test_locale() {
  has_test_locale && return 0
  echo "Generating the locale de_DE.UTF-8"
  if [ -f /etc/locale.gen ] && ! grep -q '^[[:space:]]*de_DE\.UTF-8[[:space:]]\+UTF-8' /etc/locale.gen; then
    echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  fi
  # As locale-gen makes it (its warnings leave a status of 1 behind).
  $sudo localedef -i de_DE -c -f UTF-8 -A /usr/share/locale/locale.alias de_DE.UTF-8 || true
  has_test_locale || echo "note: de_DE.UTF-8 could not be generated; the tests that need it are skipped" >&2
}

if [ ${#missing[@]} -eq 0 ]; then
  add_test_locale
  exit 0
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
# No service may start during the install (the Firebird server's package
# would start the system's server): a temporary policy forbids it, unless the
# machine has a policy of its own already.
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  own_policy=1
fi
status=0
$sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" || status=$?
[ -n "$own_policy" ] && $sudo rm -f "$policy"
# The tests start a private Firebird server of their own; the system's stays
# stopped and is not started at boot.
if [ -e /lib/systemd/system/firebird3.0.service ] || [ -e /etc/init.d/firebird3.0 ]; then
  if [ -d /run/systemd/system ]; then
    $sudo systemctl disable --now firebird3.0.service >/dev/null 2>&1 || true
  else
    $sudo systemctl disable firebird3.0.service >/dev/null 2>&1 || true
    [ -x /etc/init.d/firebird3.0 ] && { $sudo /etc/init.d/firebird3.0 stop >/dev/null 2>&1 || true; }
  fi
  $sudo update-rc.d firebird3.0 disable >/dev/null 2>&1 || true
fi
[ "$status" -eq 0 ] && add_test_locale
exit $status
