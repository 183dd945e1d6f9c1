#!/usr/bin/env python3
"""Silent install of a large game from the loopback server, against the floor of the
same work measured in the same run:

  launcher  wendlorf-launcher --silent-install --url http://127.0.0.1:PORT --dir NEW
  floor     curl fetching the parts + `openssl dgst -sha256` of them + the unpack floor
            (wimlib's raw LZMS decoding of the blocks on one thread and one SHA-256
            pass, bench/unpack_floor.cpp) + writing the game file with fsync
            (dd conv=fsync)

Reports the medians of a few interleaved rounds: the time ratio (goal <= 0.35) and the
launcher's peak resident memory against package + unpacked size + 64 MiB.

Environment: WL_LAUNCHER, WL_PUBLISH, WL_DEMO_GAME, WL_UNPACK_FLOOR. Optional:
WL_BENCH_GAME_MIB (default 208), WL_BENCH_ROUNDS (default 5).
"""

import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO_SERVER = os.path.join(HERE, "..", "tools", "demo_server.py")
MIB = 1 << 20


def need(var):
    return bench_support.need(var, "the install_bench target")


LAUNCHER, PUBLISH = need("WL_LAUNCHER"), need("WL_PUBLISH")
DEMO_GAME, UNPACK_FLOOR = need("WL_DEMO_GAME"), need("WL_UNPACK_FLOOR")
GAME_MIB = int(os.environ.get("WL_BENCH_GAME_MIB", "208"))
ROUNDS = int(os.environ.get("WL_BENCH_ROUNDS", "5"))
PARTS = 8

for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(var, None)


def make_game(path):
    """The demo game grown to GAME_MIB: mostly noise (packed assets) with stretches of
    repeating code-like bytes, so that the package stays near the game's size."""
    rng = random.Random(7)
    code = bytes(rng.randrange(32, 128) for _ in range(64 * 1024))
    with open(DEMO_GAME, "rb") as f, open(path, "wb") as out:
        out.write(f.read())
        for i in range(GAME_MIB):
            out.write(code * 16 if i % 10 == 0 else os.urandom(MIB))


figure = bench_support.figure


def timed(args, **kw):
    t0 = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.perf_counter() - t0


def run_launcher(url, folder, home):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    env.pop("DISPLAY", None)
    seconds, rss, code = bench_support.measured(
        [LAUNCHER, "--silent-install", "--noreg", "--url", url, "--dir", folder], env, stdout=None)
    if code != 0:
        sys.exit("install_bench: the launcher ended with %d" % code)
    return seconds, rss


def floor(url, parts, work, game_size):
    fetched = [os.path.join(work, os.path.basename(p)) for p in parts]
    curl = ["curl", "-s", "-f", "--noproxy", "*"]
    for p, dest in zip(parts, fetched):
        curl += ["-o", dest, "%s/%s" % (url, p)]
    t_curl = timed(curl)
    t_sum = timed(["openssl", "dgst", "-sha256", *fetched])
    r = subprocess.run([UNPACK_FLOOR, *fetched], check=True, capture_output=True, text=True)
    t_unpack = float(r.stdout.split()[0])
    # The write floor writes a file of the game's size from the page cache.
    source = os.path.join(work, "source.bin")
    if not os.path.exists(source):
        shutil.copyfile(os.path.join(work, "..", "game.exe"), source)
    dest = os.path.join(work, "written.bin")
    t_write = timed(["dd", "if=" + source, "of=" + dest, "bs=256K", "conv=fsync", "status=none"])
    for f in fetched + [dest]:
        os.remove(f)
    return t_curl + t_sum + t_unpack + t_write, (t_curl, t_sum, t_unpack, t_write)


def main():
    tmp = tempfile.mkdtemp(prefix="wl-install-bench-")
    server = None
    try:
        game = os.path.join(tmp, "game.exe")
        package = os.path.join(tmp, "game.pkg")
        release = os.path.join(tmp, "www")
        print("making a %d MiB game and its package ..." % GAME_MIB, flush=True)
        make_game(game)
        subprocess.run([PUBLISH, "pack", game, package], check=True, stdout=subprocess.DEVNULL)
        package_size = os.path.getsize(package)
        subprocess.run([PUBLISH, "release", package, release, "--version", "19", "--name", "19.0",
                        "--part-size", str(package_size // PARTS + 1)], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(release, "manifest.txt"), encoding="utf-8") as f:
            parts = [l[5:].split(";")[0] for l in f.read().split("\n") if l.startswith("teil=")]
        game_size = os.path.getsize(game)
        print("game %.1f MiB, package %.1f MiB in %d parts" % (game_size / MIB, package_size / MIB, len(parts)))

        port_file = os.path.join(tmp, "port")
        server = subprocess.Popen([sys.executable, DEMO_SERVER, release, "--port-file", port_file,
                                   "--max-seconds", "1800"], stdout=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(port_file):
                break
            time.sleep(0.1)
        url = "http://127.0.0.1:%s" % open(port_file).read().strip()

        work = os.path.join(tmp, "floor")
        os.makedirs(work)
        launcher_times, floor_times, peak = [], [], 0
        for round_ in range(ROUNDS):
            t_floor, pieces = floor(url, parts, work, game_size)
            folder = os.path.join(tmp, "install-%d" % round_)
            home = os.path.join(tmp, "home-%d" % round_)
            t_launcher, rss = run_launcher(url, folder, home)
            shutil.rmtree(folder)
            print("round %d: launcher %.3f s, floor %.3f s (curl %.3f, openssl dgst %.3f, unpack %.3f, "
                  "write %.3f), peak RSS %.1f MiB" % ((round_ + 1, t_launcher, t_floor) + pieces + (rss / MIB,)),
                  flush=True)
            launcher_times.append(t_launcher)
            floor_times.append(t_floor)
            peak = max(peak, rss)

        limit = package_size + game_size + 64 * MIB
        t_launcher, t_floor = statistics.median(launcher_times), statistics.median(floor_times)
        print()
        figure("install", "silent install of a %d MiB game / curl + openssl dgst + one-thread unpack + "
               "write (time)" % GAME_MIB, t_launcher / t_floor, 0.35,
               "%.3f s vs %.3f s, medians of %d" % (t_launcher, t_floor, ROUNDS))
        figure("install-rss", "peak RSS of that install / package + unpacked + 64 MiB", peak / limit, 1.0,
               "%.1f MiB vs %.1f MiB" % (peak / MIB, limit / MIB))
    finally:
        if server:
            server.terminate()
            server.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
