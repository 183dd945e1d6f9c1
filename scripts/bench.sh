#!/usr/bin/env bash
# Runs every benchmark on the Linux build and prints its figures. Speed and memory goals
# live here, never in the tests. Usage: scripts/bench.sh [NAME...]
#   names: sha256 download package render install window   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh linux
b=build/linux
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(sha256 download package render install window)
for n in "${names[@]}"; do
  echo "== $n"
  case $n in
    sha256)   "$b/sha256_bench" ;;
    download) "$b/download_bench" ;;
    package)  "$b/package_bench" ;;
    render)   "$b/render_frame_bench" ;;
    install)  cmake --build "$b" --target install_bench ;;
    window)   cmake --build "$b" --target window_bench ;;
    *) echo "unknown benchmark: $n" >&2; exit 2 ;;
  esac
done
