#!/usr/bin/env bash
# Regenerates the golden pictures of the --shot end-to-end test on purpose, after a
# deliberate change to what the launcher draws. Look at tests/e2e/golden/ before
# committing them.
# Usage: scripts/update-golden.sh [BUILD_DIR]   (default build/linux)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target wendlorf-launcher
python3 tests/e2e/test_shot.py --program "$build/wendlorf-launcher" --update-golden \
  ShotTest.test_presets_match_their_golden_pictures
echo "Golden pictures written to tests/e2e/golden/"
