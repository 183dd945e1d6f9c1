#!/usr/bin/env bash
# Redraws the program's pictures on purpose: resources/background.jpg (the evening street
# with the bus at its stop) and the window icon (resources/launcher.ico and
# resources/launcher-256.png, drawn from the launcher's own bus glyph). The results are
# kept in the repository; look at them before committing.
# Usage: scripts/make-resources.sh [BUILD_DIR]   (default build/linux)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target wendlorf-make-background wendlorf-make-icon
"$build/wendlorf-make-background" resources/background.jpg
"$build/wendlorf-make-icon" resources
echo "Pictures written to resources/"
