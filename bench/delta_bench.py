#!/usr/bin/env python3
"""Updates through a patch, on the game-like pair of scripts/make-game-pair.py (about
200 MiB: a code region recompiled, assets replaced and inserted), measured in one run:

  download   the patch's bytes / the package's (what an update through it fetches)
  update     wendlorf-launcher --silent-install over the old game, through the patch /
             the same update without a patch in the manifest (loopback server)
  memory     the patch update's peak RSS / old file + new file + 64 MiB
  making     release --delta-from minus the same release without (time), and the peak
             RSS of the release that makes the patch, / Debian's bsdiff on the same pair;
             that peak / the new game file (the old file and its suffix array alone are
             5 times that)
  size       the patch / bsdiff's patch

Medians of WL_BENCH_ROUNDS (default 3) updates each. Environment: WL_LAUNCHER,
WL_PUBLISH. Optional: WL_BENCH_PAIR_MIB (default 200).
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "tools", "demo_server.py")
PAIR = os.path.join(HERE, "..", "scripts", "make-game-pair.py")
MIB = 1 << 20

for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(var, None)


def need(var):
    return bench_support.need(var, "scripts/bench.sh delta")


LAUNCHER, PUBLISH = need("WL_LAUNCHER"), need("WL_PUBLISH")
ROUNDS = int(os.environ.get("WL_BENCH_ROUNDS", "3"))
PAIR_MIB = int(os.environ.get("WL_BENCH_PAIR_MIB", "200"))


figure = bench_support.figure


def measured(args, env=None):
    """Wall time and peak RSS (bytes) of one program run, which must succeed."""
    seconds, rss, code = bench_support.measured(args, env)
    if code != 0:
        sys.exit("delta_bench: %s ended with %d" % (args[0], code))
    return seconds, rss


def release(package, folder, *more):
    shutil.rmtree(folder, ignore_errors=True)
    return measured([PUBLISH, "release", package, folder, "--version", "19", "--name", "19.0",
                     "--date", "03.01.2027", *more])


def update(tmp, url, old, round_):
    """The old game installed, then the silent update; time and peak RSS."""
    home = os.path.join(tmp, "home-%d" % round_)
    folder = os.path.join(home, "Spiel")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(folder)
    shutil.copyfile(old, os.path.join(folder, "VantorSim.exe"))
    with open(os.path.join(folder, "version.txt"), "wb") as f:
        f.write(b"14\r\n14.0\r\n")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
               XDG_CACHE_HOME=home + "/.cache", XDG_STATE_HOME=home + "/.local/state")
    env.pop("DISPLAY", None)
    result = measured([LAUNCHER, "--silent-install", "--noreg", "--url", url, "--dir", folder], env)
    return result, os.path.join(folder, "VantorSim.exe"), home


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def main():
    if not shutil.which("bsdiff"):
        sys.exit("delta_bench: Debian's bsdiff is not installed (scripts/bench.sh installs it)")
    tmp = tempfile.mkdtemp(prefix="wl-delta-bench-")
    server = None
    try:
        old, new = os.path.join(tmp, "old.exe"), os.path.join(tmp, "new.exe")
        print("making a game-like pair of %d MiB ..." % PAIR_MIB, flush=True)
        subprocess.run([sys.executable, PAIR, old, new, "--mib", str(PAIR_MIB)], check=True)
        package = new + ".pkg"
        subprocess.run([PUBLISH, "pack", new, package], check=True, stdout=subprocess.DEVNULL)
        old_size, new_size, package_size = (os.path.getsize(p) for p in (old, new, package))
        www = os.path.join(tmp, "www")

        # Making the patch, against bsdiff: the release with it minus the same without.
        t_plain, _ = release(package, os.path.join(www, "full"))
        t_delta, rss_delta = release(package, os.path.join(www, "patched"), "--delta-from", old)
        t_make = t_delta - t_plain
        t_bsdiff, rss_bsdiff = measured(["bsdiff", old, new, os.path.join(tmp, "bs.patch")])
        patched = os.path.join(www, "patched")
        with open(os.path.join(patched, "manifest.txt"), encoding="utf-8") as f:
            # deltateil=base;path;size;sha256, the parts in the release's parts folder
            patch_size = sum(os.path.getsize(os.path.join(patched, l.split(";")[1]))
                             for l in f.read().split("\n") if l.startswith("deltateil="))
        bsdiff_size = os.path.getsize(os.path.join(tmp, "bs.patch"))
        print("old %.1f MiB, new %.1f MiB, package %.1f MiB, patch %.2f MiB (bsdiff %.2f MiB)"
              % (old_size / MIB, new_size / MIB, package_size / MIB, patch_size / MIB, bsdiff_size / MIB))
        print("patch made in %.1f s (release %.1f s with it, %.1f s without), peak RSS %.0f MiB; "
              "bsdiff %.1f s, peak RSS %.0f MiB" % (t_make, t_delta, t_plain, rss_delta / MIB, t_bsdiff,
                                                     rss_bsdiff / MIB), flush=True)

        port_file = os.path.join(tmp, "port")
        server = subprocess.Popen([sys.executable, SERVER, www, "--port-file", port_file, "--max-seconds", "3600"],
                                  stdout=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(port_file):
                break
            time.sleep(0.1)
        base = "http://127.0.0.1:%s" % open(port_file).read().strip()

        through, full, peak = [], [], 0
        for round_ in range(ROUNDS):
            (t_full, _), exe, home = update(tmp, base + "/full", old, round_)
            if not same_file(exe, new):
                sys.exit("delta_bench: the full update did not install the new game")
            shutil.rmtree(home)
            (t_patch, rss), exe, home = update(tmp, base + "/patched", old, round_)
            if not same_file(exe, new):
                sys.exit("delta_bench: the update through the patch did not install the new game")
            log = open(os.path.join(home, ".local/state/Wendlorf-Simulator/launcher.log")).read()
            if "patch applied" not in log:
                sys.exit("delta_bench: the update did not go through the patch:\n" + log)
            shutil.rmtree(home)
            print("round %d: through the patch %.2f s (peak RSS %.0f MiB), whole package %.2f s"
                  % (round_ + 1, t_patch, rss / MIB, t_full), flush=True)
            through.append(t_patch)
            full.append(t_full)
            peak = max(peak, rss)

        limit = old_size + new_size + 64 * MIB
        t_through, t_full = statistics.median(through), statistics.median(full)
        print()
        figure("delta-bytes", "update through a patch: bytes downloaded / the whole package",
               patch_size / package_size, 0.10, "%.2f MiB vs %.2f MiB" % (patch_size / MIB, package_size / MIB))
        figure("delta-update", "update through the patch on loopback / the whole package (time)",
               t_through / t_full, 0.5, "%.2f s vs %.2f s, medians of %d" % (t_through, t_full, ROUNDS))
        figure("delta-rss", "peak RSS of the patch update / old + new + 64 MiB", peak / limit, 1.0,
               "%.0f MiB vs %.0f MiB" % (peak / MIB, limit / MIB))
        figure("delta-make", "making the patch / Debian's bsdiff (time)", t_make / t_bsdiff, 1.5,
               "%.1f s vs %.1f s" % (t_make, t_bsdiff))
        figure("delta-make-rss", "peak RSS of release --delta-from / bsdiff's", rss_delta / rss_bsdiff, 1.5,
               "%.0f MiB vs %.0f MiB" % (rss_delta / MIB, rss_bsdiff / MIB))
        figure("delta-make-rss-game", "peak RSS of release --delta-from / the new game file", rss_delta / new_size,
               6.0, "%.0f MiB vs %.0f MiB" % (rss_delta / MIB, new_size / MIB))
        figure("delta-size", "patch size / bsdiff's", patch_size / bsdiff_size, 1.2,
               "%.2f MiB vs %.2f MiB" % (patch_size / MIB, bsdiff_size / MIB))
    finally:
        if server:
            server.terminate()
            server.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
