#!/usr/bin/env bash
# standin_check.sh ARCHIVE : fails when a function is defined both weak and
# strong in the engine's archive. A weak stand-in left beside the module that
# owns the function is a defect: the linker may pick either body, and a
# signature that drifts apart links silently to the stand-in.
set -euo pipefail
nm -C --defined-only "$1" 2>/dev/null | awk '
  $2 == "W" || $2 == "T" { kind = $2; $1 = ""; $2 = ""; seen[$0] = seen[$0] kind }
  END {
    bad = 0
    for (name in seen)
      if (seen[name] ~ /W/ && seen[name] ~ /T/) { print "weak stand-in beside its owner:" name; bad = 1 }
    exit bad
  }'
