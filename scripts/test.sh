#!/usr/bin/env bash
# The whole check, from a fresh Debian machine: install what is missing, build both
# programs, run the Linux tests, then the Windows unit tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh all

# The Windows program must be a self-contained 64-bit GUI executable.
file build/win/wendlorf-launcher.exe | grep -q 'PE32+ executable (GUI) x86-64' || {
  echo "build/win/wendlorf-launcher.exe is not a PE32+ GUI x86-64 program" >&2; exit 1; }

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

echo "== Linux tests"
# The Linux launcher's Wine tests install the Windows build of the demo game.
export WL_WIN_DEMO_GAME="$PWD/build/win/wendlorf-demo-game.exe"
(cd build/linux && ctest --output-on-failure -j "$(nproc)") | tee "$logs/linux"

# The end-to-end tests once more on an optimised build without debug information, so
# that nothing they check can hang on the build type; only the programs they run are built.
echo "== Linux end-to-end tests, Release build"
cmake -S . -B build/linux-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DWENDLORF_WERROR=ON -DWENDLORF_BENCH=OFF >/dev/null
cmake --build build/linux-release -j "$(nproc)" --target wendlorf-launcher wendlorf-publish wendlorf-demo-game \
  wendlorf-launcher-slots-test wendlorf-launcher-newer \
  wl_sync_faults wendlorf-menu-icon
(cd build/linux-release && ctest --output-on-failure -j "$(nproc)" -R '_e2e$') | tee "$logs/release"

echo "== Windows tests under Wine"
export WINEDEBUG=-all
# Wine's menu builder reads every .lnk saved on the desktop or in the start menu, in a
# process of its own; while it holds one, deleting or re-saving that link fails, and
# the shortcut tests flake. It also writes menu entries into the host's home folder.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d}
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-wendlorf}
# The tests save shortcuts on the desktop and in the start menu. Wine makes the desktop
# and the other shell folders of a prefix links into the host's home folder, which every
# prefix of this user shares: two test runs at once would delete each other's shortcuts,
# and the tests would write into the home folder. In the test prefix they are folders of
# its own.
wine wineboot >/dev/null 2>&1
for link in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$link" ]; then rm -f "$link" && mkdir -p "$link"; fi
done
(cd build/win && ctest --output-on-failure) | tee "$logs/win"
python3 scripts/count-tests.py build/win/Testing/Temporary/LastTest.log "Windows tests under Wine"

fuzzed=0
if [ -f scripts/fuzz.sh ]; then
  echo "== Fuzzing (bounded)"
  bash scripts/fuzz.sh
  fuzzed=4  # the four targets of scripts/fuzz.sh
fi

# One closing line for the whole run (every step above stops the script on a failure).
count() { sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$1" | tail -n 1; }
echo "== Summary: Linux tests, Release end-to-end tests, Windows tests under Wine, fuzz targets"
echo "$(( $(count "$logs/linux") + $(count "$logs/release") + $(count "$logs/win") + fuzzed )) passed, 0 failed"
