#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (scripts/apt-packages.txt),
# with --bench also those only the benchmarks use (scripts/apt-packages-bench.txt), or
# those of another list given as the argument. Idempotent: when every package is
# already there it does not touch apt at all.
set -euo pipefail
cd "$(dirname "$0")/.."


lists=(scripts/apt-packages.txt)
case "${1:-}" in
  "") ;;
  --bench) lists+=(scripts/apt-packages-bench.txt) ;;
  *) lists=("$1") ;;
esac
mapfile -t packages < <(cat "${lists[@]}" | grep -v '^\s*\(#\|$\)')
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
