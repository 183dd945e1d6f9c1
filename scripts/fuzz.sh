#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers)
# in build/fuzz, replays the kept regression inputs, then fuzzes parseManifest,
# unpackPackage, the game icon reader and applyPatch for a bounded time each, seeded with
# packages, patches and a release made by the publisher tool, the manifest example and
# small program files with icons. Exits non-zero on any crash.
# WL_FUZZ_SECONDS sets the time per target (default 40) and WL_FUZZ_PATCH_SECONDS the
# patch target's (default 25), so that all four stay under two and a half minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz
seconds=${WL_FUZZ_SECONDS:-40}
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
cmake --build "$build" --target fuzz_manifest fuzz_package fuzz_game_icon fuzz_patch wendlorf-publish

work=$build/run
rm -rf "$work"
mkdir -p "$work/input" "$work/seeds/manifest" "$work/seeds/package" "$work/seeds/game_icon" "$work/seeds/patch" \
         "$work/corpus/manifest" "$work/corpus/package" "$work/corpus/game_icon" "$work/corpus/patch" "$work/artifacts"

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

# Program files with an icon group: PE32 and PE32+, a PNG image and DIBs of the depths
# the reader decodes, as a linker lays the resources out.
python3 - "$work/seeds/game_icon" <<'PY'
import os, struct, sys
out = sys.argv[1]

def dib(side, bits):
    palette = b"".join(struct.pack("<I", (i * 0x1F2F3F) & 0xFFFFFF) for i in range(1 << bits)) if bits <= 8 else b""
    stride = (side * bits + 31) // 32 * 4
    rows = bytes((x * 7 + y) % 256 for y in range(side) for x in range(stride))
    mask = bytes((y * 3) % 256 for y in range(side) for _ in range((side + 31) // 32 * 4))
    head = struct.pack("<IiiHHIIiiII", 40, side, 2 * side, 1, bits, 0, 0, 0, 0, 1 << bits if bits <= 8 else 0, 0)
    return head + palette + rows + mask

def png(side):
    import zlib
    raw = b"".join(b"\0" + bytes((x + y) % 256 for x in range(side * 4)) for y in range(side))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

def resources(items, rva):
    # items: (type, id, data); three levels, one language each.
    types = {}
    for t, i, d in items:
        types.setdefault(t, []).append((i, d))
    dirs, at = {}, 16 + 8 * len(types)
    for t in sorted(types):
        dirs[t] = at
        at += 16 + 8 * len(types[t])
    langs = {}
    for t in sorted(types):
        for i, _ in sorted(types[t]):
            langs[(t, i)] = at
            at += 24
    entries = {}
    for key in langs:
        entries[key] = at
        at += 16
    datas = {}
    for t in sorted(types):
        for i, d in sorted(types[t]):
            at = (at + 7) & ~7
            datas[(t, i)] = at
            at += len(d)
    s = bytearray(at)
    struct.pack_into("<HH", s, 12, 0, len(types))
    for n, t in enumerate(sorted(types)):
        struct.pack_into("<II", s, 16 + 8 * n, t, 0x80000000 | dirs[t])
        struct.pack_into("<HH", s, dirs[t] + 12, 0, len(types[t]))
        for k, (i, d) in enumerate(sorted(types[t])):
            struct.pack_into("<II", s, dirs[t] + 16 + 8 * k, i, 0x80000000 | langs[(t, i)])
            struct.pack_into("<HHII", s, langs[(t, i)] + 12, 0, 1, 0x409, entries[(t, i)])
            struct.pack_into("<II", s, entries[(t, i)], rva + datas[(t, i)], len(d))
            s[datas[(t, i)]:datas[(t, i)] + len(d)] = d
    return bytes(s)

def pe(items, plus):
    rva, offset = 0x2000, 0x400
    rsrc = resources(items, rva)
    raw = (len(rsrc) + 0x1FF) & ~0x1FF
    f = bytearray(offset + raw)
    f[0:2] = b"MZ"
    struct.pack_into("<I", f, 0x3C, 0x80)
    f[0x80:0x84] = b"PE\0\0"
    size = 240 if plus else 224
    struct.pack_into("<HHIIIHH", f, 0x84, 0x8664 if plus else 0x14C, 1, 0, 0, 0, size, 0)
    opt = 0x98
    struct.pack_into("<H", f, opt, 0x20B if plus else 0x10B)
    count = opt + (108 if plus else 92)
    struct.pack_into("<I", f, count, 16)
    struct.pack_into("<II", f, count + 4 + 16, rva, len(rsrc))
    sec = opt + size
    f[sec:sec + 8] = b".rsrc\0\0\0"
    struct.pack_into("<IIII", f, sec + 8, len(rsrc), rva, raw, offset)
    f[offset:offset + len(rsrc)] = rsrc
    return bytes(f)

images = [png(16), dib(16, 32), dib(16, 8), dib(8, 4), dib(8, 1), dib(8, 24)]
group = struct.pack("<HHH", 0, 1, len(images)) + b"".join(
    struct.pack("<BBBBHHIH", 16, 16, 0, 0, 1, 32, len(d), n + 1) for n, d in enumerate(images))
items = [(3, n + 1, d) for n, d in enumerate(images)] + [(14, 100, group), (16, 1, b"\0" * 64)]
for plus in (True, False):
    with open(os.path.join(out, "pe%s.exe" % ("64" if plus else "32")), "wb") as f:
        f.write(pe(items, plus))
for n, d in enumerate(images[1:]):
    with open(os.path.join(out, "dib%d.bin" % n), "wb") as f:
        f.write(d)
PY

status=0
for target in manifest package game_icon patch; do
  regressions=(tests/fuzz/regressions/$target/*)
  if [ -e "${regressions[0]}" ]; then
    echo "== fuzz_$target: replaying ${#regressions[@]} regression inputs"
    "$build/fuzz_$target" "${regressions[@]}" >"$work/replay-$target.log" 2>&1 || {
      cat "$work/replay-$target.log" >&2; status=1; }
  fi
done

dict_manifest=(-dict=tests/fuzz/manifest.dict)
for target in manifest package game_icon patch; do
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
