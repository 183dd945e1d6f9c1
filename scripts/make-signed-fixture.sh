#!/usr/bin/env bash
# Rewrites tests/fixtures/signed/: two small releases (versions 21 and 20) signed with a
# fresh key, the same version-21 manifest signed with a second key, and both public
# keys. The Windows tests cannot make packages or signatures, so these files are kept
# in the repository; the private keys exist only while this script runs.
# Usage: scripts/make-signed-fixture.sh [build/linux/wendlorf-publish]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build/linux/wendlorf-publish}")
out=tests/fixtures/signed
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tool" keygen "$work/a.key" > "$work/a.hex" 2>/dev/null
"$tool" keygen "$work/b.key" > "$work/b.hex" 2>/dev/null

# Small stand-ins for the game, one per version.
python3 - "$work" <<'PY'
import random, sys
for version in (20, 21):
    rnd = random.Random(version)
    data = bytearray(b"MZ-WENDLORF-FIXTURE-%d\0" % version)
    while len(data) < 6000:
        data += bytes(rnd.randrange(256) for _ in range(40)) + bytes(range(40))
    open("%s/game-%d.exe" % (sys.argv[1], version), "wb").write(data[:6000])
PY

# Stored packages: the Windows tests unpack them under Wine too (tests/wine/cabinet.cpp).
release() {  # version key folder
  "$tool" pack --store "$work/game-$1.exe" "$work/game-$1.pkg" >/dev/null
  local size; size=$(stat -c %s "$work/game-$1.pkg")
  "$tool" release "$work/game-$1.pkg" "$3" --version "$1" --name "$1.0" --date 03.01.2027 \
    --note "Neue Linie $1" --part-size $((size / 2 + 1)) --sign "$2" >/dev/null
}
release 21 "$work/a.key" "$work/v21"
release 20 "$work/a.key" "$work/v20"
release 21 "$work/b.key" "$work/v21-b"
# Same package, same values: the same manifest bytes, whoever signs them.
cmp "$work/v21/manifest.txt" "$work/v21-b/manifest.txt"
"$tool" verify "$work/v21" "$(cat "$work/a.hex")" >/dev/null
"$tool" verify "$work/v20" "$(cat "$work/a.hex")" >/dev/null

rm -rf "$out"
mkdir -p "$out"
printf '* -text\n' > "$out/.gitattributes"  # the bytes are signed: no line-end conversion
cp -r "$work/v21" "$work/v20" "$out/"
cp "$work/v21-b/manifest.sig" "$out/v21-other-key.sig"
cp "$work/a.hex" "$out/key.hex"
cp "$work/b.hex" "$out/other-key.hex"
echo "$out: $(ls "$out" | tr '\n' ' ')"
