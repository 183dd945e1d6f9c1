#!/usr/bin/env python3
"""Writes two consecutive versions of a game-like program file (200 MiB unless told), for
the patch benchmarks: OLD and NEW.

    make-game-pair.py OLD NEW [--mib 200] [--seed 22]

The file is laid out as a game's executable with its data packed in: a code region
(instructions made of a vocabulary of short byte sequences, with addresses), a table of
strings, and assets of several kinds (textures of low entropy, sounds, already compressed
media that nothing makes smaller). The next version recompiles the code region (a
function inserted near its start moves every later address: a changed 4-byte word every
few hundred bytes, and a few changed functions), replaces three assets and inserts two
new ones for every 200 MiB (at least that many; new assets of about 10 % of the file at
any size) and appends a string. Deterministic for a seed.
"""

import argparse
import random
import struct


def code_region(rnd, size):
    """Instruction-like bytes: opcodes from a vocabulary, with little-endian addresses."""
    vocabulary = [rnd.randbytes(rnd.randrange(1, 7)) for _ in range(700)]
    out = bytearray()
    address = 0x401000
    while len(out) < size:
        out += rnd.choice(vocabulary)
        if rnd.random() < 0.18:
            address = (address + rnd.randrange(1, 4096)) & 0x7FFFFFFF
            out += struct.pack("<I", address)
    return out[:size]


def relocate(code, shift, rnd):
    """The same code compiled with `shift` bytes more before it: every address word (as
    code_region writes them, found by their high byte) moves, and a few functions change."""
    out = bytearray(code)
    i = 0
    step = 0
    while i < len(out) - 4:
        if out[i + 3] == 0 and 0x40 <= out[i + 2] <= 0x7F and step <= 0:
            word = struct.unpack_from("<I", out, i)[0]
            struct.pack_into("<I", out, i, (word + shift) & 0x7FFFFFFF)
            step = rnd.randrange(150, 600)
        i += 1
        step -= 1
    for _ in range(40):  # functions that changed
        at = rnd.randrange(0, len(out) - 5000)
        out[at:at + 2000] = code_region(rnd, 2000)
    return out


def texture(rnd, size):
    """Pixels of low entropy: noise of a few bits on a slowly changing base."""
    table = bytes((b & 0x0F) for b in range(256))
    raw = rnd.randbytes(size).translate(table)
    base = bytes((i >> 12) & 0xF0 for i in range(0, size, 4096))
    out = bytearray(raw)
    for k, b in enumerate(base):
        chunk = out[k * 4096:(k + 1) * 4096]
        out[k * 4096:(k + 1) * 4096] = bytes(x | b for x in chunk[:64]) + chunk[64:]
    return bytes(out)


def sound(rnd, size):
    """16-bit samples of a smooth wave with noise."""
    table = bytes(((b * 3) & 0x3F) for b in range(256))
    return rnd.randbytes(size).translate(table)


def asset(rnd, size):
    kind = rnd.random()
    if kind < 0.4:
        return texture(rnd, size)
    if kind < 0.6:
        return sound(rnd, size)
    return rnd.randbytes(size)  # compressed media


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("old")
    p.add_argument("new")
    p.add_argument("--mib", type=int, default=200)
    p.add_argument("--seed", type=int, default=22)
    a = p.parse_args()
    rnd = random.Random(a.seed)
    total = a.mib << 20
    code = code_region(rnd, total // 5)
    strings = b"".join(b"Haltestelle %05d\0Linie %d\0" % (i, i % 40) for i in range(20000))
    sizes = []
    left = total - len(code) - len(strings)
    while left > 0:
        n = min(left, rnd.randrange(1 << 20, 8 << 20))
        sizes.append(n)
        left -= n
    assets = [asset(rnd, n) for n in sizes]
    with open(a.old, "wb") as f:
        f.write(code)
        f.write(strings)
        for x in assets:
            f.write(x)

    inserted = code_region(rnd, 6000)
    new_code = code[:4096] + inserted + relocate(code[4096:], len(inserted), rnd)
    new_assets = list(assets)
    # As many changed assets for each 200 MiB, so that a larger game is not a smaller update.
    replaced, added = max(3, round(3 * a.mib / 200)), max(2, round(2 * a.mib / 200))
    for k in rnd.sample(range(len(assets)), replaced):
        new_assets[k] = asset(rnd, len(assets[k]))
    for _ in range(added):
        new_assets.insert(rnd.randrange(len(new_assets)), asset(rnd, rnd.randrange(1 << 20, 4 << 20)))
    with open(a.new, "wb") as f:
        f.write(new_code)
        f.write(strings + b"Neue Linie 7 durch die Altstadt\0")
        for x in new_assets:
            f.write(x)


if __name__ == "__main__":
    main()
