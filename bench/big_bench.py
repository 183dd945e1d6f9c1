#!/usr/bin/env python3
"""Memory of the install for games of any size, on the game-like pairs of
scripts/make-game-pair.py (64 MiB and 1 GiB unless told), from the loopback server:

  install    peak RSS of wendlorf-launcher --silent-install of each size's new game
             (goal <= 192 MiB), and how much more the largest takes than the smallest
             (goal <= 16 MiB)
  update     the largest old game updated to its new version through the release's
             patch: peak RSS (<= 192 MiB), whether the release has the patch and the
             launcher took it, and the body bytes the server sent / the package (<= 0.15)
  publisher  peak RSS of release --delta-from on the largest pair / the new file (<= 6),
             and its time
  wine       the Windows launcher under Wine installing a stored package (pack --store)
             of the largest new game, or of --wine-mib: peak RSS of its process
             (<= 192 MiB), and in the detail the peak of all the prefix's processes

    big_bench.py [--sizes 64,1024] [--work DIR] [--skip-publisher-patch] [--skip-update]
                 [--skip-wine] [--wine-mib N]

--work DIR keeps the games, packages and releases in DIR and takes those an earlier run
left there (the pairs are the same for a size), so that a run can be repeated cheaply;
the publisher's figure comes only from a run that makes the patch. Without it all goes
into a temporary folder, removed at the end. --skip-publisher-patch makes no patch: the
update then goes through a release with the patch that DIR already has, or through the
whole package. Every program runs with a time bound; every request goes to 127.0.0.1.

Environment: WL_LAUNCHER, WL_PUBLISH; for the Wine figure WL_LAUNCHER_EXE (the Windows
build's launcher), WL_CABINET_STAND_IN (its tests' cabinet.dll, as Wine has no
Compression API) and optionally WL_WINE.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "tests", "e2e")
sys.path.insert(0, HERE)
sys.path.insert(0, E2E)
import bench_support  # noqa: E402
from window_support import patch_part_paths, part_paths, user_env, wait_until  # noqa: E402

SERVER = os.path.join(HERE, "..", "tests", "support", "http_server.py")
PAIR = os.path.join(HERE, "..", "scripts", "make-game-pair.py")
MIB = 1 << 20
GAME = "VantorSim.exe"

GOAL_RSS_MIB = 192
GOAL_GROWTH_MIB = 16
GOAL_BYTES = 0.15
GOAL_PUBLISHER = 6

# Bounds, generous for today's launcher and publisher on a shared machine.
PAIR_SECONDS = 1800
PACK_SECONDS = 3600
RELEASE_SECONDS = 1800
PATCH_SECONDS = 3 * 3600
INSTALL_SECONDS = 1800
SERVER_SECONDS = 4 * 3600

STARTED = time.monotonic()


def need(var):
    return bench_support.need(var, "scripts/bench.sh big")


def say(text):
    print("[%5.0f s] %s" % (time.monotonic() - STARTED, text), flush=True)


figure = bench_support.figure


def mib(n):
    return n / MIB


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def tail(path, lines=8):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return "(no log)\n"


class Bench:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.www = os.path.join(root, "www")
        self.scratch = os.path.join(root, "scratch")  # homes, installs, the Wine prefix: gone at the end
        self.failures = []
        self.launcher, self.publish = need("WL_LAUNCHER"), need("WL_PUBLISH")
        self.sizes = sorted(set(args.sizes))
        self.largest = self.sizes[-1]
        self.wine_mib = args.wine_mib or self.largest
        self.plain_seconds = None  # the largest game's release without the patch, when made now
        self.publisher_said = None  # what became of the patch, when made now
        shutil.rmtree(self.scratch, ignore_errors=True)
        os.makedirs(self.www, exist_ok=True)
        os.makedirs(self.scratch)

    def fail(self, what, log=None):
        self.failures.append(what)
        say("FAILED: " + what + ("\n" + tail(log) if log else ""))

    # What is published, made once and kept while DIR is kept. A game or package is
    # written under a temporary name and renamed when complete, and the publisher writes a
    # release's manifest.txt after its parts, so an interrupted run leaves nothing to reuse.

    def pair(self, size):
        folder = os.path.join(self.root, "game-%d" % size)
        old, new = os.path.join(folder, "old.exe"), os.path.join(folder, "new.exe")
        if not (os.path.exists(old) and os.path.exists(new)):
            os.makedirs(folder, exist_ok=True)
            say("making the game-like pair of %d MiB ..." % size)
            subprocess.run([sys.executable, PAIR, old + ".tmp", new + ".tmp", "--mib", str(size)], check=True,
                           timeout=PAIR_SECONDS)
            os.replace(old + ".tmp", old)
            os.replace(new + ".tmp", new)
        return old, new

    def package(self, game, *options):
        package = game[:-4] + ("-store" if "--store" in options else "") + ".pkg"
        if not os.path.exists(package):
            say("packing %s%s ..." % (os.path.relpath(game, self.root), " " + " ".join(options) if options else ""))
            t0 = time.perf_counter()
            subprocess.run([self.publish, "pack", "--force", *options, game, package + ".tmp"], check=True,
                           stdout=subprocess.DEVNULL, timeout=PACK_SECONDS)
            os.replace(package + ".tmp", package)
            say("packed in %.0f s: %.1f MiB" % (time.perf_counter() - t0, mib(os.path.getsize(package))))
        return package

    def release(self, package, name, *more, timeout=RELEASE_SECONDS):
        """The release folder www/name; (seconds, peak RSS, publisher's output) when made
        now, None when an earlier run made it."""
        folder = os.path.join(self.www, name)
        if os.path.exists(os.path.join(folder, "manifest.txt")):
            say("reusing the release %s" % name)
            return None
        shutil.rmtree(folder, ignore_errors=True)
        say("publishing the release %s ..." % name)
        out = os.path.join(self.scratch, name + ".out")
        with open(out, "w") as f:
            seconds, rss, code = bench_support.measured(
                [self.publish, "release", package, folder, "--version", "19", "--name", "19.0",
                 "--date", "03.01.2027", *more], stdout=f, timeout=timeout)
        with open(out, encoding="utf-8", errors="replace") as f:
            said = f.read().strip()
        if code != 0:
            self.fail("release %s: the publisher ended with %d after %.0f s" % (name, code, seconds))
            return None
        say("published %s in %.0f s, peak RSS %.0f MiB%s" % (name, seconds, mib(rss), "\n" + said if said else ""))
        return seconds, rss, said

    def has_release(self, name):
        return os.path.exists(os.path.join(self.www, name, "manifest.txt"))

    def publish_all(self):
        for size in self.sizes:
            _, new = self.pair(size)
            made = self.release(self.package(new), "full-%d" % size)
            if size == self.largest and made:
                self.plain_seconds = made[0]
        if not self.args.skip_publisher_patch:
            self.publisher_patch()
        if not self.args.skip_wine:
            _, new = self.pair(self.wine_mib)
            self.release(self.package(new, "--store"), "stored-%d" % self.wine_mib)

    def publisher_patch(self):
        size = self.largest
        old, new = self.pair(size)
        made = self.release(self.package(new), "patched-%d" % size, "--delta-from", old, timeout=PATCH_SECONDS)
        if not made:
            if self.has_release("patched-%d" % size):
                say("the publisher's figure comes only from a run that makes the patch")
            return
        seconds, rss, said = made
        plain = self.plain_seconds
        # "Patch von OLD: what became of it", the path left out.
        lines = [l.split(": ", 1)[-1] for l in said.split("\n") if l.startswith("Patch von")]
        self.publisher_said = lines[0].rstrip(".") if lines else "the publisher said nothing of it"
        figure("big-publish", "peak RSS of release --delta-from on the %d MiB pair / the new file" % size,
               rss / os.path.getsize(new), GOAL_PUBLISHER,
               "%.0f MiB for %.0f MiB; %.0f s%s; patch: %s"
               % (mib(rss), mib(os.path.getsize(new)), seconds,
                  " (the release without the patch %.0f s)" % plain if plain else "", self.publisher_said))

    # The loopback server: the tests' server, which counts the body bytes it sends for
    # the requests whose path starts with _tag-KEY.

    def serve(self):
        port_file = os.path.join(self.scratch, "ports")
        self.server = subprocess.Popen([sys.executable, SERVER, "--root", self.www, "--port-file", port_file,
                                        "--exit-with-parent", "--max-seconds", str(SERVER_SECONDS)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ports = wait_until(lambda: os.path.exists(port_file) and
                           [int(l[5:]) for l in open(port_file) if l.startswith("http=")], 30)
        if not ports:
            sys.exit("big_bench: the loopback server did not start")
        self.port = ports[0]
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def url(self, key, release):
        return "http://127.0.0.1:%d/_tag-%s/%s" % (self.port, key, release)

    def sent(self, key):
        with self.opener.open("http://127.0.0.1:%d/_sent-%s" % (self.port, key), timeout=10) as r:
            return int(r.read())

    def package_size(self, release):
        with open(os.path.join(self.www, release, "manifest.txt"), encoding="utf-8") as f:
            return sum(int(l.split(";")[1]) for l in f.read().split("\n") if l.startswith("teil="))

    def silent_install(self, key, release, folder, home):
        """One silent install of www/release into folder as a user whose home is home:
        (seconds, peak RSS, exit code, the log's path)."""
        env = user_env(home)
        env["XDG_STATE_HOME"] = os.path.join(home, ".local", "state")  # the diagnostic log's
        env.pop("DISPLAY", None)
        seconds, rss, code = bench_support.measured(
            [self.launcher, "--silent-install", "--noreg", "--url", self.url(key, release), "--dir", folder], env,
            timeout=INSTALL_SECONDS)
        return seconds, rss, code, os.path.join(home, ".local", "state", "Wendlorf-Simulator", "launcher.log")

    def installs(self):
        peaks = {}
        for size in self.sizes:
            release = "full-%d" % size
            if not self.has_release(release):
                continue
            home = os.path.join(self.scratch, "install-%d" % size)
            folder = os.path.join(home, "Spiel")
            say("silent install of the %d MiB game ..." % size)
            seconds, rss, code, log = self.silent_install("install-%d" % size, release, folder, home)
            _, new = self.pair(size)
            if code != 0 or not same_file(os.path.join(folder, GAME), new):
                self.fail("install of the %d MiB game: exit code %d after %.0f s" % (size, code, seconds), log)
            else:
                peaks[size] = rss
                figure("big-rss-%d" % size, "peak RSS of a silent install of the %d MiB game (MiB)" % size,
                       mib(rss), GOAL_RSS_MIB, "%.1f s, package %.1f MiB in %d parts"
                       % (seconds, mib(self.package_size(release)), len(part_paths(os.path.join(self.www, release)))))
            shutil.rmtree(home)
        if len(peaks) >= 2:
            low, high = min(peaks), max(peaks)
            figure("big-rss-growth", "peak RSS of the %d MiB game's install minus the %d MiB game's (MiB)"
                   % (high, low), mib(peaks[high] - peaks[low]), GOAL_GROWTH_MIB,
                   "%.1f MiB vs %.1f MiB" % (mib(peaks[high]), mib(peaks[low])))

    def update(self):
        size = self.largest
        release = "patched-%d" % size
        if not self.has_release(release):
            release = "full-%d" % size
            say("no release with the patch: the update goes through the whole package")
        old, new = self.pair(size)
        home = os.path.join(self.scratch, "update")
        folder = os.path.join(home, "Spiel")
        os.makedirs(folder)
        shutil.copyfile(old, os.path.join(folder, GAME))
        with open(os.path.join(folder, "version.txt"), "wb") as f:
            f.write(b"14\r\n14.0\r\n")
        say("silent update of the %d MiB game from its old version (%s) ..." % (size, release))
        seconds, rss, code, log = self.silent_install("update", release, folder, home)
        if code != 0 or not same_file(os.path.join(folder, GAME), new):
            self.fail("update of the %d MiB game: exit code %d after %.0f s" % (size, code, seconds), log)
            shutil.rmtree(home)
            return
        with open(log, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        taken = [l for l in lines if "patch applied" in l]
        refused = [l.split(" patch not used: ", 1)[-1] for l in lines if "patch not used" in l]
        patch = [os.path.join(self.www, release, p) for p in patch_part_paths(os.path.join(self.www, release))]
        package = self.package_size(release)
        sent = self.sent("update")
        shutil.rmtree(home)
        figure("big-update-rss", "peak RSS of the update of the %d MiB game through its patch (MiB)" % size,
               mib(rss), GOAL_RSS_MIB, "%.1f s" % seconds)
        published = ("published, %.1f MiB" % mib(sum(os.path.getsize(p) for p in patch)) if patch else
                     "not published" + (" (--skip-publisher-patch)" if self.args.skip_publisher_patch else
                                        ": " + self.publisher_said if self.publisher_said else ""))
        figure("big-patch-used", "that update: the release has the patch and the launcher took it (1 = yes)",
               1.0 if patch and taken else 0.0, 1.0,
               published + "; " + ("taken" if taken else "not taken" + (": " + refused[0] if refused else "")),
               higher=True)
        figure("big-downloaded", "that update: body bytes the server sent / the package", sent / package,
               GOAL_BYTES, "%.1f MiB vs %.1f MiB" % (mib(sent), mib(package)))

    def wine(self):
        """The Windows launcher in a Wine prefix of its own, as the Wine tests run it."""
        import wine_install_test as wine_e2e
        wine_e2e.STAND_IN, wine_e2e.WINE = self.stand_in, self.wine_program
        release = "stored-%d" % self.wine_mib
        if not self.has_release(release):
            return
        say("making a Wine prefix ...")
        prefix = wine_e2e.Prefix(os.path.join(self.scratch, "wine"))
        try:
            exe = prefix.install_launcher(self.launcher_exe, "wendlorf-launcher.exe")
            folder = prefix.unix("C:\\Spiel")
            tree = PrefixMemory(prefix.path)
            tree.sample()
            idle = tree.peak
            url = self.url("wine", release)
            say("silent install of the %d MiB stored package under Wine ..." % self.wine_mib)
            seconds, rss, code = bench_support.measured(
                [self.wine_program, exe, "--silent-install", "--noreg", "--url", url, "--dir", "C:\\Spiel"],
                prefix.env, timeout=INSTALL_SECONDS, poll=tree.sample)
            log = os.path.join(prefix.user, "AppData", "Local", "Wendlorf-Simulator", "launcher.log")
            _, new = self.pair(self.wine_mib)
            if code != 0 or not same_file(os.path.join(folder, GAME), new):
                self.fail("Wine install of the %d MiB game: exit code %d after %.0f s" % (self.wine_mib, code, seconds),
                          log)
                return
            figure("big-wine-rss", "peak RSS of the Windows launcher under Wine installing the %d MiB game, stored "
                   "(MiB)" % self.wine_mib, mib(rss), GOAL_RSS_MIB,
                   "%.1f s; all the prefix's processes at most %.0f MiB, %.0f MiB before"
                   % (seconds, mib(tree.peak), mib(idle)))
        finally:
            prefix.close()

    def check_inputs(self):
        if self.args.skip_wine:
            return
        self.launcher_exe = need("WL_LAUNCHER_EXE")
        self.stand_in = need("WL_CABINET_STAND_IN")
        self.wine_program = os.environ.get("WL_WINE") or shutil.which("wine")
        for what, path in (("WL_LAUNCHER_EXE", self.launcher_exe), ("WL_CABINET_STAND_IN", self.stand_in),
                           ("wine", self.wine_program)):
            if not path or not os.path.exists(path):
                sys.exit("big_bench: no %s (%s); --skip-wine leaves the Wine figure out" % (what, path))

    def check_space(self):
        """Room for all of it at once, about: the pairs, packages and releases, an install
        with its part cache, the stored package twice and its install."""
        need_mib = sum(5 * s for s in self.sizes) + 4 * self.largest
        if not self.args.skip_wine:
            need_mib += 2 * self.wine_mib + 2 * self.wine_mib
        have = 0
        for dirpath, _, files in os.walk(self.root):
            have += sum(os.path.getsize(os.path.join(dirpath, f)) for f in files
                        if not os.path.islink(os.path.join(dirpath, f)))
        free, wanted = shutil.disk_usage(self.root).free, need_mib * MIB - have
        say("%.1f GiB free on %s, about %.1f GiB needed" % (free / (1 << 30), self.root, wanted / (1 << 30)))
        if free < wanted + (1 << 30):
            sys.exit("big_bench: not enough free space in %s" % self.root)

    def run(self):
        self.check_inputs()
        self.check_space()
        self.publish_all()
        self.serve()
        try:
            self.installs()
            if not self.args.skip_update:
                self.update()
            if not self.args.skip_wine:
                self.wine()
        finally:
            self.server.terminate()
            self.server.wait(10)
            shutil.rmtree(self.scratch, ignore_errors=True)
        say("done" + ("; failed: " + "; ".join(self.failures) if self.failures else ""))
        return 1 if self.failures else 0


class PrefixMemory:
    """The most memory the processes of one Wine prefix held together, sampled: those
    whose environment names the prefix."""

    def __init__(self, prefix):
        self.needle = b"\0WINEPREFIX=" + os.fsencode(prefix) + b"\0"
        self.peak = 0

    def sample(self):
        total = 0
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if self.needle not in b"\0" + f.read():
                        continue
                with open("/proc/%s/status" % pid) as f:
                    total += sum(int(l.split()[1]) * 1024 for l in f if l.startswith("VmRSS:"))
            except (OSError, ValueError, IndexError):
                pass  # gone meanwhile, or not ours
        self.peak = max(self.peak, total)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sizes", type=lambda t: [int(x) for x in t.split(",")], default=[64, 1024],
                    help="sizes of the games in MiB, comma-separated (default 64,1024)")
    ap.add_argument("--work", help="keep what is published in this folder and reuse what is there")
    ap.add_argument("--skip-publisher-patch", action="store_true", help="make no patch")
    ap.add_argument("--skip-update", action="store_true", help="no update figures")
    ap.add_argument("--skip-wine", action="store_true", help="no Wine figure")
    ap.add_argument("--wine-mib", type=int, help="size of the Wine figure's game (default: the largest)")
    args = ap.parse_args()
    if args.work:
        os.makedirs(args.work, exist_ok=True)
        return Bench(args, os.path.abspath(args.work)).run()
    root = tempfile.mkdtemp(prefix="wl-big-bench-")
    try:
        return Bench(args, root).run()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
