#!/usr/bin/env bash
# Dependencies run one way: nothing in the lower folders of the program (and
# their tests) includes the main window's, the dialogs' or the file commands'
# folders, or reads the program's global state. Argument: the source tree.
set -euo pipefail
cd "$1"
lower=(app/equalizer app/monitor app/files app/presets app/settings app/messages app/instance)
status=0
if hits=$(grep -rnE '#include "app/(main|dialogs|commands)/' "${lower[@]}"); then
  echo "FAIL: lower folders include the program's upper folders:"; echo "$hits"; status=1
fi
if hits=$(grep -rnE '\bProgram\(\)|\bProgramState\b' "${lower[@]}"); then
  echo "FAIL: lower folders read the program's global state:"; echo "$hits"; status=1
fi
[ "$status" -eq 0 ] && echo "lower folders: ${lower[*]} depend on nothing above them"
exit "$status"
