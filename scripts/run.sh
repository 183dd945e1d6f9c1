#!/usr/bin/env bash
# The launcher's main job, end to end on this machine: build it, make a demo game and
# publish it as release 19.0, serve the release on 127.0.0.1, and open the launcher
# window against it: it checks the server, "Installieren" installs the game into a demo
# folder, "Spielen" starts it. Without a display the launcher installs the game with
# --silent-install instead and draws a picture of its window with --shot. Everything it
# writes (the game, the registry file, the shortcuts) stays below demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

bash scripts/install-deps.sh
bash scripts/build.sh linux

build=$repo/build/linux
demo=$repo/demo
rm -rf "$demo"
mkdir -p "$demo/work" "$demo/home"

echo "== Demo game and release 19.0"
cp "$build/wendlorf-demo-game" "$demo/work/VantorSim.exe"
"$build/wendlorf-publish" pack "$demo/work/VantorSim.exe" "$demo/work/game.pkg"
"$build/wendlorf-publish" release "$demo/work/game.pkg" "$demo/server" \
  --version 19 --name "19.0" \
  --note "Demo-Ausgabe des Wendlorf-Simulators" --note "Installiert vom lokalen Update-Server"

echo "== Update server on 127.0.0.1"
python3 tools/demo_server.py "$demo/server" --port-file "$demo/work/port" --max-seconds 3600 >/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$demo/work/port" ] && break; sleep 0.1; done
[ -s "$demo/work/port" ] || { echo "the demo server did not start" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$demo/work/port")"
echo "   $url"

# The launcher's user folders (registry file, start menu, desktop, part cache) live in demo/home.
export HOME=$demo/home XDG_CONFIG_HOME=$demo/home/.config XDG_DATA_HOME=$demo/home/.local/share
export XDG_CACHE_HOME=$demo/home/.cache
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
# The demo game notes here that it was started (by "Spielen" or below).
export WENDLORF_DEMO_MARKER=$demo/work/game-started.txt

if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
  echo "== wendlorf-launcher --url $url --dir demo/Wendlorf-Simulator (window on $DISPLAY)"
  echo "   The launcher checks the server, \"Installieren\" installs release 19.0, \"Spielen\""
  echo "   starts the game and closes the launcher. Escape or the close button end it."
  "$build/wendlorf-launcher" --url "$url" --dir "$demo/Wendlorf-Simulator"
  echo
  if [ -s "$WENDLORF_DEMO_MARKER" ]; then
    echo "The game was started from the launcher:"
    sed 's/^/  /' "$WENDLORF_DEMO_MARKER"
  elif [ -f "$demo/Wendlorf-Simulator/VantorSim.exe" ]; then
    echo "Installed, not started: $demo/Wendlorf-Simulator/VantorSim.exe"
  else
    echo "The launcher was closed before the game was installed."
  fi
  exit 0
fi

echo "== No display (DISPLAY is not set or cannot be opened): the silent install instead"
echo "== wendlorf-launcher --silent-install --url $url --dir demo/Wendlorf-Simulator"
set +e
"$build/wendlorf-launcher" --silent-install --url "$url" --dir "$demo/Wendlorf-Simulator"
code=$?
set -e

case $code in
  0) ;;
  1) echo "Exit code 1: the game could not be installed (no package, or the folder could not be written)." >&2; exit 1 ;;
  3) echo "Exit code 3: the download failed." >&2; exit 3 ;;
  4) echo "Exit code 4: the downloaded package is damaged." >&2; exit 4 ;;
  *) echo "Exit code $code: unexpected." >&2; exit "$code" ;;
esac

echo
echo "Installed (exit code 0):"
echo "  game              $demo/Wendlorf-Simulator/VantorSim.exe"
echo "  version.txt       $(head -n 2 "$demo/Wendlorf-Simulator/version.txt" | tr -d '\r' | paste -sd ' ')"
echo "  registry          $XDG_CONFIG_HOME/Wendlorf-Simulator/registry.ini"
echo "  start menu        $XDG_DATA_HOME/applications/Wendlorf-Simulator.desktop"

echo
echo "== wendlorf-launcher --shot demo/launcher.png (the window as it would show now)"
"$build/wendlorf-launcher" --shot "$demo/launcher.png" --url "$url" --dir "$demo/Wendlorf-Simulator"
echo "  picture           $demo/launcher.png"
echo
echo "Starting the installed game once:"
(cd "$demo/Wendlorf-Simulator" && ./VantorSim.exe)
sed 's/^/  /' "$WENDLORF_DEMO_MARKER"
