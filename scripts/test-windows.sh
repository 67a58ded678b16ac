#!/usr/bin/env bash
# test-windows.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
#
# Runs the unit tests built for Windows under wine, then the end-to-end
# tests (built for Linux) against plugseal.exe and crxverify.exe through
# wine. wine keeps its state in WINDOWS_BUILD_DIR/wineprefix.
set -euo pipefail
windows=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
export WINEPREFIX=$windows/wineprefix WINEDEBUG=-all
export PLUGSEAL_TEST_WINE=${PLUGSEAL_TEST_WINE:-/usr/lib/wine/wine64}
[[ -x $PLUGSEAL_TEST_WINE ]] || { echo "test-windows: no wine at $PLUGSEAL_TEST_WINE" >&2; exit 1; }
# A first start makes the prefix and says so; it is done here, not in a test.
"$PLUGSEAL_TEST_WINE" "$windows/plugseal.exe" --version >/dev/null 2>&1

failed=0
# The unit test binaries, as the Windows build lists them.
for tests in $(cat "$windows/unit_tests.txt"); do
  echo "test-windows: $tests.exe" >&2
  "$PLUGSEAL_TEST_WINE" "$windows/$tests.exe" --gtest_brief=1 || failed=1
done
echo "test-windows: end-to-end tests against the .exe programs" >&2
PLUGSEAL_TEST_WINDOWS_DIR=$windows "$linux/e2e_tests" --gtest_brief=1 || failed=1
exit $failed
