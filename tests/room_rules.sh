#!/bin/sh
# Checks the rules between the rooms of the code (docs/design.md): which
# room's files may include which. Run from anywhere: sh room_rules.sh ROOT.
set -eu
cd "$1"
status=0
# check ROOM FILES ALLOWED...: every room named in an include of the files
# is the room itself or one of those allowed.
check() {
  room=$1
  files=$2
  shift 2
  for file in $files; do
    for included in $(sed -n 's|^#include "\([a-z_]*\)/.*|\1|p' "$file"); do
      ok=0
      for allowed in "$room" "$@"; do
        [ "$included" = "$allowed" ] && ok=1
      done
      if [ $ok -eq 0 ]; then
        echo "$file includes $included/, which $room/ may not"
        status=1
      fi
    done
  done
}
check format "format/*" 
check test_hooks "test_hooks/*"
check platform "platform/*" test_hooks
check console "console/*" platform
check decode "decode/*" platform test_hooks
check pass "pass/*.h" format platform test_hooks
check pass "pass/*.cpp" format platform test_hooks decode
check fieldsum "fieldsum/*" pass format console platform
check fieldext "fieldext/*" pass format console platform
[ $status -eq 0 ] && echo "every include keeps the rules between rooms"
exit $status
