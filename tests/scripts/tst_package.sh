#!/usr/bin/env bash
# The Debian package unpacked into a scratch root: its files against the
# list below, each program's --version and --help from there on the system's
# libraries alone, a station folder made with --init and checked with
# --check, and one module tested to a PASS by the unpacked kav-cli run-slot
# against the unpacked kav-modsim in that folder.
#   tests/scripts/tst_package.sh DEB SOURCE_DIR
# Exit status 77 (a skip for CTest) when there is no DEB: scripts/package
# builds it.
set -euo pipefail

deb=$1
src=$2
if [ ! -f "$deb" ]; then
  echo "skipped: no package $deb (scripts/package builds it)"
  exit 77
fi
work=$(mktemp -d)
modsim_pid=
cleanup() {
  if [ -n "$modsim_pid" ]; then kill "$modsim_pid" 2>/dev/null || true; wait "$modsim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}

root=$work/root
dpkg-deb -x "$deb" "$root"
version=$(dpkg-deb -f "$deb" Version)

# Every file and link of the package; a file added, lost or moved shows here.
expected=$(cat <<'LIST'
/usr/bin/kav-cli
/usr/bin/kav-mkimage
/usr/bin/kav-modsim
/etc/default/kav-line
/usr/bin/kav-line
/usr/lib/systemd/system/kav-line.service
/usr/share/lintian/overrides/kav-station
/usr/bin/kav-station
/usr/share/applications/kav-station.desktop
/usr/share/doc/kav-station/bootloader-protocol.md
/usr/share/doc/kav-station/cfx.md
/usr/share/doc/kav-station/changelog.gz
/usr/share/doc/kav-station/copyright
/usr/share/doc/kav-station/developer.md
/usr/share/doc/kav-station/line-guide.md
/usr/share/doc/kav-station/line-view.md
/usr/share/doc/kav-station/modsim-scenario.md
/usr/share/doc/kav-station/record.schema.json
/usr/share/icons/hicolor/scalable/apps/kav-station.svg
/usr/share/kav-station/templates/.sys_config/.sys_settings.conf
/usr/share/kav-station/templates/dutConfig
/usr/share/kav-station/templates/testFlow
/usr/share/man/man1/kav-cli.1.gz
/usr/share/man/man1/kav-line.1.gz
/usr/share/man/man1/kav-mkimage.1.gz
/usr/share/man/man1/kav-modsim.1.gz
/usr/share/man/man1/kav-station.1.gz
LIST
)
actual=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\.||' | LC_ALL=C sort)
if [ "$actual" != "$(printf '%s\n' "$expected" | LC_ALL=C sort)" ]; then
  fail "the package's files differ from the list:"
  diff <(printf '%s\n' "$expected" | LC_ALL=C sort) <(printf '%s\n' "$actual") >&2 || true
fi

# The programs as an installed system runs them: no library path, no display.
run() { env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
bin=$root/usr/bin
for program in kav-station kav-cli kav-modsim kav-mkimage kav-line; do
  if readelf -d "$bin/$program" | grep -qE 'RPATH|RUNPATH'; then fail "$program carries a library path"; fi
  if readelf -S "$bin/$program" | grep -q '\.debug_info'; then fail "$program is not stripped"; fi
  said=$(run "$bin/$program" --version 2>&1) || fail "$program --version: exit status $?"
  [ "$said" = "$program $version" ] || fail "$program --version said '$said', not '$program $version'"
  said=$(run "$bin/$program" --help 2>&1) || fail "$program --help: exit status $?"
  [[ $said == "usage: $program"* ]] || fail "$program --help said: ${said:0:200}"
done

# A new station folder for the demo's part: what is still missing is named.
station=$work/station
said=$(run "$bin/kav-station" --init "$station" --part KAV200-L7A) || fail "--init: exit status $?"
for text in "put the threshold workbook for KAV200-L7A at $station/config/thresholds/KAV200-L7.xlsx" \
  "put the RAM test image for 26 MHz at $station/config/images/KAV200-L7_26m.bin"; do
  [[ $said == *"$text"* ]] || fail "--init did not say '$text': $said"
done
[ -d "$station/config/thresholds" ] && [ -d "$station/config/images" ] || fail "--init made no thresholds/ or images/"
rc=0
said=$(run "$bin/kav-station" --init "$station" 2>&1) || rc=$?
[ "$rc" = 1 ] || fail "a second --init on the folder: exit status $rc, not 1"
[[ $said == *"already holds a station folder"* ]] || fail "a second --init said: $said"
grep -q '^chip_type = KAV200-L7A' "$station/config/dutConfig" || fail "a second --init changed dutConfig"

rc=0
said=$(run "$bin/kav-station" --check "$station") || rc=$?
[ "$rc" = 1 ] || fail "--check of a folder without workbook and images: exit status $rc, not 1"
for text in "fault: threshold workbook config/thresholds/KAV200-L7.xlsx" \
  "fault: RAM test image config/images/KAV200-L7_26m.bin" "fault: RAM test image config/images/KAV200-L7_32m.bin" \
  "fault: RAM test image config/images/KAV200-L7_40m.bin" "would not start (4 faults)"; do
  [[ $said == *"$text"* ]] || fail "--check did not say '$text': $said"
done

# The demo's workbook and images, made by the unpacked tools, where --check
# named them.
run "$bin/kav-cli" workbook --from-csv "$src/demo/thresholds.csv" "$station/config/thresholds/KAV200-L7.xlsx" >/dev/null
base=$(awk -F, '$1 == "KAV200-L7" {print $2}' "$src/demo/images.csv")
hex() { printf '0x%08X' "$1"; }
for mhz in 26 32 40; do
  run "$bin/kav-mkimage" --family KAV200-L7 --entry "$(hex $((base + 0x400)))" \
    --segment "$(hex $((base))):fill:40960:0x5A" --segment "$(hex $((base + 0xA100))):fill:8192:0xA5" \
    -o "$station/config/images/KAV200-L7_${mhz}m.bin"
done
said=$(run "$bin/kav-station" --check "$station") || fail "--check with every file in place: exit status $?: $said"
[[ $said == *"the station would start"* ]] || fail "--check did not say it would start: $said"

# One module through slot 1, on the unpacked emulator's free ports.
printf '%s\n' '{"slots": [{"slot": 1, "modules": [{"family": "KAV200-L7", "part": "KAV200-L7A"}]}]}' \
  >"$work/scenario.json"
# not through run(): a function in the background is a subshell of its own,
# and killing that would leave the emulator running
env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$bin/kav-modsim" --scenario "$work/scenario.json" --base-port 0 --ports-file "$work/ports.json" \
  >"$work/modsim.out" 2>&1 &
modsim_pid=$!
for _ in $(seq 100); do
  [ -f "$work/ports.json" ] || ! kill -0 "$modsim_pid" 2>/dev/null || sleep 0.1
done
if [ ! -f "$work/ports.json" ]; then
  fail "kav-modsim did not come up: $(tail -5 "$work/modsim.out")"
else
  url() { grep -o "\"url\": \"rfc2217://[^\"]*\"" "$work/ports.json" | sed -n "$1p" | cut -d'"' -f4; }
  sed -i -e "s|^port1 = rfc2217://127.0.0.1:7100\$|port1 = $(url 1)|" -e "s|^port2 = rfc2217://127.0.0.1:7101\$|port2 = $(url 2)|" \
    -e 's|^auto_start = 1$|auto_start = 0|' "$station/config/dutConfig"
  rc=0
  said=$(cd "$work" && run timeout 120 "$bin/kav-cli" run-slot --workdir "$station" --slot 1 2>&1) || rc=$?
  [ "$rc" = 0 ] || fail "run-slot: exit status $rc"
  grep -q '^\[[0-9][0-9]:[0-9][0-9]\]\[state\]pass$' <<<"$said" || fail "run-slot did not pass: $(tail -20 <<<"$said")"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "package $deb: files, programs, --init, --check and a PASS of run-slot"
