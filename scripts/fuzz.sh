#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers)
# in build/fuzz, replays the kept regression inputs, then fuzzes parseManifest and
# unpackPackage for a bounded time each, seeded with packages and a release made by the
# publisher tool and with the manifest example, and applyPatch, seeded with the tool's
# patches. Exits non-zero on any crash. WL_FUZZ_SECONDS sets the time per target (default
# 55 for the first two, so both stay under two minutes); WL_FUZZ_PATCH_SECONDS the patch
# target's (default 25).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz
seconds=${WL_FUZZ_SECONDS:-55}
patch_seconds=${WL_FUZZ_PATCH_SECONDS:-25}
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# The project's warning flags are GCC's; clang need not know them all.
quiet="-Wno-unknown-warning-option"

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWENDLORF_FUZZ=ON -DWENDLORF_TESTS=OFF -DWENDLORF_BENCH=OFF \
  -DCMAKE_C_FLAGS="$sanitize $quiet -fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="$sanitize $quiet -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build "$build" --target fuzz_manifest fuzz_package fuzz_patch wendlorf-publish

work=$build/run
rm -rf "$work"
mkdir -p "$work/input" "$work/seeds/manifest" "$work/seeds/package" "$work/seeds/patch" \
         "$work/corpus/manifest" "$work/corpus/package" "$work/corpus/patch" "$work/artifacts"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Seeds: real packages of a few kinds of executable, and the release of one of them.
python3 - "$work/input" <<'PY'
import os, random, sys
out = sys.argv[1]
rnd = random.Random(4)
words = [bytes(rnd.randrange(256) for _ in range(rnd.randrange(2, 9))) for _ in range(64)]
def code(n):
    b = bytearray()
    while len(b) < n:
        b += rnd.choice(words)
    return bytes(b[:n])
files = {
    "one.exe": b"M",
    "small.exe": b"MZ\x90\x00" + code(600),
    "noise.exe": rnd.randbytes(700),
    "blocks.exe": code(65536) + rnd.randbytes(1000) + code(3000),
}
for name, data in files.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
# Old game files as fuzz_patch makes them from their size (xorshift32 from 2463534242, the
# top byte of each state), and new ones made of them: changed, inserted, cut, appended.
def old_file(n):
    x, b = 2463534242, bytearray(n)
    for i in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        b[i] = x >> 24
    return bytes(b)
for k, n in enumerate((3000, 40000)):
    old = old_file(n)
    new = bytearray(old[: n // 3]) + rnd.randbytes(200) + old[n // 2 :] + code(300)
    for i in range(0, len(new), 997):
        new[i] ^= 0x21
    with open(os.path.join(out, "old%d.bin" % k), "wb") as f:
        f.write(old)
    with open(os.path.join(out, "new%d.exe" % k), "wb") as f:
        f.write(bytes(new))
PY
tool=$build/wendlorf-publish
for exe in "$work"/input/*.exe; do
  "$tool" pack --block-size 65536 "$exe" "$work/seeds/package/$(basename "$exe" .exe).wdpk" >/dev/null
done
"$tool" release "$work/seeds/package/small.wdpk" "$work/release" --version 19 --name "19.0 – Süd" \
  --date 03.01.2027 --note "Neue Linie 7" --note "Taste H = Glocke" --part-size 200 >/dev/null
cp "$work/release/manifest.txt" "$work/seeds/manifest/release.txt"
cp tests/fuzz/seeds/manifest_example.txt "$work/seeds/manifest/"
for k in 0 1; do
  "$tool" pack "$work/input/new$k.exe" "$work/input/new$k.wdpk" >/dev/null
  "$tool" release "$work/input/new$k.wdpk" "$work/patch$k" --version 20 --name 20.0 --date 03.01.2027 \
    --delta-from "$work/input/old$k.bin" >/dev/null
  # The patch's parts, in the order manifest.txt lists them, from the release's parts folder.
  sed -n 's/^deltateil=[^;]*;\([^;]*\);.*/\1/p' "$work/patch$k/manifest.txt" |
    while read -r part; do cat "$work/patch$k/$part"; done >"$work/seeds/patch/patch$k.wdpt"
  [ -s "$work/seeds/patch/patch$k.wdpt" ] || { echo "fuzz.sh: release wrote no patch for new$k" >&2; exit 1; }
done

status=0
for target in manifest package patch; do
  regressions=(tests/fuzz/regressions/$target/*)
  if [ -e "${regressions[0]}" ]; then
    echo "== fuzz_$target: replaying ${#regressions[@]} regression inputs"
    "$build/fuzz_$target" "${regressions[@]}" >"$work/replay-$target.log" 2>&1 || {
      cat "$work/replay-$target.log" >&2; status=1; }
  fi
done

dict_manifest=(-dict=tests/fuzz/manifest.dict)
for target in manifest package patch; do
  target_seconds=$seconds
  [ "$target" = patch ] && target_seconds=$patch_seconds
  echo "== fuzz_$target for ${target_seconds}s"
  dict=()
  [ "$target" = manifest ] && dict=("${dict_manifest[@]}")
  if ! "$build/fuzz_$target" -max_total_time="$target_seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len=80000 -print_final_stats=1 "${dict[@]}" \
       -artifact_prefix="$work/artifacts/$target-" \
       "$work/corpus/$target" "$work/seeds/$target" >"$work/fuzz-$target.log" 2>&1; then
    tail -n 60 "$work/fuzz-$target.log" >&2
    echo "fuzz_$target found a crash; the input is in $work/artifacts" >&2
    status=1
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$work/fuzz-$target.log" || true
  fi
done
exit $status
