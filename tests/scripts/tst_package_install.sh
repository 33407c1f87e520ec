#!/usr/bin/env bash
# The Debian package installed by dpkg into a throw-away root (dpkg --root
# with an admin directory of its own): dpkg takes it, lists its files, the
# installed station answers, and a purge leaves no file of it behind.
#   tests/scripts/tst_package_install.sh DEB
# Exit status 77 (a skip for CTest), with the reason, when there is no DEB or
# this machine's dpkg cannot install into a root of its own.
set -euo pipefail

deb=$1
if [ ! -f "$deb" ]; then
  echo "skipped: no package $deb (scripts/package builds it)"
  exit 77
fi
if ! command -v dpkg >/dev/null; then
  echo "skipped: no dpkg on this machine"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin"/{info,updates,triggers} "$root"/tmp
: >"$admin/status"
: >"$admin/available"

# The root has none of the package's dependencies (the host has them), no
# root privileges are needed for a root that is ours, and the maintainer
# scripts run outside it with DPKG_ROOT set (the root has no shell to run
# them in), doing nothing to the host.
dpkg_in_root() {
  dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless --log=/dev/null "$@"
}
if ! out=$(dpkg_in_root -i "$deb" 2>&1); then
  if grep -qiE 'requested operation requires superuser|Operation not permitted|chroot' <<<"$out"; then
    echo "skipped: dpkg cannot install into a root of its own here: $(tail -1 <<<"$out")"
    exit 77
  fi
  echo "FAIL: dpkg -i: $out" >&2
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}
version=$(dpkg-deb -f "$deb" Version)
status=$(dpkg-query --admindir="$admin" -W -f='${Status} ${Version}' kav-station 2>&1) || true
[ "$status" = "install ok installed $version" ] || fail "dpkg says '$status'"
listed=$(dpkg-query --admindir="$admin" -L kav-station)
for path in /usr/bin/kav-station /usr/share/kav-station/templates/dutConfig /usr/share/man/man1/kav-station.1.gz; do
  grep -qx "$path" <<<"$listed" || fail "dpkg does not list $path"
  [ -e "$root$path" ] || fail "$path was not installed"
done
said=$(env -u LD_LIBRARY_PATH "$root/usr/bin/kav-station" --version) || fail "installed kav-station --version failed"
[ "$said" = "kav-station $version" ] || fail "installed kav-station --version said '$said'"

dpkg_in_root --purge kav-station >/dev/null 2>&1 || fail "dpkg --purge failed"
left=$(cd "$root" && find . \( -type f -o -type l \) -not -path './var/lib/dpkg/*' | sed 's|^\.||')
[ -z "$left" ] || fail "the purge left: $left"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "package $deb: installed into a root of its own by dpkg, then purged clean"
