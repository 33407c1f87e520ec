#!/usr/bin/env bash
# scripts/check-includes on small source trees: the console may not reach
# chip, rf or serial headers through an engine header.
#   tests/scripts/tst_check_includes.sh PATH_TO_CHECK_INCLUDES
set -euo pipefail

check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree whose arrows let every include below pass (common even takes rf), so
# that only the console rule can fail; the console includes engine/top.h.
make_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/src"/{common,serial,chip,rf,engine,console} "$work/tree/tools"
  printf '%s\n' 'common: common rf' 'serial: serial common' 'chip: chip serial common' 'rf: rf serial common' \
    'engine: engine chip rf serial common' 'console: console engine chip rf serial common' >"$work/arrows"
  echo '#pragma once' >"$work/tree/src/common/text.h"
  echo '#pragma once' >"$work/tree/src/serial/port.h"
  echo '#pragma once' >"$work/tree/src/chip/loader.h"
  echo '#pragma once' >"$work/tree/src/rf/item.h"
  printf '#pragma once\n#include "common/text.h"\n' >"$work/tree/src/engine/top.h"
  printf '#include "engine/top.h"\n#include <vector>\n' >"$work/tree/src/console/window.cpp"
}

# expect NAME 0|1 [TEXT]: the check's exit status, and TEXT in what it says.
expect() {
  local name=$1 status=$2 text=${3:-} said rc=0
  said=$("$check" "$work/arrows" "$work/tree" 2>&1) || rc=$?
  if [ "$rc" -ne "$status" ] || [[ -n $text && $said != *"$text"* ]]; then
    echo "FAIL $name: exit $rc (wanted $status), said: $said" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

make_tree
expect "engine header over common only" 0

make_tree
printf '#include "chip/loader.h"\n' >>"$work/tree/src/engine/top.h"
expect "engine header with a chip header" 1 \
  'src/console/window.cpp:1: "engine/top.h" brings the console chip/loader.h'

make_tree
printf '#include "engine/middle.h"\n' >>"$work/tree/src/engine/top.h"
printf '#pragma once\n#include "common/text.h"\n#include "engine/deep.h"\n' >"$work/tree/src/engine/middle.h"
printf '#pragma once\n#include "serial/port.h"\n' >"$work/tree/src/engine/deep.h"
expect "serial header two engine headers down" 1 \
  '"engine/top.h" brings the console engine/middle.h -> engine/deep.h -> serial/port.h'

make_tree
printf '#include "common/more.h"\n' >>"$work/tree/src/engine/top.h"
printf '#pragma once\n#include "rf/item.h"\n' >"$work/tree/src/common/more.h"
expect "rf header through a header the engine header includes" 1 'common/more.h -> rf/item.h'

make_tree
printf '#include "engine/other.h"\n' >>"$work/tree/src/engine/top.h"
printf '#pragma once\n#include "engine/top.h"\n' >"$work/tree/src/engine/other.h"
expect "a cycle of engine headers ends" 0

make_tree
printf '#include "serial/port.h"\n' >>"$work/tree/src/console/window.cpp"
printf '#include "chip/loader.h"\n' >"$work/tree/src/engine/top.cpp"
expect "the console's own serial include and an engine source's chip include" 0

[ "$failures" -eq 0 ]
