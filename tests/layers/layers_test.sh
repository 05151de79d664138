#!/bin/sh
# The include graph reads top to bottom: a file may include its own folder
# and the layers below its own, never a layer above nor a folder beside it
# on the same layer. Lower numbers are lower layers.
#
#   6  the window: ui/ and app/gui.cpp
#   5  app
#   4  pass plugin
#   3  packs host
#   2  scenery server
#   1  engine net
#   0  common
#
# Usage: layers_test.sh <source folder>. Prints each offending include and
# fails; also fails on an entry of KNOWN that no longer occurs, so the list
# only shrinks.
set -eu
src=${1:-.}
cd "$src"

# Includes known to break the order, "file -> folder", one a line; each goes
# with the change that moves the piece it needs.
KNOWN='
'

found=$(mktemp)
trap 'rm -f "$found"' EXIT

for f in $(find common engine net scenery server packs host pass plugin app ui \
             -name '*.h' -o -name '*.cpp' 2>/dev/null | sort); do
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z]*\)\/.*/\1/p' "$f" | sort -u |
    while read -r dir; do printf '%s -> %s\n' "$f" "$dir"; done
done | awk -v known="$KNOWN" -v found="$found" '
  function level(path,    dir, p) {
    if (path == "app/gui.cpp") return 6
    split(path, p, "/"); dir = p[1]
    if (dir == "ui") return 6
    if (dir == "app") return 5
    if (dir == "pass" || dir == "plugin") return 4
    if (dir == "packs" || dir == "host") return 3
    if (dir == "scenery" || dir == "server") return 2
    if (dir == "engine" || dir == "net") return 1
    if (dir == "common") return 0
    return -1
  }
  BEGIN { n = split(known, lines, "\n"); for (i = 1; i <= n; i++) if (lines[i] != "") allowed[lines[i]] = 1 }
  {
    file = $1; dir = $3
    split(file, own, "/")
    if (level(dir "/x") < 0 || dir == own[1]) next
    if (dir == "ui" && level(file) == 6) next
    if (level(dir "/x") < level(file)) next
    if ($0 in allowed) { seen[$0] = 1; next }
    print "layers: " file " includes " dir "/, which is not below it"
    bad = 1
  }
  END {
    for (k in allowed) if (!(k in seen)) { print "layers: \"" k "\" is listed as known but no longer occurs"; bad = 1 }
    exit bad
  }'
