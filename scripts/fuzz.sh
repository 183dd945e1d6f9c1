#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers)
# in build/fuzz, replays the kept regression inputs, then fuzzes parseManifest and
# unpackPackage for a bounded time each, seeded with packages and a release made by the
# publisher tool and with the manifest example. Exits non-zero on any crash.
# WL_FUZZ_SECONDS sets the time per target (default 55, so both stay under two minutes).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz
seconds=${WL_FUZZ_SECONDS:-55}
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# The project's warning flags are GCC's; clang need not know them all.
quiet="-Wno-unknown-warning-option"

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWENDLORF_FUZZ=ON -DWENDLORF_TESTS=OFF -DWENDLORF_BENCH=OFF \
  -DCMAKE_C_FLAGS="$sanitize $quiet -fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="$sanitize $quiet -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build "$build" --target fuzz_manifest fuzz_package wendlorf-publish

work=$build/run
rm -rf "$work"
mkdir -p "$work/input" "$work/seeds/manifest" "$work/seeds/package" \
         "$work/corpus/manifest" "$work/corpus/package" "$work/artifacts"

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
PY
tool=$build/wendlorf-publish
for exe in "$work"/input/*.exe; do
  "$tool" pack --block-size 65536 "$exe" "$work/seeds/package/$(basename "$exe" .exe).wdpk" >/dev/null
done
"$tool" release "$work/seeds/package/small.wdpk" "$work/release" --version 19 --name "19.0 – Süd" \
  --date 03.01.2027 --note "Neue Linie 7" --note "Taste H = Glocke" --part-size 200 >/dev/null
cp "$work/release/manifest.txt" "$work/seeds/manifest/release.txt"
cp tests/fuzz/seeds/manifest_example.txt "$work/seeds/manifest/"

status=0
for target in manifest package; do
  regressions=(tests/fuzz/regressions/$target/*)
  if [ -e "${regressions[0]}" ]; then
    echo "== fuzz_$target: replaying ${#regressions[@]} regression inputs"
    "$build/fuzz_$target" "${regressions[@]}" >"$work/replay-$target.log" 2>&1 || {
      cat "$work/replay-$target.log" >&2; status=1; }
  fi
done

dict_manifest=(-dict=tests/fuzz/manifest.dict)
for target in manifest package; do
  echo "== fuzz_$target for ${seconds}s"
  dict=()
  [ "$target" = manifest ] && dict=("${dict_manifest[@]}")
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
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
