#!/usr/bin/env bash
# Runs every benchmark on the Linux build, prints its output and then one table of all
# figures with their goals, measured in this one run. Speed and memory goals live here,
# never in the tests. Usage: scripts/bench.sh [NAME...]
#   names: sha256 download package render install window delta   (default: all)
#          links   (root only, not in the default: the download, install and patch
#                   update on emulated internet links against curl and aria2c,
#                   bench/links_bench.py; installs scripts/apt-packages-links.txt;
#                   about 20 minutes; its WL_LINKS_* options are listed at its head)
#          big     (not in the default: the peak memory of installs and updates of
#                   64 MiB and 1 GiB games, also under Wine, bench/big_bench.py; builds
#                   the Windows program too; 7 minutes on 15 cores, 4 of them making the
#                   patch, and 10 GiB of disk; WL_BENCH_BIG_ARGS passes its options, e.g.
#                   "--skip-publisher-patch --work DIR", see its --help)
set -euo pipefail
cd "$(dirname "$0")/.."
# The benchmarks' own tools too (scripts/apt-packages-bench.txt: bsdiff to compare patches with).
bash scripts/install-deps.sh --bench
bash scripts/build.sh linux
b=build/linux
names=("$@")
# The Wine figure of big needs the Windows launcher and its tests' stand-in cabinet.dll.
case " ${names[*]} " in *" big "*) bash scripts/build.sh windows ;; esac
[ ${#names[@]} -gt 0 ] || names=(sha256 download package render install window delta)
figures=$(mktemp)
trap 'rm -f "$figures"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for n in "${names[@]}"; do
  echo "== $n"
  case $n in
    sha256)   "$b/sha256_bench" ;;
    download) "$b/download_bench" ;;
    package)  "$b/package_bench" ;;
    render)   "$b/render_frame_bench" ;;
    install)  cmake --build "$b" --target install_bench ;;
    window)   cmake --build "$b" --target window_bench ;;
    delta)    WL_LAUNCHER="$b/wendlorf-launcher" WL_PUBLISH="$b/wendlorf-publish" python3 bench/delta_bench.py ;;
    big)
      # shellcheck disable=SC2086 # the options, split into words
      WL_LAUNCHER="$b/wendlorf-launcher" WL_PUBLISH="$b/wendlorf-publish" \
        WL_LAUNCHER_EXE=build/win/wendlorf-launcher.exe WL_CABINET_STAND_IN=build/win/tests/cabinet.dll \
        python3 bench/big_bench.py ${WL_BENCH_BIG_ARGS:-} ;;
    links)
      [ "$(id -u)" = 0 ] || { echo "bench.sh links: needs root (network namespaces)" >&2; exit 2; }
      # No service of the installed packages starts (nginx would take port 80 here).
      norc=$(mktemp); printf '#!/bin/sh
exit 101
' > "$norc"; chmod +x "$norc"
      POLICYRCD=$norc bash scripts/install-deps.sh scripts/apt-packages-links.txt; rm -f "$norc"
      WL_LINKS_FETCH="$b/links_fetch" WL_LAUNCHER="$b/wendlorf-launcher" WL_PUBLISH="$b/wendlorf-publish" \
        WL_DEMO_GAME="$b/wendlorf-demo-game" python3 bench/links_bench.py ;;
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
