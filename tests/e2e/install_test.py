#!/usr/bin/env python3
"""End-to-end tests of --silent-install: the built launcher, run as a user would, with
its home and XDG folders in a temporary folder, against releases made with the
publisher tool and served by the loopback test server.

Environment: WL_LAUNCHER (the Linux launcher), WL_PUBLISH (wendlorf-publish),
WL_DEMO_GAME (the demo game, the "game" that gets installed), WL_SYNC_FAULTS_LIB (the
preloadable library of tests/support/sync_faults.c).
"""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from retry_policy import PART_RETRY  # noqa: E402
from window_support import closed_port, part_paths  # noqa: E402

SERVER = os.path.join(HERE, "..", "support", "http_server.py")
LAUNCHER = os.environ.get("WL_LAUNCHER", "")
PUBLISH = os.environ.get("WL_PUBLISH", "")
DEMO_GAME = os.environ.get("WL_DEMO_GAME", "")
SYNC_FAULTS_LIB = os.environ.get("WL_SYNC_FAULTS_LIB", "")

REGISTRY_GROUP = "[HKEY_CURRENT_USER\\Software\\Wendlorf-Simulator]"
SHORTCUT = "Wendlorf-Simulator.desktop"

# Loopback transfers must not be sent to a proxy from the caller's environment.
for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(var, None)


def game_bytes(version, extra=0):
    """The demo game, marked with its version (trailing bytes do not stop an ELF file
    from running), optionally grown by extra mostly-compressible bytes."""
    with open(DEMO_GAME, "rb") as f:
        data = f.read()
    data += b"\0WENDLORF-DEMO-VERSION-%d\0" % version
    if extra:
        block = bytes((i * 7) % 256 for i in range(4096)) + os.urandom(1024)
        data += (block * (extra // len(block) + 1))[:extra]
    return data


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=kw.pop("timeout", 300), **kw)


def publish(*args):
    r = run([PUBLISH, *args])
    if r.returncode != 0:
        raise RuntimeError("wendlorf-publish %s: %s" % (" ".join(args), r.stderr.decode()))


class Fixture:
    """Packages, releases and one server for the whole test class."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="wl-install-e2e-")
        self.root = os.path.join(self.tmp, "www")
        os.makedirs(self.root)
        self.games = {}
        self.packages = {}

    def package(self, version, extra=0, store=False):
        key = (version, extra)
        if key not in self.packages:
            game = os.path.join(self.tmp, "game-%d-%d.exe" % key)
            with open(game, "wb") as f:
                f.write(game_bytes(version, extra))
            self.games[key] = game
            pkg = os.path.join(self.tmp, "game-%d-%d.pkg" % key)
            publish("pack", game, pkg, *(["--store"] if store else []))
            self.packages[key] = pkg
        return self.packages[key]

    def release(self, folder, version, extra=0, parts=1, store=False):
        pkg = self.package(version, extra, store)
        args = ["release", pkg, os.path.join(self.root, folder),
                "--version", str(version), "--name", "%d.0" % version, "--date", "03.01.2027",
                "--note", "Neue Linie %d" % version]
        if parts > 1:
            args += ["--part-size", str(os.path.getsize(pkg) // parts + 1)]
        publish(*args)

    def game(self, version, extra=0):
        with open(self.games[(version, extra)], "rb") as f:
            return f.read()

    def start_server(self, faults):
        port_file = os.path.join(self.tmp, "ports")
        args = [sys.executable, SERVER, "--root", self.root, "--port-file", port_file, "--tls",
                "--exit-with-parent", "--max-seconds", "900"]
        for f in faults:
            args += ["--fault", f]
        self.server = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(600):
            if os.path.exists(port_file):
                with open(port_file) as f:
                    lines = dict(l.strip().split("=", 1) for l in f if "=" in l)
                if "http" in lines and "https" in lines:
                    self.port = int(lines["http"])
                    self.tls_port = int(lines["https"])
                    # Self-signed, for 127.0.0.1 and updates.wendlorf.test.
                    self.certificate = lines["cert"]
                    return
            time.sleep(0.05)
        raise RuntimeError("the test server did not start")

    def url(self, folder):
        return "http://127.0.0.1:%d/%s" % (self.port, folder)

    def tls_url(self, folder, host="127.0.0.1"):
        return "https://%s:%d/%s" % (host, self.tls_port, folder)

    def ask(self, what):
        import urllib.request
        with urllib.request.urlopen("http://127.0.0.1:%d/%s" % (self.port, what), timeout=10) as r:
            return int(r.read())

    def close(self):
        if getattr(self, "server", None):
            self.server.terminate()
            self.server.wait(10)
        shutil.rmtree(self.tmp, ignore_errors=True)


class User:
    """A user account in a temporary folder: home, XDG folders, and the launcher."""

    def __init__(self, test):
        self.test = test
        self.home = tempfile.mkdtemp(prefix="wl-user-")
        self.config = os.path.join(self.home, ".config")
        self.data = os.path.join(self.home, ".local", "share")
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data)
        self.env.pop("XDG_CACHE_HOME", None)  # the part cache below this home
        self.env.pop("DISPLAY", None)  # the silent install needs no display
        self.env.pop("WAYLAND_DISPLAY", None)
        test.addCleanup(shutil.rmtree, self.home, True)

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def bpath(self, *parts):
        return os.path.join(self.home.encode(), *parts)

    @property
    def registry(self):
        return os.path.join(self.config, "Wendlorf-Simulator", "registry.ini")

    @property
    def menu_shortcut(self):
        return os.path.join(self.data, "applications", SHORTCUT)

    @property
    def desktop_shortcut(self):
        return os.path.join(self.home, "Desktop", SHORTCUT)

    @property
    def cache(self):
        base = self.env.get("XDG_CACHE_HOME") or os.path.join(self.home, ".cache")
        return os.path.join(base, "Wendlorf-Simulator")

    def cache_files(self):
        return sorted(os.listdir(self.cache)) if os.path.isdir(self.cache) else []

    @property
    def default_folder(self):
        return os.path.join(self.data, "Programs", "Wendlorf-Simulator")

    def silent(self, *args, launcher=None, wrapper=(), **kw):
        r = run([*wrapper, launcher or LAUNCHER, "--silent-install", *args], env=kw.pop("env", self.env),
                timeout=kw.pop("timeout", 240), **kw)
        # The launcher writes no log and no console output.
        self.test.assertEqual(r.stdout, b"")
        self.test.assertEqual(r.stderr, b"")
        return r.returncode

    def registry_text(self):
        with open(self.registry, encoding="utf-8") as f:
            return f.read()


def read(path):
    with open(path, "rb") as f:
        return f.read()


FS_IOC_GETFLAGS = 0x80086601
FS_IOC_SETFLAGS = 0x40086602
FS_IMMUTABLE_FL = 0x10


def set_immutable(folder, on):
    import fcntl
    import struct
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        flags = struct.unpack("i", fcntl.ioctl(fd, FS_IOC_GETFLAGS, b"\0" * 8)[:4])[0]
        flags = flags | FS_IMMUTABLE_FL if on else flags & ~FS_IMMUTABLE_FL
        fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack("i", flags) + b"\0" * 4)
    finally:
        os.close(fd)


def make_read_only(test, folder):
    """Nothing can be created in or removed from folder until the test ends; as root,
    whom permission bits do not stop, the folder is made immutable. False when neither
    works here."""
    os.chmod(folder, 0o555)
    test.addCleanup(os.chmod, folder, 0o755)
    probe = os.path.join(folder, ".probe")

    def writable():
        try:
            os.close(os.open(probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
        except OSError:
            return False
        os.remove(probe)
        return True

    if writable():
        try:
            set_immutable(folder, True)
            test.addCleanup(set_immutable, folder, False)
        except OSError:
            return False
    return not writable()


def start_game(exe, marker, sleep=None):
    env = dict(os.environ, WENDLORF_DEMO_MARKER=marker)
    if sleep:
        env["WENDLORF_DEMO_SLEEP"] = str(sleep)
    return subprocess.Popen([exe], env=env, cwd=os.path.dirname(exe),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@unittest.skipUnless(LAUNCHER and PUBLISH and DEMO_GAME, "WL_LAUNCHER, WL_PUBLISH and WL_DEMO_GAME are needed")
class SilentInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        fx = cls.fx = Fixture()
        fx.release("r14", 14)
        fx.release("r18", 18)
        fx.release("r19", 19, extra=600000, parts=3)
        fx.release("big19", 19, extra=96 << 20)
        # Larger than the memory an install may take; stored, so that it is quick to make.
        fx.release("huge19", 19, extra=320 << 20, parts=12, store=True)
        # Two parts that take seconds to come, for a launcher killed in their middle.
        fx.release("slow19", 19, extra=8 << 20, parts=2, store=True)
        # Two launchers at once on one folder, each with its own version.
        fx.release("mid19", 19, extra=12 << 20)
        fx.release("mid20", 20, extra=12 << 20)
        # Download faults, each in a copy of the 19 release.
        for name in ("f404", "f500", "fcut", "fsize", "fdigest", "fpkg", "run19"):
            shutil.copytree(os.path.join(fx.root, "r19"), os.path.join(fx.root, name))
        part = part_paths(os.path.join(fx.root, "r19"))
        os.remove(os.path.join(fx.root, "f404", part[1]))
        with open(os.path.join(fx.root, "fsize", part[2]), "ab") as f:
            f.write(b"x")
        path = os.path.join(fx.root, "fdigest", part[0])
        data = bytearray(read(path))
        data[100] ^= 0x55
        with open(path, "wb") as f:
            f.write(data)
        # A manifest whose parts are right but whose game digest names another game.
        mpath = os.path.join(fx.root, "fpkg", "manifest.txt")
        with open(mpath, encoding="utf-8") as f:
            lines = f.read().split("\n")
        lines = ["sha256=" + "e" * 64 if l.startswith("sha256=") else l for l in lines]
        with open(mpath, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        # Releases of 6 and 10 parts with every part counted; the fourth of the first
        # fails and the seventh of the second breaks off as often as a part is tried.
        fx.release("r6", 19, extra=600000, parts=6)
        fx.release("r10", 19, extra=3 << 20, parts=10)
        # Cut before its first byte every time: a try that goes on where the last one ended
        # gets no further.
        faults = ["f500/%s=_status-500" % part[1], "fcut/%s=_cut-0" % part[0]]
        faults += ["slow19/%s=_tag-slow19/_rate-3000000" % p for p in part_paths(os.path.join(fx.root, "slow19"))]
        # Every part of this copy counted: a running game is noticed before any.
        faults += ["run19/%s=_tag-run19" % p for p in part]
        for i, path in enumerate(part_paths(os.path.join(fx.root, "r6")), 1):
            first = "_fail-r6p4-%d" % PART_RETRY.attempts if i == 4 else "_tag-r6p%d" % i
            faults.append("r6/%s=%s" % (path, first))
        r10 = part_paths(os.path.join(fx.root, "r10"))
        cls.r10_parts = [os.path.getsize(os.path.join(fx.root, "r10", p)) for p in r10]
        # Each try goes on where the last one broke off: all of them together stay short.
        cls.r10_cut = cls.r10_parts[6] // (PART_RETRY.attempts + 1)
        for i, path in enumerate(r10, 1):
            more = "/_flakycut-r10p7-%d-%d" % (PART_RETRY.attempts, cls.r10_cut) if i == 7 else ""
            faults.append("r10/%s=_tag-r10%s" % (path, more))
        fx.start_server(faults)

        # Launchers that carry the package of version 18: intact and damaged.
        cls.embedded = os.path.join(fx.tmp, "launcher-18")
        publish("embed", LAUNCHER, fx.package(18), cls.embedded)
        cls.damaged = os.path.join(fx.tmp, "launcher-18-damaged")
        data = bytearray(read(cls.embedded))
        size = int.from_bytes(data[-16:-8], "little")
        start = len(data) - 16 - size
        data[start + 48 + (size - 48) // 2] ^= 0xFF
        with open(cls.damaged, "wb") as f:
            f.write(data)
        for p in (cls.embedded, cls.damaged):
            os.chmod(p, 0o755)
        cls.offline = "http://127.0.0.1:%d" % closed_port()

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def folder_files(self, folder):
        return sorted(os.listdir(folder))

    def assert_installed(self, folder, version, game):
        self.assertEqual(read(os.path.join(folder, "VantorSim.exe")), game)
        self.assertEqual(read(os.path.join(folder, "version.txt")), b"%d\r\n%d.0\r\n" % (version, version))
        self.assertEqual(os.stat(os.path.join(folder, "VantorSim.exe")).st_mode & 0o777, 0o755)
        self.assertFalse(os.path.exists(os.path.join(folder, "VantorSim.exe.neu")))

    def test_first_install(self):
        user = User(self)
        folder = user.path("Spiele", "Wendlorf-Simulator")
        self.assertEqual(user.silent("--url", self.fx.url("r19"), "--dir", folder), 0)

        self.assertEqual(self.folder_files(folder), ["VantorSim.exe", "version.txt"])
        self.assert_installed(folder, 19, self.fx.game(19, 600000))
        self.assertEqual(user.registry_text(),
                         "%s\nInstallDir=%s\nVersion=19\n" % (REGISTRY_GROUP, folder))
        # The start-menu shortcut only: the silent install never makes the desktop one.
        self.assertTrue(os.path.isfile(user.menu_shortcut))
        self.assertFalse(os.path.exists(user.desktop_shortcut))
        r = run(["desktop-file-validate", user.menu_shortcut])
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, b""))
        # The shortcut starts the installed game in its folder, as a desktop would.
        marker = user.path("gestartet")
        env = dict(user.env, WENDLORF_DEMO_MARKER=marker)
        r = run(["gio", "launch", user.menu_shortcut], env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        for _ in range(200):
            if os.path.exists(marker) and b"arg0=" in read(marker):
                break
            time.sleep(0.01)
        self.assertEqual(read(marker).decode(),
                         "started\ncwd=%s\narg0=%s\n" % (folder, os.path.join(folder, "VantorSim.exe")))

    def test_default_folder_then_update_14_to_19_through_the_registry(self):
        user = User(self)
        self.assertEqual(user.silent("--url", self.fx.url("r14")), 0)
        folder = user.default_folder
        self.assert_installed(folder, 14, self.fx.game(14))
        self.assertIn("InstallDir=%s\nVersion=14\n" % folder, user.registry_text())
        os.makedirs(os.path.join(folder, "saves"))
        with open(os.path.join(folder, "saves", "stand.dat"), "wb") as f:
            f.write(b"save")

        # No --dir: the folder comes from the registry value the first run wrote.
        self.assertEqual(user.silent("--url", self.fx.url("r19")), 0)
        self.assert_installed(folder, 19, self.fx.game(19, 600000))
        self.assertEqual(user.registry_text(), "%s\nInstallDir=%s\nVersion=19\n" % (REGISTRY_GROUP, folder))
        self.assertEqual(read(os.path.join(folder, "saves", "stand.dat")), b"save")
        self.assertEqual(os.listdir(os.path.join(user.data, "applications")), [SHORTCUT])

    def test_a_game_larger_than_the_memory_an_install_takes(self):
        # The game and its package are far larger than the bound: an install that held
        # either in memory would break it, one that streams them stays far below.
        user = User(self)
        folder = user.path("Spiele")
        # The child's own high-water mark (VmHWM), read while it runs: the rusage of a
        # child started from this process also counts what this process held at the fork.
        p = subprocess.Popen([LAUNCHER, "--silent-install", "--noreg", "--url", self.fx.url("huge19"), "--dir", folder],
                             env=user.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        peak = 0
        while p.poll() is None:
            try:
                with open("/proc/%d/status" % p.pid) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            peak = max(peak, int(line.split()[1]) * 1024)
            except OSError:
                pass
            time.sleep(0.005)
        self.assertEqual(p.wait(), 0)
        game = self.fx.game(19, 320 << 20)
        self.assertEqual(os.path.getsize(os.path.join(folder, "VantorSim.exe")), len(game))
        self.assertEqual(read(os.path.join(folder, "VantorSim.exe")), game)
        self.assertGreater(peak, 0, "the launcher's memory was read while it ran")
        self.assertLess(peak, 160 << 20, "a %d MiB game took %d MiB at its peak" % (len(game) >> 20, peak >> 20))

    def test_noreg_writes_no_registry_and_no_shortcut(self):
        user = User(self)
        folder = user.path("Spiele")
        self.assertEqual(user.silent("--noreg", "--url", self.fx.url("r19"), "--dir", folder), 0)
        self.assert_installed(folder, 19, self.fx.game(19, 600000))
        self.assertFalse(os.path.exists(user.config))
        self.assertFalse(os.path.exists(os.path.join(user.data, "applications")))
        self.assertFalse(os.path.exists(user.desktop_shortcut))

    def test_embedded_package(self):
        cases = [
            ("a manifest of 18 does not win", self.fx.url("r18"), 18, self.fx.game(18)),
            ("a manifest of 19 is downloaded", self.fx.url("r19"), 19, self.fx.game(19, 600000)),
            ("no server at all", self.offline, 18, self.fx.game(18)),
        ]
        for what, url, version, game in cases:
            with self.subTest(what):
                user = User(self)
                folder = user.path("Spiel")
                self.assertEqual(user.silent("--url", url, "--dir", folder, launcher=self.embedded), 0)
                self.assert_installed(folder, version, game)
                self.assertIn("Version=%d\n" % version, user.registry_text())

    def test_failures_and_their_exit_codes(self):
        def below_a_file(user, folder):
            with open(user.path("datei"), "wb") as f:
                f.write(b"x")
            return user.path("datei", "Spiel")

        def neu_is_a_folder(user, folder):
            os.makedirs(os.path.join(folder, "VantorSim.exe.neu"))
            return folder

        def disk_full(user, folder):
            """The folder on a tmpfs of 100 kB, in a mount namespace of the launcher's own
            (gone with it): the game's writes fail with ENOSPC."""
            if os.geteuid() != 0 or run(["unshare", "--mount", "true"]).returncode != 0:
                self.skipTest("no private mount namespace here (needs root)")
            os.makedirs(folder)
            user.wrapper = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                            'mount -t tmpfs -o size=100k tmpfs "$0" && exec "$@"', folder]
            return folder

        def writable_by_everyone(user, folder):
            os.makedirs(folder)
            os.chmod(folder, 0o777)
            return folder

        cases = [
            # what, url, launcher, setup, exit code
            ("no manifest and no embedded package", self.offline, LAUNCHER, None, 1),
            ("a folder everyone may write", self.fx.url("r19"), LAUNCHER, writable_by_everyone, 1),
            ("the folder cannot be created", self.fx.url("r19"), LAUNCHER, below_a_file, 1),
            ("the .neu file cannot be created", self.fx.url("r19"), LAUNCHER, neu_is_a_folder, 1),
            ("the .neu file cannot be written", self.fx.url("r19"), LAUNCHER, disk_full, 1),
            ("a part is missing", self.fx.url("f404"), LAUNCHER, None, 3),
            ("a part answers 500", self.fx.url("f500"), LAUNCHER, None, 3),
            ("a part is cut short", self.fx.url("fcut"), LAUNCHER, None, 3),
            ("a part has the wrong size", self.fx.url("fsize"), LAUNCHER, None, 3),
            ("a part has the wrong digest", self.fx.url("fdigest"), LAUNCHER, None, 3),
            ("the downloaded package is not the announced game", self.fx.url("fpkg"), LAUNCHER, None, 4),
            ("the embedded package is damaged", self.offline, self.damaged, None, 4),
        ]
        for what, url, launcher, setup, code in cases:
            with self.subTest(what):
                user = User(self)
                folder = user.path("Spiel")
                if setup:
                    folder = setup(user, folder)
                self.assertEqual(user.silent("--url", url, "--dir", folder, launcher=launcher,
                                             wrapper=getattr(user, "wrapper", [])), code)
                neu = os.path.join(folder, "VantorSim.exe.neu")
                if setup is neu_is_a_folder:
                    self.assertTrue(os.path.isdir(neu))
                else:
                    self.assertFalse(os.path.lexists(neu), "no .neu file is left")
                self.assertFalse(os.path.exists(os.path.join(folder, "VantorSim.exe")))
                self.assertFalse(os.path.exists(user.config))
                self.assertFalse(os.path.exists(os.path.join(user.data, "applications")))
                if code != 1 or setup is None:
                    # Before the writing step nothing is created.
                    self.assertFalse(os.path.exists(folder))

    def running_game(self, user, folder):
        """The installed game, started and running for a minute."""
        marker = user.path("m")
        game = start_game(os.path.join(folder, "VantorSim.exe"), marker, sleep=60)
        self.addCleanup(game.wait)
        self.addCleanup(game.kill)
        for _ in range(500):
            if os.path.exists(marker):
                break
            time.sleep(0.01)
        return game

    def log_text(self, user):
        with open(user.path(".local", "state", "Wendlorf-Simulator", "launcher.log"), encoding="utf-8") as f:
            return f.read()

    def test_running_game_blocks_the_update_before_the_download(self):
        user = User(self)
        folder = user.path("Spiel")
        self.assertEqual(user.silent("--url", self.fx.url("r14"), "--dir", folder), 0)
        game = self.running_game(user, folder)
        registry = user.registry_text()

        self.assertEqual(user.silent("--url", self.fx.url("run19"), "--dir", folder), 1)
        self.assertEqual(self.fx.ask("_count-run19"), 0, "parts were downloaded for a running game")
        self.assertEqual(self.folder_files(folder), ["VantorSim.exe", "version.txt"])
        self.assert_installed(folder, 14, self.fx.game(14))
        self.assertEqual(user.registry_text(), registry)
        self.assertEqual(user.cache_files(), [])
        self.assertIn("install: %s is running\n" % os.path.join(folder, "VantorSim.exe"), self.log_text(user))

        game.kill()
        game.wait()
        self.assertEqual(user.silent("--url", self.fx.url("run19"), "--dir", folder), 0)
        self.assertEqual(self.fx.ask("_count-run19"), 3)
        self.assert_installed(folder, 19, self.fx.game(19, 600000))

    @unittest.skipUnless(SYNC_FAULTS_LIB, "WL_SYNC_FAULTS_LIB is needed")
    def test_a_game_started_during_the_download_still_blocks_the_move(self):
        """Held after writing its file, the launcher finds the game running at the move."""
        user = User(self)
        folder = user.path("Spiel")
        self.assertEqual(user.silent("--url", self.fx.url("r14"), "--dir", folder), 0)
        neu = os.path.join(folder, "VantorSim.exe.neu")
        release = user.path("weiter")
        env = dict(user.env, LD_PRELOAD=SYNC_FAULTS_LIB, WL_SYNC_FAULT="hold-fsync:/VantorSim.exe.neu",
                   WL_SYNC_RELEASE=release)
        launcher = subprocess.Popen([LAUNCHER, "--silent-install", "--url", self.fx.url("r19"), "--dir", folder],
                                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(launcher.wait)
        self.addCleanup(lambda: open(release, "w").close())
        size = len(self.fx.game(19, 600000))
        deadline = time.monotonic() + 120
        while not (os.path.exists(neu) and os.path.getsize(neu) == size):
            self.assertIsNone(launcher.poll(), "the launcher ended early")
            self.assertLess(time.monotonic(), deadline, "the launcher never wrote its file")
            time.sleep(0.01)
        self.running_game(user, folder)
        open(release, "w").close()
        self.assertEqual(launcher.wait(120), 1)
        self.assert_installed(folder, 14, self.fx.game(14))
        self.assertEqual(self.folder_files(folder), ["VantorSim.exe", "version.txt"])
        self.assertRegex(self.log_text(user), r"move .*VantorSim\.exe\.neu over .*VantorSim\.exe: ")

    def test_a_private_certificate_authority_through_ssl_cert_file_and_dir(self):
        """A publisher's test server with a certificate of its own: trusted when
        SSL_CERT_FILE or SSL_CERT_DIR names it, in place of the system's store; a refusal
        is named in the log in words."""
        hashed = os.path.join(self.fx.tmp, "zertifikate")
        if not os.path.isdir(hashed):
            os.makedirs(hashed)
            shutil.copy(self.fx.certificate, os.path.join(hashed, "server.pem"))
            r = run(["openssl", "rehash", hashed])
            self.assertEqual(r.returncode, 0, r.stderr)
        cases = [
            # what, environment, host, exit code, the log's words
            ("the system's store", {}, "127.0.0.1", 1, "certificate not trusted"),
            ("SSL_CERT_FILE", {"SSL_CERT_FILE": self.fx.certificate}, "127.0.0.1", 0, None),
            ("SSL_CERT_DIR", {"SSL_CERT_DIR": hashed}, "127.0.0.1", 0, None),
            ("trusted, for another name", {"SSL_CERT_FILE": self.fx.certificate}, "localhost", 1,
             "host name does not match"),
        ]
        for what, extra, host, code, words in cases:
            with self.subTest(what):
                user = User(self)
                for var in ("SSL_CERT_FILE", "SSL_CERT_DIR"):
                    user.env.pop(var, None)
                user.env.update(extra)
                folder = user.path("Spiel")
                self.assertEqual(user.silent("--url", self.fx.tls_url("r14", host), "--dir", folder), code)
                log = self.log_text(user)
                if words:
                    self.assertRegex(log, r"manifest\S*.*TLS failed: %s \(code \d+\)" % words)
                    self.assertFalse(os.path.exists(folder))
                else:
                    self.assert_installed(folder, 14, self.fx.game(14))

    def test_kill_while_writing_keeps_the_old_game(self):
        user = User(self)
        folder = user.path("Spiel")
        exe = os.path.join(folder, "VantorSim.exe")
        neu = exe + ".neu"
        killed_while_writing = False
        for attempt in range(6):
            shutil.rmtree(folder, ignore_errors=True)
            self.assertEqual(user.silent("--url", self.fx.url("r14"), "--dir", folder), 0)
            p = subprocess.Popen([LAUNCHER, "--silent-install", "--url", self.fx.url("big19"), "--dir", folder],
                                 env=user.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 120
            while p.poll() is None and not os.path.exists(neu) and time.monotonic() < deadline:
                time.sleep(0.0005)
            os.kill(p.pid, signal.SIGKILL)
            p.wait()
            # Killed after the move: the old game was already replaced; try again.
            if os.path.exists(neu) and read(exe) == self.fx.game(14):
                killed_while_writing = True
                break
        self.assertTrue(killed_while_writing, "the kill never landed while the file was written")

        self.assertEqual(read(exe), self.fx.game(14))
        self.assertEqual(read(os.path.join(folder, "version.txt")), b"14\r\n14.0\r\n")
        marker = user.path("m")
        start_game(exe, marker).wait(30)
        self.assertTrue(read(marker).startswith(b"started\n"), "the old game still starts")

        # The next run overwrites the half-written file and succeeds.
        self.assertEqual(user.silent("--url", self.fx.url("big19"), "--dir", folder), 0)
        self.assert_installed(folder, 19, self.fx.game(19, 96 << 20))

    def test_a_launcher_killed_in_the_middle_of_its_parts_goes_on_where_they_ended(self):
        user = User(self)
        folder = user.path("Spiel")
        release = sum(os.path.getsize(os.path.join(self.fx.root, "slow19", p))
                      for p in part_paths(os.path.join(self.fx.root, "slow19")))
        before = self.fx.ask("_sent-slow19")
        p = subprocess.Popen([LAUNCHER, "--silent-install", "--url", self.fx.url("slow19"), "--dir", folder],
                             env=user.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Both parts under way, about a third of each in: then the launcher is killed.
        deadline = time.monotonic() + 60
        while self.fx.ask("_sent-slow19") - before < release // 3 and time.monotonic() < deadline:
            time.sleep(0.02)
        os.kill(p.pid, signal.SIGKILL)
        p.wait()
        first = self.fx.ask("_sent-slow19") - before
        self.assertLess(first, release, "killed before the parts were whole")
        partial = [f for f in user.cache_files() if f.endswith(".part")]
        self.assertTrue(partial, "what had come is kept")

        self.assertEqual(user.silent("--url", self.fx.url("slow19"), "--dir", folder), 0)
        self.assert_installed(folder, 19, self.fx.game(19, 8 << 20))
        # Every byte came once, but for what was on its way when the launcher died or when
        # a connection handed the rest of its range to another (what the server had sent
        # beyond the new end). Fetched again from byte 0, it would be a third more.
        both = self.fx.ask("_sent-slow19") - before
        self.assertLess(both, release + release // 4, "the second run fetched the parts again from byte 0")
        self.assertEqual(user.cache_files(), [])

    def test_a_failed_download_goes_on_from_the_cache(self):
        user = User(self)
        folder = user.path("Spiel")
        os.makedirs(user.cache)
        stale = "e" * 64 + ".bin"  # a part of a release that is no longer offered
        with open(os.path.join(user.cache, stale), "wb") as f:
            f.write(b"old")
        requests = lambda: [self.fx.ask("_count-r6p%d" % i) for i in range(1, 7)]

        self.assertEqual(user.silent("--url", self.fx.url("r6"), "--dir", folder), 3)
        # The fifth and sixth part arrive whole while the fourth is tried again.
        self.assertEqual(requests(), [1, 1, 1, PART_RETRY.attempts, 1, 1])
        manifest = read(os.path.join(self.fx.root, "r6", "manifest.txt")).decode().splitlines()
        digests = [line.split(";")[2] for line in manifest if line.startswith("teil=")]
        kept = sorted(d + ".bin" for i, d in enumerate(digests) if i != 3)
        self.assertEqual(user.cache_files(), kept, "every part that came whole; the stale one is gone")
        self.assertFalse(os.path.exists(folder))

        self.assertEqual(user.silent("--url", self.fx.url("r6"), "--dir", folder), 0)
        self.assertEqual(requests(), [1, 1, 1, PART_RETRY.attempts + 1, 1, 1], "only the fourth part")
        self.assert_installed(folder, 19, self.fx.game(19, 600000))
        self.assertEqual(user.cache_files(), [], "emptied after the install")

    def test_an_interrupted_install_of_ten_parts_fetches_each_part_once(self):
        user = User(self)
        user.env["XDG_CACHE_HOME"] = user.path("anderswo")
        folder = user.path("Spiel")
        release = sum(self.r10_parts)
        self.assertEqual(user.silent("--url", self.fx.url("r10"), "--dir", folder), 3)
        first = self.fx.ask("_sent-r10")
        # The parts after the seventh arrive whole while it is tried again.
        cut_off = PART_RETRY.attempts * self.r10_cut
        self.assertEqual(first, sum(self.r10_parts[:6]) + sum(self.r10_parts[7:]) + cut_off)
        # The nine whole parts, and what came of the seventh.
        self.assertEqual(len(user.cache_files()), 10)
        self.assertEqual(len([f for f in user.cache_files() if f.endswith(".part")]), 1)
        self.assertEqual(os.stat(user.cache).st_mode & 0o777, 0o700, "made private, as XDG asks")
        self.assertEqual(user.silent("--url", self.fx.url("r10"), "--dir", folder), 0)
        self.assert_installed(folder, 19, self.fx.game(19, 3 << 20))
        # Both runs together: the release once, every byte of it. The second asked for
        # the rest of the seventh part alone.
        self.assertEqual(self.fx.ask("_sent-r10"), release)
        self.assertEqual(self.fx.ask("_sent-r10") - first, self.r10_parts[6] - cut_off)
        self.assertEqual(user.cache_files(), [])

    def test_the_manifest_and_the_parts_go_over_a_few_kept_alive_connections(self):
        """Ten parts and the manifest over at most as many connections as parts go at
        once; a server that closes every connection after its reply still serves all."""
        for close, most in (("", 6), ("_close/", 11)):
            user = User(self)
            folder = user.path("Spiel")
            key = "conns%s%d" % (close.strip("_/"), time.monotonic_ns())
            url = "http://127.0.0.1:%d/_tag-%s/%sr10" % (self.fx.port, key, close)
            self.assertEqual(user.silent("--url", url, "--dir", folder), 0)
            self.assert_installed(folder, 19, self.fx.game(19, 3 << 20))
            self.assertEqual(self.fx.ask("_count-" + key), 11)
            connections = self.fx.ask("_conns-" + key)
            if close:
                self.assertEqual(connections, 11)
            else:
                self.assertLessEqual(connections, most)

    def test_a_read_only_cache_folder_still_installs(self):
        user = User(self)
        folder = user.path("Spiel")
        os.makedirs(user.cache)
        with open(os.path.join(user.cache, "e" * 64 + ".bin"), "wb") as f:
            f.write(b"old")
        if not make_read_only(self, user.cache):
            self.skipTest("no way to make a read-only folder here")
        self.assertEqual(user.silent("--url", self.fx.url("r19"), "--dir", folder), 0)
        self.assert_installed(folder, 19, self.fx.game(19, 600000))
        self.assertEqual(user.cache_files(), ["e" * 64 + ".bin"])


    def silent_within(self, user, *args, seconds=30, **kw):
        """A silent install that must end on its own: a hang fails the test."""
        try:
            return user.silent(*args, timeout=seconds, **kw)
        except subprocess.TimeoutExpired:
            self.fail("the launcher hangs")

    def test_planted_links_and_special_files(self):
        """Names the launcher reads or writes, planted beforehand as links to a file
        elsewhere or as special files: the other file stays as it was, nothing hangs, and
        the install ends with files of its own."""

        def neu(user, folder):
            return os.path.join(folder, "VantorSim.exe.neu")

        def version(user, folder):
            return os.path.join(folder, "version.txt")

        def version_temp(user, folder):
            return os.path.join(folder, "version.txt.neu")

        def registry(user, folder):
            return user.registry

        def shortcut_temp(user, folder):
            return user.menu_shortcut + ".tmp"

        def symlink(outside, path):
            os.symlink(outside, path)

        def hardlink(outside, path):
            os.link(outside, path)

        def fifo(outside, path):
            os.mkfifo(path)

        def device(outside, path):
            os.symlink("/dev/zero", path)

        cases = [(name.__name__, kind.__name__, name, kind) for name, kind in [
            (neu, symlink), (neu, hardlink), (neu, fifo),
            (version, symlink), (version, hardlink), (version, fifo), (version, device),
            (version_temp, symlink), (version_temp, fifo),
            (registry, symlink), (registry, fifo), (registry, device),
            (shortcut_temp, symlink), (shortcut_temp, hardlink), (shortcut_temp, fifo),
        ]]
        for name_what, kind_what, name, kind in cases:
            with self.subTest(name=name_what, plant=kind_what):
                user = User(self)
                folder = user.path("Spiel")
                self.assertEqual(user.silent("--url", self.fx.url("r14"), "--dir", folder), 0)
                outside = user.path("fremd")
                with open(outside, "wb") as f:
                    f.write(b"not the launcher's")
                os.chmod(outside, 0o600)
                path = name(user, folder)
                if os.path.lexists(path):
                    os.remove(path)
                kind(outside, path)

                self.assertEqual(self.silent_within(user, "--url", self.fx.url("r19"), "--dir", folder), 0)

                self.assertEqual(read(outside), b"not the launcher's")
                self.assertEqual(os.stat(outside).st_mode & 0o777, 0o600)
                for p in (os.path.join(folder, "VantorSim.exe"), os.path.join(folder, "version.txt"),
                          user.registry, user.menu_shortcut):
                    self.assertTrue(stat.S_ISREG(os.lstat(p).st_mode), p + " is a file of its own")
                self.assert_installed(folder, 19, self.fx.game(19, 600000))
                self.assertEqual(self.folder_files(folder), ["VantorSim.exe", "version.txt"])
                self.assertEqual(user.registry_text(), "%s\nInstallDir=%s\nVersion=19\n" % (REGISTRY_GROUP, folder))
                self.assertEqual(os.listdir(os.path.join(user.data, "applications")), [SHORTCUT])

    def test_special_files_read_at_start_up_read_as_missing(self):
        """version.txt or registry.ini as a FIFO or device: version not recorded, no
        registry value, and the start goes on."""
        user = User(self)
        folder = user.path("Spiel")
        self.assertEqual(user.silent("--url", self.fx.url("r14"), "--dir", folder), 0)
        os.remove(os.path.join(folder, "version.txt"))
        os.mkfifo(os.path.join(folder, "version.txt"))
        os.remove(user.registry)
        os.symlink("/dev/zero", user.registry)
        # No registry value: the default folder, where nothing is installed yet.
        self.assertEqual(self.silent_within(user, "--url", self.fx.url("r19")), 0)
        self.assert_installed(user.default_folder, 19, self.fx.game(19, 600000))
        # A version not recorded (1) is older than any server's: installed again.
        os.remove(os.path.join(folder, "version.txt"))
        os.mkfifo(os.path.join(folder, "version.txt"))
        self.assertEqual(self.silent_within(user, "--url", self.fx.url("r14"), "--dir", folder), 0)
        self.assert_installed(folder, 14, self.fx.game(14))

    def test_a_neu_file_another_launcher_writes_is_left_to_it(self):
        import fcntl
        user = User(self)
        folder = user.path("Spiel")
        self.assertEqual(user.silent("--url", self.fx.url("r14"), "--dir", folder), 0)
        neu = os.path.join(folder, "VantorSim.exe.neu")
        holder = os.open(neu, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o755)
        os.write(holder, b"half of another launcher's game")
        fcntl.flock(holder, fcntl.LOCK_EX)

        self.assertEqual(user.silent("--url", self.fx.url("r19"), "--dir", folder), 1)
        self.assertEqual(read(neu), b"half of another launcher's game")
        self.assertEqual(read(os.path.join(folder, "VantorSim.exe")), self.fx.game(14))
        self.assertEqual(read(os.path.join(folder, "version.txt")), b"14\r\n14.0\r\n")

        # The other launcher is gone (killed, say): its file is a left-over now.
        os.close(holder)
        self.assertEqual(user.silent("--url", self.fx.url("r19"), "--dir", folder), 0)
        self.assert_installed(folder, 19, self.fx.game(19, 600000))

    @unittest.skipUnless(SYNC_FAULTS_LIB, "WL_SYNC_FAULTS_LIB is needed")
    def test_two_launchers_at_once_never_mix_their_games(self):
        """The first launcher has written its whole .neu file and is held before the move;
        a second one on the same folder fails at that file and leaves it alone."""
        user = User(self)
        folder = user.path("Spiel")
        neu = os.path.join(folder, "VantorSim.exe.neu")
        release = user.path("weiter")
        first_game = self.fx.game(19, 12 << 20)
        env = dict(user.env, LD_PRELOAD=SYNC_FAULTS_LIB, WL_SYNC_FAULT="hold-fsync:/VantorSim.exe.neu",
                   WL_SYNC_RELEASE=release)
        first = subprocess.Popen([LAUNCHER, "--silent-install", "--url", self.fx.url("mid19"), "--dir", folder],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(first.wait)
        self.addCleanup(lambda: open(release, "w").close())
        deadline = time.monotonic() + 120
        while not (os.path.exists(neu) and os.path.getsize(neu) == len(first_game)):
            self.assertIsNone(first.poll(), "the first launcher ended early")
            self.assertLess(time.monotonic(), deadline, "the first launcher never wrote its file")
            time.sleep(0.01)

        self.assertEqual(user.silent("--url", self.fx.url("mid20"), "--dir", folder), 1)
        self.assertEqual(read(neu), first_game, "the first launcher's file is untouched")

        open(release, "w").close()
        self.assertEqual(first.wait(120), 0)
        self.assert_installed(folder, 19, first_game)
        self.assertEqual(self.folder_files(folder), ["VantorSim.exe", "version.txt"])

    @unittest.skipUnless(SYNC_FAULTS_LIB, "WL_SYNC_FAULTS_LIB is needed")
    def test_a_write_error_shown_only_at_fsync_or_close_keeps_the_old_game(self):
        for call in ("fsync", "close"):
            with self.subTest(call):
                user = User(self)
                folder = user.path("Spiel")
                self.assertEqual(user.silent("--url", self.fx.url("r14"), "--dir", folder), 0)
                registry = user.registry_text()
                env = dict(user.env, LD_PRELOAD=SYNC_FAULTS_LIB, WL_SYNC_FAULT="fail-%s:/VantorSim.exe.neu" % call)

                self.assertEqual(user.silent("--url", self.fx.url("r19"), "--dir", folder, env=env), 1)
                self.assertEqual(self.folder_files(folder), ["VantorSim.exe", "version.txt"])
                self.assert_installed(folder, 14, self.fx.game(14))
                self.assertEqual(user.registry_text(), registry)

    def test_folder_names_that_are_not_utf8(self):
        """Bytes of an older encoding in the folder given (--dir, $XDG_DATA_HOME, $HOME)
        name exactly that folder, in the files, the registry and the next start. A desktop
        entry (UTF-8 text) could not name it: none is written, and the log says why."""
        cases = [
            ("--dir", lambda user: ([b"--dir", user.bpath(b"Spiele", b"f\xfcr-J\xf6rg")], {}),
             lambda user: user.bpath(b"Spiele", b"f\xfcr-J\xf6rg")),
            ("XDG_DATA_HOME", lambda user: ([], {b"XDG_DATA_HOME": user.bpath(b"Daten\xe4")}),
             lambda user: user.bpath(b"Daten\xe4", b"Programs", b"Wendlorf-Simulator")),
            ("HOME", lambda user: ([], {b"HOME": user.bpath(b"Heim\xe4"), b"XDG_DATA_HOME": None,
                                        b"XDG_CONFIG_HOME": None}),
             lambda user: user.bpath(b"Heim\xe4", b".local", b"share", b"Programs", b"Wendlorf-Simulator")),
        ]
        for what, given, expected in cases:
            with self.subTest(what):
                user = User(self)
                args, env_changes = given(user)
                env = {os.fsencode(k): os.fsencode(v) for k, v in user.env.items()}
                for k, v in env_changes.items():
                    if v is None:
                        env.pop(k, None)
                    else:
                        env[k] = v
                # Python keeps the bytes through surrogateescape, much as the launcher does.
                folder = os.fsdecode(expected(user))
                self.assertEqual(user.silent(b"--url", self.offline, *args, launcher=self.embedded, env=env), 0)
                self.assert_installed(folder, 18, self.fx.game(18))
                parent, name = os.path.split(folder)
                self.assertEqual(os.listdir(parent), [name], "no second folder beside it")
                # The registry records the folder; the next start without --dir finds it.
                config = env.get(b"XDG_CONFIG_HOME", os.path.join(env[b"HOME"], b".config"))
                registry = read(os.path.join(config, b"Wendlorf-Simulator", b"registry.ini"))
                self.assertIn(b"InstallDir=" + os.fsencode(folder) + b"\n", registry)
                self.assertEqual(user.silent(b"--url", self.fx.url("r19").encode(), env=env), 0)
                self.assert_installed(folder, 19, self.fx.game(19, 600000))
                found = {}
                for top, _, files in os.walk(user.home.encode()):
                    for f in files:
                        found.setdefault(f, []).append(os.path.join(top, f))
                self.assertNotIn(SHORTCUT.encode(), found)
                logs = b"".join(read(f) for f in found.get(b"launcher.log", []))
                self.assertIn(b": failed: folder name not UTF-8 (code 84)\n", logs)

        user = User(self)
        picture = user.bpath(b"Bild-f\xfcr-J\xf6rg.png")
        r = run([LAUNCHER, "--shot", picture, "--dir", user.path("Spiel"), "--url", self.offline],
                env=user.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read(picture)[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(os.listdir(user.home.encode()), [os.path.basename(picture)])

    def test_a_relative_dir_is_made_absolute_at_start_up(self):
        user = User(self)
        folder = user.path("Spiele", "Wendlorf")
        self.assertEqual(user.silent("--url", self.fx.url("r14"), "--dir", os.path.join("Spiele", "Wendlorf"),
                                     cwd=user.home), 0)
        self.assert_installed(folder, 14, self.fx.game(14))
        self.assertIn("InstallDir=%s\n" % folder, user.registry_text())
        with open(user.menu_shortcut, encoding="utf-8") as f:
            entry = f.read()
        self.assertIn("Path=%s\n" % folder, entry)
        self.assertIn('Exec="%s"\n' % os.path.join(folder, "VantorSim.exe"), entry)
        # From another folder the registry still names it.
        self.assertEqual(user.silent("--url", self.fx.url("r19"), cwd="/"), 0)
        self.assert_installed(folder, 19, self.fx.game(19, 600000))

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                         "needs root to run as a user without a passwd entry")
    def test_no_home_folder_means_no_default_folder(self):
        """No $HOME and no passwd entry: the launcher shows and uses the empty folder,
        never one at the root of the file system."""
        import pwd
        uid = 54321
        while True:
            try:
                pwd.getpwuid(uid)
                uid += 1
            except KeyError:
                break
        out = tempfile.mkdtemp(prefix="wl-nohome-")
        self.addCleanup(shutil.rmtree, out, True)
        os.chmod(out, 0o777)
        env = {k: v for k, v in os.environ.items()
               if k not in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY")}

        def as_nobody(*args):
            return run([LAUNCHER, *args], env=env, cwd=out, user=uid, group=uid)

        r = as_nobody("--shot", os.path.join(out, "ohne-heim.png"), "--url", self.offline)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = as_nobody("--shot", os.path.join(out, "leer.png"), "--dir", "", "--url", self.offline)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read(os.path.join(out, "ohne-heim.png")), read(os.path.join(out, "leer.png")),
                         "the folder line shows the empty folder")
        self.assertEqual(as_nobody("--silent-install", "--url", self.fx.url("r19")).returncode, 1)
        self.assertEqual(sorted(os.listdir(out)), ["leer.png", "ohne-heim.png"])
        self.assertFalse(os.path.exists("/Programs"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
