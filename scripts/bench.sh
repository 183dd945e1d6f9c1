#!/usr/bin/env bash
# Runs every benchmark on the Linux build, prints its output and then one table of all
# figures with their goals, measured in this one run. Speed and memory goals live here,
# never in the tests. Usage: scripts/bench.sh [NAME...]
#   names: sha256 download package render install window   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh linux
b=build/linux
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(sha256 download package render install window)
figures=$(mktemp)
trap 'rm -f "$figures"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for n in "${names[@]}"; do
  echo "== $n"
  case $n in
    # links: root only, not in the default set: the download on emulated internet links
    # (bench/links_bench.py), with its own packages (scripts/apt-packages-links.txt).
    links)
      [ "$(id -u)" = 0 ] || { echo "bench.sh links: needs root (network namespaces)" >&2; exit 2; }
      mapfile -t want < <(grep -v '^\s*\(#\|$\)' scripts/apt-packages-links.txt)
      missing=()
      for p in "${want[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
      done
      if [ ${#missing[@]} -gt 0 ]; then
        # No service of these packages starts (nginx would take port 80 here).
        norc=$(mktemp); printf '#!/bin/sh\nexit 101\n' > "$norc"; chmod +x "$norc"
        apt-get update -qq && POLICYRCD=$norc DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
        rm -f "$norc"
      fi
      WL_LINKS_FETCH="$b/links_fetch" WL_LAUNCHER="$b/wendlorf-launcher" WL_PUBLISH="$b/wendlorf-publish" \
        WL_DEMO_GAME="$b/wendlorf-demo-game" python3 bench/links_bench.py ;;
    sha256)   "$b/sha256_bench" ;;
    download) "$b/download_bench" ;;
    package)  "$b/package_bench" ;;
    render)   "$b/render_frame_bench" ;;
    install)  cmake --build "$b" --target install_bench ;;
    window)   cmake --build "$b" --target window_bench ;;
    *) echo "unknown benchmark: $n" >&2; exit 2 ;;
  esac | tee -a "$figures"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
echo
echo "== figures ($(date -u +%Y-%m-%d), nproc $(nproc), ${cpu:-unknown CPU}, load average ${load_before} before, ${load_after} after)"
# figure: KEY | WHAT | VALUE | GOAL | VERDICT [| DETAIL]
sed 's/\x1b\[[0-9;]*m//g' "$figures" | grep '^figure: ' | sed 's/^figure: //' |
  awk -F' [|] ' '{ printf "%-14s %-92s %8s  %-8s %-7s %s\n", $1, $2, $3, $4, $5, $6 }'
