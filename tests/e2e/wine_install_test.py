#!/usr/bin/env python3
"""The Windows launcher's main job under Wine, end to end, as a user would meet it:
download from a loopback server, unpack, write, move, version file, registry, shortcut,
start, uninstall.

    wine_install_test.py silent|window

Each group runs in a Wine prefix of its own, made afresh (and removed afterwards), with
a home folder of its own, so that Wine's desktop and menu links never reach the real
one. The launcher runs from a folder with the stand-in cabinet.dll beside it
(WINEDLLOVERRIDES=cabinet=n), because Wine 8 has no Compression API; the releases it
installs are made with `wendlorf-publish pack --store` from the Windows demo game.

  silent  --silent-install: first install, update 14 -> 19 through the registry,
          --dir, --noreg, the embedded package, and the failures with exit codes 1, 3, 4
  window  the window on a private Xvfb: "Installieren", "Spielen", "Deinstallieren"
  self    the launcher replacing itself by a newer one (silent and in the window),
          refused offers, a launcher killed on the way, a manifest of two signatures

Environment: WL_LAUNCHER_EXE, WL_NEWER_LAUNCHER_EXE (group self: a launcher one version
up), WL_EMBEDDED_LAUNCHER_EXE (a launcher carrying the demo
game as RCDATA 10), WL_CABINET_STAND_IN, WL_DEMO_GAME_EXE, WL_PUBLISH (the Linux build's
publisher tool), WL_WINE, WL_WINE_E2E_DIR (the group's working folder).
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from window_support import closed_port, part_paths, patch_part_paths, wait_until  # noqa: E402
SERVER = os.path.join(HERE, "..", "support", "http_server.py")

LAUNCHER = os.environ.get("WL_LAUNCHER_EXE", "")
NEWER = os.environ.get("WL_NEWER_LAUNCHER_EXE", "")
EMBEDDED = os.environ.get("WL_EMBEDDED_LAUNCHER_EXE", "")
STAND_IN = os.environ.get("WL_CABINET_STAND_IN", "")
DEMO_GAME = os.environ.get("WL_DEMO_GAME_EXE", "")
PUBLISH = os.environ.get("WL_PUBLISH", "")
WINE = os.environ.get("WL_WINE", "") or shutil.which("wine") or ""
WORK = os.environ.get("WL_WINE_E2E_DIR", "")

KEY = "HKCU\\Software\\Wendlorf-Simulator"
SHORTCUT = "Wendlorf-Simulator.lnk"
DESCRIPTION = "Wendlorf-Simulator (Vantor C2-style)"

for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(var, None)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def missing_inputs():
    needed = {"WL_LAUNCHER_EXE": LAUNCHER, "WL_CABINET_STAND_IN": STAND_IN, "WL_DEMO_GAME_EXE": DEMO_GAME,
              "WL_PUBLISH": PUBLISH, "WL_WINE": WINE, "WL_WINE_E2E_DIR": WORK,
              "WL_EMBEDDED_LAUNCHER_EXE": EMBEDDED}
    return [f"{k} ({v or 'not set'})" for k, v in needed.items() if not v or (k != "WL_WINE_E2E_DIR" and not os.path.exists(v))]


class Prefix:
    """A fresh Wine prefix with a home folder of its own; its wineserver stays up while
    the group runs, so every program starts in about a second."""

    def __init__(self, root, display=None):
        self.root = root
        shutil.rmtree(root, ignore_errors=True)
        self.home = os.path.join(root, "home")
        self.path = os.path.join(root, "prefix")
        os.makedirs(self.home)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "XDG_", "DISPLAY", "WAYLAND"))}
        self.env.update({
            "WINEPREFIX": self.path,
            "WINEDEBUG": "-all",
            # The stand-in beside the launcher; no menu entries written to the home
            # folder; no Mono or Gecko to install into the new prefix.
            "WINEDLLOVERRIDES": "cabinet=n;winemenubuilder.exe=d;mscoree,mshtml=",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "LC_ALL": "C.UTF-8",
        })
        if display:
            self.env["DISPLAY"] = display
        # The server first, persistent, so that it is the one wineboot and every later
        # program talks to; it goes into the background by itself.
        os.makedirs(self.path)
        subprocess.run([self.wineserver(), "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        try:
            r = self.wine("wineboot", "-i", timeout=300)
            if r.returncode != 0:
                raise RuntimeError("wineboot failed: " + r.stderr.decode(errors="replace"))
            users = [u for u in glob.glob(os.path.join(self.path, "drive_c", "users", "*"))
                     if os.path.basename(u) != "Public"]
            if len(users) != 1:
                raise RuntimeError("no user folder in the new prefix: %s" % users)
        except BaseException:
            self.close()  # never a persistent server left behind
            raise
        self.user = users[0]
        self.user_win = "C:\\users\\" + os.path.basename(self.user)
        # The launcher as a user has it: in a folder of its own, the stand-in beside it.
        self.programs = self.unix("C:\\Launcher")
        os.makedirs(self.programs)
        shutil.copy(STAND_IN, os.path.join(self.programs, "cabinet.dll"))

    def wineserver(self):
        return shutil.which("wineserver") or "/usr/lib/wine/wineserver"

    def close(self):
        subprocess.run([self.wineserver(), "-k"], env=self.env, capture_output=True, timeout=60)
        subprocess.run([self.wineserver(), "-w"], env=self.env, capture_output=True, timeout=60)
        shutil.rmtree(self.root, ignore_errors=True)

    def wine(self, *args, env=None, timeout=240):
        # Output goes to files, not pipes: Wine's helper processes (services, explorer)
        # inherit them and outlive the program, and a pipe would never end.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.run([WINE, *args], env=env or self.env, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(p.args, p.returncode, out.read(), err.read())

    def unix(self, win_path):
        """The host path of a C:\\ or Z:\\ path."""
        drive, rest = win_path[0].upper(), win_path[3:].replace("\\", "/")
        if drive == "Z":
            return "/" + rest
        return os.path.join(self.path, "drive_c", rest)

    def install_launcher(self, exe, name):
        shutil.copy(exe, os.path.join(self.programs, name))
        return "C:\\Launcher\\" + name

    @property
    def start_menu(self):
        return os.path.join(self.user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")

    @property
    def menu_shortcut(self):
        return os.path.join(self.start_menu, SHORTCUT)

    @property
    def desktop_shortcut(self):
        return os.path.join(self.user, "Desktop", SHORTCUT)

    @property
    def part_cache(self):
        return os.path.join(self.user, "AppData", "Local", "Wendlorf-Simulator", "cache")

    @property
    def default_folder_win(self):
        return self.user_win + "\\AppData\\Local\\Programs\\Wendlorf-Simulator"

    def registry(self):
        """The launcher's key as {name: value} (REG_SZ as text, REG_DWORD as int), or
        None when there is no key; read back with Wine's reg."""
        out = os.path.join(self.root, "key.reg")
        if os.path.exists(out):
            os.remove(out)
        r = self.wine("reg", "export", KEY, "Z:" + out.replace("/", "\\"), "/y")
        if r.returncode != 0:
            return None
        values = {}
        for line in read(out).decode("utf-16").splitlines():
            if not line.startswith('"'):
                continue
            name, value = line.split("=", 1)
            name = name.strip('"')
            if value.startswith("dword:"):
                values[name] = ("REG_DWORD", int(value[6:], 16))
            elif value.startswith('"'):
                values[name] = ("REG_SZ", value[1:-1].replace("\\\\", "\\"))
            else:
                values[name] = ("other", value)
        return values

    def forget_install(self):
        """No key, no shortcuts, no parts kept from an earlier download: the user as
        before the first install."""
        self.wine("reg", "delete", KEY, "/f")
        for link in (self.menu_shortcut, self.desktop_shortcut):
            if os.path.lexists(link):
                os.remove(link)
        shutil.rmtree(self.part_cache, ignore_errors=True)


def lnk_info(path):
    """The properties lnkinfo reads from a shell link."""
    r = subprocess.run(["lnkinfo", path], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError("lnkinfo %s: %s" % (path, r.stderr))
    info = {}
    for line in r.stdout.splitlines():
        if ":" in line and line.startswith("\t") and not line.startswith("\t\t"):
            key, value = line.split(":", 1)
            info.setdefault(key.strip(), value.strip())
    return info


class Releases:
    """Releases of the Windows demo game, stored packages, on a loopback server."""

    def __init__(self, root):
        self.root = root
        self.www = os.path.join(root, "www")
        os.makedirs(self.www)
        self.games = {}
        self.packages = {}

    def game(self, version):
        """The demo game, marked with its version: bytes after a PE image are left alone."""
        if version not in self.games:
            self.games[version] = read(DEMO_GAME) + b"\0WENDLORF-DEMO-VERSION-%d\0" % version
        return self.games[version]

    def package(self, version):
        if version not in self.packages:
            exe = os.path.join(self.root, "game-%d.exe" % version)
            write(exe, self.game(version))
            pkg = os.path.join(self.root, "game-%d.pkg" % version)
            self.publish("pack", "--store", exe, pkg)
            self.packages[version] = pkg
        return self.packages[version]

    def release(self, folder, version, parts=1):
        pkg = self.package(version)
        args = ["release", pkg, os.path.join(self.www, folder), "--version", str(version),
                "--name", "%d.0" % version, "--date", "03.01.2027", "--note", "Neue Linie %d" % version]
        if parts > 1:
            args += ["--part-size", str(os.path.getsize(pkg) // parts + 1)]
        self.publish(*args)
        return os.path.join(self.www, folder)

    def copy(self, source, name):
        shutil.copytree(os.path.join(self.www, source), os.path.join(self.www, name))
        return os.path.join(self.www, name)

    def padded_game(self, version):
        """The demo game with 4 MiB of assets behind its image, for patches: a stored patch
        is as large as the game, and only a game of some size has a stored package (in
        64 KiB blocks, 4 bytes each) larger than a stored patch of few steps."""
        key = "padded-%d" % version
        if key not in self.games:
            self.games[key] = self.game(version) + bytes((i * 7) % 256 for i in range(4 << 20))
            write(os.path.join(self.root, key + ".exe"), self.games[key])
        return self.games[key]

    def patched_release(self, folder, version, older):
        """A release of the padded game, stored, with a stored patch from each older one."""
        self.padded_game(version)
        exe = os.path.join(self.root, "padded-%d.exe" % version)
        pkg = exe + ".pkg"
        if not os.path.exists(pkg):
            self.publish("pack", "--store", "--block-size", "65536", exe, pkg)
        args = ["release", pkg, os.path.join(self.www, folder), "--version", str(version),
                "--name", "%d.0" % version, "--date", "03.01.2027", "--delta-store"]
        for o in older:
            self.padded_game(o)
            args += ["--delta-from", os.path.join(self.root, "padded-%d.exe" % o)]
        self.publish(*args)
        return os.path.join(self.www, folder)

    def fetched(self, key):
        """The files asked for through a base address with _tag-KEY, in order."""
        import urllib.request
        with urllib.request.urlopen("http://127.0.0.1:%d/_paths-%s" % (self.port, key), timeout=10) as r:
            return [p.rsplit("/", 1)[1] for p in r.read().decode().splitlines()]

    @staticmethod
    def publish(*args):
        r = subprocess.run([PUBLISH, *args], capture_output=True, timeout=300)
        if r.returncode != 0:
            raise RuntimeError("wendlorf-publish %s: %s" % (" ".join(args), r.stderr.decode()))

    def serve(self, faults=()):
        port_file = os.path.join(self.root, "ports")
        args = [sys.executable, SERVER, "--root", self.www, "--port-file", port_file,
                "--exit-with-parent", "--max-seconds", "900"]
        for f in faults:
            args += ["--fault", f]
        self.server = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ports = wait_until(lambda: os.path.exists(port_file) and
                         [int(l[5:]) for l in open(port_file) if l.startswith("http=")], 30)
        if not ports:
            raise RuntimeError("the test server did not start")
        self.port = ports[0]

    def url(self, folder):
        return "http://127.0.0.1:%d/%s" % (self.port, folder)

    def ask(self, what):
        import urllib.request
        with urllib.request.urlopen("http://127.0.0.1:%d/%s" % (self.port, what), timeout=10) as r:
            return int(r.read())

    def close(self):
        if getattr(self, "server", None):
            self.server.terminate()
            self.server.wait(10)


def damage_part(folder, part, offset):
    """Flips a byte of a part and writes the part's new digest into the manifest: the
    download passes, the package it joins to is damaged."""
    import hashlib
    path = os.path.join(folder, part)
    data = bytearray(read(path))
    data[offset] ^= 0x55
    write(path, bytes(data))
    manifest = os.path.join(folder, "manifest.txt")
    lines = read(manifest).decode().split("\n")
    digest = hashlib.sha256(bytes(data)).hexdigest()
    lines = [l if not l.startswith("teil=" + part + ";") else "teil=%s;%d;%s" % (part, len(data), digest)
             for l in lines]
    write(manifest, "\n".join(lines).encode())


class WineGroup(unittest.TestCase):
    """One prefix and one server for the whole class."""

    display = None

    @classmethod
    def setUpClass(cls):
        missing = missing_inputs()
        if missing:
            raise AssertionError("missing: " + ", ".join(missing) +
                                 " (the Windows end-to-end tests need the Linux build's wendlorf-publish:"
                                 " build Linux first, then configure the Windows build)")
        cls.work = WORK
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.prefix = None
        cls.fx = Releases(os.path.join(cls.work, "data"))
        try:
            cls.make_releases(cls.fx)
            cls.prefix = Prefix(os.path.join(cls.work, "wine"), cls.display_name())
            cls.launcher = cls.prefix.install_launcher(LAUNCHER, "wendlorf-launcher.exe")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def display_name(cls):
        return None

    @classmethod
    def tearDownClass(cls):
        if cls.prefix:
            cls.prefix.close()
        cls.fx.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.prefix.forget_install()

    def silent(self, *args, launcher=None, env=None):
        r = self.prefix.wine(launcher or self.launcher, "--silent-install", *args, env=env)
        # The launcher writes nothing to the console.
        self.assertEqual(r.stdout + r.stderr, b"", "console output of %s" % (args,))
        return r.returncode

    def assert_installed(self, folder_win, version, game, label=None):
        folder = self.prefix.unix(folder_win)
        self.assertEqual(read(os.path.join(folder, "VantorSim.exe")), game)
        self.assertEqual(read(os.path.join(folder, "version.txt")),
                         b"%d\r\n%s\r\n" % (version, (label or "%d.0" % version).encode()))
        self.assertFalse(os.path.exists(os.path.join(folder, "VantorSim.exe.neu")), "no .neu file is left")

    def assert_registry(self, folder_win, version):
        self.assertEqual(self.prefix.registry(),
                         {"InstallDir": ("REG_SZ", folder_win), "Version": ("REG_DWORD", version)})

    def assert_shortcut(self, link, folder_win):
        info = lnk_info(link)
        exe = folder_win + "\\VantorSim.exe"
        self.assertEqual(info.get("Local path"), exe)
        self.assertEqual(info.get("Working directory"), folder_win)
        self.assertEqual(info.get("Description"), DESCRIPTION)
        self.assertEqual(info.get("Icon location"), exe)
        self.assertEqual(info.get("Icon index"), "0")

    def assert_no_desktop_shortcut(self):
        self.assertFalse(os.path.lexists(self.prefix.desktop_shortcut))
        self.assertFalse(glob.glob(os.path.join(self.prefix.home, "**", "*.lnk"), recursive=True))


class SilentInstall(WineGroup):
    @classmethod
    def make_releases(cls, fx):
        fx.release("r14", 14)
        fx.release("r18", 18)
        fx.release("r19", 19, parts=3)
        for name in ("f404", "fcut", "fdigest", "fdamaged", "run19"):
            fx.copy("r19", name)
        part = part_paths(os.path.join(fx.www, "r19"))
        os.remove(os.path.join(fx.www, "f404", part[1]))
        path = os.path.join(fx.www, "fdigest", part[0])
        data = bytearray(read(path))
        data[100] ^= 0x55
        write(path, bytes(data))
        damage_part(os.path.join(fx.www, "fdamaged"), part[1], 1000)
        # Every part of run19 counted: a running game is noticed before any.
        fx.patched_release("p14", 14, [])
        patched = fx.patched_release("p19", 19, [14])
        delta = patch_part_paths(patched)
        assert len(delta) == 1, "one stored patch, smaller than the stored package: %s" % delta
        fx.copy("p19", "p19-damaged")
        path = os.path.join(fx.www, "p19-damaged", delta[0])
        data = bytearray(read(path))
        data[5000] ^= 0x55
        write(path, bytes(data))
        fx.serve(["fcut/%s=_cut-0" % part[0]] + ["run19/%s=_tag-run19" % p for p in part])
        cls.offline = "http://127.0.0.1:%d" % closed_port()

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.embedded = cls.prefix.install_launcher(EMBEDDED, "launcher-18.exe")
        # The same launcher with a byte of its package's data changed: the package is
        # the one place where the header is followed by the container's magic.
        data = bytearray(read(EMBEDDED))
        starts, i = [], data.find(b"WDPK\x01\0\0\0")
        while i >= 0:
            if data[i + 48:i + 52] == b"\x0a\x51\xe5\xc0":
                starts.append(i)
            i = data.find(b"WDPK\x01\0\0\0", i + 1)
        assert len(starts) == 1, "the embedded package is not in the launcher once: %s" % starts
        data[starts[0] + 48 + 24 + 4 + 1000] ^= 0xFF
        damaged = os.path.join(cls.fx.root, "launcher-18-damaged.exe")
        write(damaged, bytes(data))
        cls.damaged = cls.prefix.install_launcher(damaged, "launcher-18-damaged.exe")

    def test_first_install_then_update_14_to_19_in_the_folder_from_the_registry(self):
        default = self.prefix.default_folder_win
        folder = self.prefix.unix(default)
        shutil.rmtree(folder, ignore_errors=True)
        self.assertEqual(self.silent("--url", self.fx.url("r14")), 0)
        self.assertEqual(sorted(os.listdir(folder)), ["VantorSim.exe", "version.txt"])
        self.assert_installed(default, 14, self.fx.game(14))
        self.assert_registry(default, 14)
        self.assert_shortcut(self.prefix.menu_shortcut, default)
        self.assert_no_desktop_shortcut()

        write(os.path.join(folder, "saves", "stand.dat"), b"save")
        write(os.path.join(folder, "vantor_log.txt"), b"log")
        # No --dir: the folder is the registry's.
        self.assertEqual(self.silent("--url", self.fx.url("r19")), 0)
        self.assert_installed(default, 19, self.fx.game(19))
        self.assert_registry(default, 19)
        self.assertEqual(read(os.path.join(folder, "saves", "stand.dat")), b"save")
        self.assertEqual(read(os.path.join(folder, "vantor_log.txt")), b"log")
        self.assertEqual(sorted(os.listdir(folder)), ["VantorSim.exe", "saves", "vantor_log.txt", "version.txt"])
        self.assertEqual([f for f in os.listdir(self.prefix.start_menu) if f.startswith("Wendlorf")], [SHORTCUT])
        self.assert_shortcut(self.prefix.menu_shortcut, default)
        self.assert_no_desktop_shortcut()

        # The shortcut starts the updated game in its folder, as the shell starts it.
        marker = os.path.join(self.work, "started-from-the-shortcut.txt")
        env = dict(self.prefix.env, WENDLORF_DEMO_MARKER="Z:" + marker.replace("/", "\\"))
        # (start does not wait for what a shortcut starts.)
        r = self.prefix.wine("start", "/unix", self.prefix.menu_shortcut, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(wait_until(lambda: os.path.exists(marker) and read(marker).count(b"\n") >= 3, 30),
                        "the shortcut did not start the game")
        self.assertEqual(read(marker).decode().splitlines(),
                         ["started", "cwd=" + default, "arg0=" + default + "\\VantorSim.exe"])

    def test_dir_and_noreg(self):
        cases = [
            # what, options, folder, registry and shortcut written
            ("--dir with a space and an umlaut", [], "C:\\Spiele mit Ümlaut\\Wendlorf", True),
            ("--noreg", ["--noreg"], "C:\\Spiele\\Ohne Registry", False),
        ]
        for what, options, folder_win, recorded in cases:
            with self.subTest(what):
                self.prefix.forget_install()
                self.assertEqual(self.silent(*options, "--url", self.fx.url("r19"), "--dir", folder_win), 0)
                self.assert_installed(folder_win, 19, self.fx.game(19))
                if recorded:
                    self.assert_registry(folder_win, 19)
                    self.assert_shortcut(self.prefix.menu_shortcut, folder_win)
                else:
                    self.assertIsNone(self.prefix.registry())
                    self.assertFalse(os.path.lexists(self.prefix.menu_shortcut))
                self.assert_no_desktop_shortcut()

    def test_embedded_package(self):
        embedded_game = read(DEMO_GAME)  # packed as it is, without a version mark
        cases = [
            ("no server at all", self.offline, 18, embedded_game),
            ("a manifest of 18 does not win", self.fx.url("r18"), 18, embedded_game),
            ("a manifest of 19 is downloaded", self.fx.url("r19"), 19, self.fx.game(19)),
        ]
        for what, url, version, game in cases:
            with self.subTest(what):
                self.prefix.forget_install()
                folder_win = "C:\\Spiele\\Eingebettet %d" % len(what)
                self.assertEqual(self.silent("--url", url, "--dir", folder_win, launcher=self.embedded), 0)
                self.assert_installed(folder_win, version, game)
                self.assert_registry(folder_win, version)

    def test_with_a_key_the_built_in_package_never_replaces_a_newer_game(self):
        """A launcher with a key falls back on its built-in 18 when the signature or the
        server fails: that never goes over the newer game installed."""
        key = os.path.join(self.fx.root, "launcher-18-keyed.key")
        made = subprocess.run([PUBLISH, "keygen", key], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        keyed = os.path.join(self.fx.root, "launcher-18-keyed.exe")
        shutil.copy(EMBEDDED, keyed)
        self.fx.publish("set-key", keyed, made.stdout.strip())
        launcher = self.prefix.install_launcher(keyed, "launcher-18-keyed.exe")
        self.prefix.forget_install()
        folder_win = "C:\\Spiele\\Neuer"
        folder = self.prefix.unix(folder_win)
        write(os.path.join(folder, "VantorSim.exe"), b"MZ installed 21")
        write(os.path.join(folder, "version.txt"), b"21\r\n21.0\r\n")
        cases = [
            ("no server at all", self.offline),
            ("an unsigned manifest of 19", self.fx.url("r19")),
        ]
        for what, url in cases:
            with self.subTest(what):
                self.assertEqual(self.silent("--noreg", "--url", url, "--dir", folder_win, launcher=launcher), 0)
                self.assertEqual(read(os.path.join(folder, "VantorSim.exe")), b"MZ installed 21")
                self.assertEqual(read(os.path.join(folder, "version.txt")), b"21\r\n21.0\r\n")
                self.assertEqual(sorted(os.listdir(folder)), ["VantorSim.exe", "version.txt"])

    def test_update_through_a_patch_and_back_to_the_package(self):
        folder_win = "C:\\Spiele\\Gepatcht"
        folder = self.prefix.unix(folder_win)
        log = os.path.join(self.prefix.user, "AppData", "Local", "Wendlorf-Simulator", "launcher.log")
        cases = [
            # what, release, file names fetched, the log's line
            ("the patch for the installed game", "p19", ["delta-"], "patch applied"),
            ("a damaged patch part", "p19-damaged", ["delta-"] * 3 + ["teil_01.bin"],
             "patch not used: download: digest mismatch"),
        ]
        for n, (what, release, wanted, line) in enumerate(cases):
            with self.subTest(what):
                self.prefix.forget_install()
                self.assertEqual(self.silent("--url", self.fx.url("p14"), "--dir", folder_win), 0)
                self.assert_installed(folder_win, 14, self.fx.padded_game(14))
                if os.path.exists(log):
                    os.remove(log)
                key = "patch%d" % n
                self.assertEqual(self.silent("--url", self.fx.url("_tag-%s/%s" % (key, release)), "--dir",
                                             folder_win), 0)
                self.assert_installed(folder_win, 19, self.fx.padded_game(19))
                self.assert_registry(folder_win, 19)
                files = [f for f in self.fx.fetched(key) if not f.startswith("manifest.")]
                # The patch's part first, then the package's; a large part may come in
                # ranges over several connections, so each is asked for at least as often
                # as it was tried.
                kinds = [next((w for w in wanted if f.startswith(w)), f) for f in files]
                self.assertEqual(sorted(kinds, key=lambda k: wanted.index(k) if k in wanted else -1), kinds, files)
                self.assertEqual(list(dict.fromkeys(kinds)), list(dict.fromkeys(wanted)), files)
                for w in set(wanted):
                    self.assertGreaterEqual(kinds.count(w), wanted.count(w), files)
                lines = read(log).decode(errors="replace").splitlines()
                self.assertEqual(sum(line in l for l in lines), 1, lines)
        self.assertEqual(sorted(os.listdir(folder)), ["VantorSim.exe", "version.txt"])

    def test_failures_leave_the_old_install_as_it_was(self):
        folder_win = "C:\\Spiele\\Alt"
        folder = self.prefix.unix(folder_win)
        self.assertEqual(self.silent("--url", self.fx.url("r14"), "--dir", folder_win), 0)
        link = read(self.prefix.menu_shortcut)
        write(self.prefix.unix("C:\\Spiele\\datei"), b"a file, not a folder")

        game = None
        def start_game():
            nonlocal game
            marker = os.path.join(self.work, "game-running.txt")
            env = dict(self.prefix.env, WENDLORF_DEMO_MARKER="Z:" + marker.replace("/", "\\"),
                       WENDLORF_DEMO_SLEEP="120")
            game = subprocess.Popen([WINE, folder_win + "\\VantorSim.exe"], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(game.wait)
            self.addCleanup(game.kill)
            self.assertTrue(wait_until(lambda: os.path.exists(marker), 30), "the game did not start")

        cases = [
            # what, launcher, url, --dir, before, exit code
            ("no manifest and no package", self.launcher, self.offline, folder_win, None, 1),
            ("a folder that cannot be created", self.launcher, self.fx.url("r19"), "C:\\Spiele\\datei\\Spiel",
             None, 1),
            ("a part is missing (404)", self.launcher, self.fx.url("f404"), folder_win, None, 3),
            ("a part is cut short", self.launcher, self.fx.url("fcut"), folder_win, None, 3),
            ("a part has the wrong digest", self.launcher, self.fx.url("fdigest"), folder_win, None, 3),
            ("the downloaded package is damaged", self.launcher, self.fx.url("fdamaged"), folder_win, None, 4),
            ("the embedded package is damaged", self.damaged, self.offline, folder_win, None, 4),
            ("the game is running", self.launcher, self.fx.url("run19"), folder_win, start_game, 1),
        ]
        for what, launcher, url, target, before, code in cases:
            with self.subTest(what):
                # Each failure on its own: no verified parts kept from the case before
                # (a later download would take them from the cache).
                shutil.rmtree(self.prefix.part_cache, ignore_errors=True)
                if before:
                    before()
                self.assertEqual(self.silent("--url", url, "--dir", target, launcher=launcher), code)
                self.assertEqual(sorted(os.listdir(folder)), ["VantorSim.exe", "version.txt"])
                self.assert_installed(folder_win, 14, self.fx.game(14))
                self.assert_registry(folder_win, 14)
                self.assertEqual(read(self.prefix.menu_shortcut), link)
                if target != folder_win:
                    self.assertFalse(os.path.exists(self.prefix.unix(target)))
                    self.assertEqual(read(self.prefix.unix("C:\\Spiele\\datei")), b"a file, not a folder")

        # Noticed before the download: not one part was asked for.
        self.assertEqual(self.fx.ask("_count-run19"), 0)
        # Once the game has ended the same update goes through.
        game.kill()
        game.wait()
        self.assertEqual(self.silent("--url", self.fx.url("run19"), "--dir", folder_win), 0)
        self.assertEqual(self.fx.ask("_count-run19"), 3)
        self.assert_installed(folder_win, 19, self.fx.game(19))
        self.assert_registry(folder_win, 19)


class WindowGroup(WineGroup):
    """A group whose launchers show their window on a private X server, driven with
    xdotool, read back from the screen."""

    @classmethod
    def display_name(cls):
        from window_support import Display
        cls.display = Display(1600, 1000)
        return cls.display.name

    @classmethod
    def setUpClass(cls):
        missing = [t for t in ("Xvfb", "xdotool", "import", "tesseract") if not shutil.which(t)]
        if missing:
            raise AssertionError("missing tools: " + " ".join(missing))
        super().setUpClass()
        # A fresh prefix has no Arial, the family every missing font falls back to.
        r = cls.prefix.wine("reg", "add", "HKCU\\Software\\Wine\\Fonts\\Replacements", "/v", "Arial",
                            "/d", "Liberation Sans", "/f")
        assert r.returncode == 0, r.stderr

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        if cls.display:
            cls.display.close()

    def setUp(self):
        super().setUp()
        self.marker = os.path.join(self.work, "game-started.txt")
        if os.path.exists(self.marker):
            os.remove(self.marker)
        self.env = dict(self.prefix.env, WENDLORF_DEMO_MARKER="Z:" + self.marker.replace("/", "\\"))
        self.procs = []

    def tearDown(self):
        for proc, out in self.procs:
            if proc.poll() is None:
                # Still open: the test failed on the way; the screen shows where.
                self.display.save(os.path.join(tempfile.gettempdir(), "wl-wine-window-%s.png" % self.id()))
                proc.kill()
                proc.wait()
            out.close()

    def open_window(self, *args, launcher=None, env=None):
        out = tempfile.TemporaryFile()
        proc = subprocess.Popen([WINE, launcher or self.launcher, *args], env=env or self.env,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        self.procs.append((proc, out))
        self.find_window(lambda: proc.poll() is not None and "the launcher ended with %s" % proc.returncode)
        return proc, out

    def find_window(self, ended=lambda: None, timeout=60):
        """Waits for a launcher window (until ended() says why there will be none) and
        takes its place as the origin of the layout's points; its id."""
        from window_support import TITLE

        def find():
            if ended():
                return "ended"
            for wid in self.display.xdotool("search", "--onlyvisible", "--name", "Launcher$", check=False).split():
                if self.display.xdotool("getwindowname", wid, check=False).strip() == TITLE:
                    return wid
            return None
        wid = wait_until(find, timeout, 0.2)
        self.assertNotEqual(wid, "ended", ended())
        self.assertTrue(wid, "no launcher window")
        geo = dict(l.split("=", 1) for l in self.display.xdotool("getwindowgeometry", "--shell", wid).split()
                   if "=" in l)
        self.origin = (int(geo["X"]), int(geo["Y"]))
        self.assertEqual((int(geo["WIDTH"]), int(geo["HEIGHT"])), (1120, 660))
        time.sleep(0.5)  # the first frames
        return wid

    def at(self, lx, ly):
        return self.origin[0] + lx, self.origin[1] + ly

    def click(self, lx, ly):
        self.display.xdotool("mousemove", *self.at(lx, ly))
        time.sleep(0.1)
        self.display.xdotool("click", "1")

    def grab(self, rect):
        x, y = self.at(rect[0], rect[1])
        return self.display.grab(x, y, rect[2], rect[3])

    def status(self):
        from window_support import STATUS_LINE
        x, y = self.at(STATUS_LINE[0], STATUS_LINE[1])
        return self.display.read_text(x, y, STATUS_LINE[2], STATUS_LINE[3])

    def banner(self):
        from window_support import STATUS_LINE, banner_of
        return banner_of(self.grab(STATUS_LINE))

    def assert_status(self, text, timeout=15):
        from window_support import similar
        seen = wait_until(lambda: similar(self.status(), text), timeout, 0.3)
        self.assertTrue(seen, "status line reads %r, not %r" % (self.status(), text))

    def assert_ends_cleanly(self, proc, out):
        self.assertEqual(proc.wait(30), 0)
        out.seek(0)
        self.assertEqual(out.read(), b"", "the launcher writes nothing to the console")


class Window(WindowGroup):
    @classmethod
    def make_releases(cls, fx):
        fx.release("r19", 19, parts=4)
        fx.serve()

    def test_install_shows_success_after_the_time_line_then_play_starts_the_game(self):
        from window_support import PRIMARY_BUTTON
        folder_win = "C:\\Spiele\\Fenster"
        exe = os.path.join(self.prefix.unix(folder_win), "VantorSim.exe")
        proc, out = self.open_window("--url", self.fx.url("r19"), "--dir", folder_win)
        self.assert_status("Bereit zur Installation")

        clicked = time.monotonic()
        self.click(*PRIMARY_BUTTON)
        file_time = success_time = None
        while time.monotonic() - clicked < 20 and success_time is None:
            if file_time is None and os.path.exists(os.path.join(self.prefix.unix(folder_win), "version.txt")):
                file_time = time.monotonic()
            if self.banner() == "success":
                success_time = time.monotonic()
            time.sleep(0.05)
        self.assertIsNotNone(file_time, "the game was not installed")
        self.assertIsNotNone(success_time, "no success line")
        # The job is quick; the success line waits for the 3.4-second time line.
        self.assertLess(file_time - clicked, 3.4)
        self.assertGreaterEqual(success_time - clicked, 3.4)
        self.assertLess(success_time - clicked, 8.0)
        self.assert_status("Installation abgeschlossen – gute Fahrt!")
        self.assert_installed(folder_win, 19, self.fx.game(19))
        self.assert_registry(folder_win, 19)
        self.assert_shortcut(self.prefix.menu_shortcut, folder_win)
        # The box "Desktop-Verknüpfung anlegen" is ticked at the start.
        self.assert_shortcut(self.prefix.desktop_shortcut, folder_win)
        self.assertFalse(os.path.exists(self.marker))

        # The button now reads "Spielen": the game starts in its folder, the launcher ends.
        self.click(*PRIMARY_BUTTON)
        self.assertTrue(wait_until(lambda: os.path.exists(self.marker) and read(self.marker).count(b"\n") >= 3, 30),
                        "the game did not start")
        self.assert_ends_cleanly(proc, out)
        self.assertEqual(read(self.marker).decode().splitlines(),
                         ["started", "cwd=" + folder_win, "arg0=" + folder_win + "\\VantorSim.exe"])
        self.assertTrue(os.path.exists(exe))

    def test_uninstall_yes_removes_the_game_its_shortcuts_and_the_key(self):
        from window_support import ACCENT, LINKS_ROW, MUTED
        folder_win = "C:\\Spiele\\Weg"
        folder = self.prefix.unix(folder_win)
        self.assertEqual(self.silent("--url", self.fx.url("r19"), "--dir", folder_win), 0)
        write(os.path.join(folder, "vantor_log.txt"), b"log of the game")
        shutil.copy(self.prefix.menu_shortcut, self.prefix.desktop_shortcut)
        # No --dir: the folder is the registry's.
        proc, out = self.open_window("--url", self.fx.url("r19"))
        self.assert_status("Bereit zur Abfahrt")

        # "Deinstallieren" is the grey link right of the orange "Ordner öffnen".
        row = self.grab(LINKS_ROW)
        orange = row.columns_near(ACCENT, 12)
        grey = [c for c in row.columns_near(MUTED, 12) if orange and c > max(orange)]
        self.assertTrue(grey, "no uninstall link")
        self.click(LINKS_ROW[0] + (grey[0] + grey[-1]) // 2, LINKS_ROW[1] + 8)

        def question():
            ids = self.display.xdotool("search", "--onlyvisible", "--name", "^Wendlorf-Simulator$",
                                       check=False).split()
            return ids[0] if ids else None
        box = wait_until(question, 10, 0.2)
        self.assertTrue(box, "no question was asked")
        self.assertTrue(os.path.exists(os.path.join(folder, "VantorSim.exe")), "nothing goes before the answer")
        # No is the default button: move to Yes, then press it.
        self.display.xdotool("windowfocus", "--sync", box)
        time.sleep(0.3)
        self.display.xdotool("key", "shift+Tab")
        time.sleep(0.2)
        self.display.xdotool("key", "space")

        self.assertTrue(wait_until(lambda: not os.path.exists(folder), 15), "the game's folder is still there")
        self.assert_status("Das Spiel wurde entfernt")
        self.assertFalse(os.path.lexists(self.prefix.menu_shortcut))
        self.assertFalse(os.path.lexists(self.prefix.desktop_shortcut))
        self.assertIsNone(self.prefix.registry())
        self.display.xdotool("key", "Escape")
        self.assert_ends_cleanly(proc, out)


class SelfUpdate(WindowGroup):
    """The Windows launcher replacing itself by a newer one: the launcher of this build
    (A) and one a version up (B), each given a key with set-key, and signed releases
    that offer B, as self_update_test.py has them on Linux."""

    @classmethod
    def make_releases(cls, fx):
        import self_update_support as su
        cls.su = su
        root = fx.root
        cls.keys = {n: su.keygen(PUBLISH, os.path.join(root, n + ".key")) for n in ("old", "new", "third")}
        both = [os.path.join(root, n + ".key") for n in ("old", "new")]
        cls.a = {n: su.keyed_copy(PUBLISH, LAUNCHER, k, os.path.join(root, "a-%s.exe" % n))
                 for n, k in cls.keys.items()}
        cls.b = su.keyed_copy(PUBLISH, NEWER, cls.keys["new"], os.path.join(root, "b-new.exe"))
        import json
        cls.version_a = json.loads(su.tool(PUBLISH, "show", "--json", LAUNCHER))["version"]
        cls.version_b = json.loads(su.tool(PUBLISH, "show", "--json", NEWER))["version"]
        su.signed_release(PUBLISH, fx.package(19), os.path.join(fx.www, "r"), 19, [cls.b], both)
        changes = {
            "platform": dict(data=su.other_machine(read(cls.b))),
            "carries": dict(version="3.0.0"),
            "older": dict(version="0.9"),
            "same": dict(version=cls.version_a),
        }
        for name, change in changes.items():
            su.change_launcher(su.copy_release(fx.www, "r", name), both, **change)
        digest = su.copy_release(fx.www, "r", "digest")
        damaged = bytearray(read(su.launcher_file(digest)))
        damaged[len(damaged) // 2] ^= 0x55
        write(su.launcher_file(digest), bytes(damaged))
        # The launcher's file slow to come (the window says what it does meanwhile); the
        # game's part slow to come (the new launcher still installs when the old one dies).
        slow, hold = su.copy_release(fx.www, "r", "slow"), su.copy_release(fx.www, "r", "hold")
        launcher_path = su.launcher_lines(slow)[0].split(";")[2]
        fx.serve(["slow/%s=_delay-4000" % launcher_path] +
                 ["hold/%s=_delay-6000" % p for p in part_paths(hold)] +
                 ["%s/%s=_tag-%s" % (n, launcher_path, n) for n in ["r", "digest", *changes]])

    cases = 0

    @classmethod
    def setUpClass(cls):
        if not NEWER or not os.path.exists(NEWER):
            raise AssertionError("missing: WL_NEWER_LAUNCHER_EXE (%s)" % (NEWER or "not set"))
        super().setUpClass()

    def place(self, launcher):
        """The launcher in a folder of its own with the stand-in beside it, a game folder
        of the case's own, no log of an earlier case; the folder (a host path)."""
        SelfUpdate.cases += 1
        self.case = SelfUpdate.cases
        name = "C:\\Selbst\\%s-%d" % (self.id().rsplit(".", 1)[1][:24], self.case)
        folder = self.prefix.unix(name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(STAND_IN, os.path.join(folder, "cabinet.dll"))
        shutil.copy(launcher, os.path.join(folder, "wendlorf-launcher.exe"))
        self.program_win = name + "\\wendlorf-launcher.exe"
        self.program = os.path.join(folder, "wendlorf-launcher.exe")
        self.game_win = "C:\\Spiele\\Selbst-%d" % self.case
        log = self.log_path()
        if os.path.exists(log):
            os.remove(log)
        return folder

    def log_path(self):
        return os.path.join(self.prefix.user, "AppData", "Local", "Wendlorf-Simulator", "launcher.log")

    def log(self):
        return read(self.log_path()).decode(errors="replace") if os.path.exists(self.log_path()) else ""

    def starts(self):
        return [l for l in self.log().splitlines() if " start: launcher " in l]

    def run_silent(self, release, *args):
        return self.silent("--noreg", "--url", self.fx.url(release), "--dir", self.game_win, *args,
                           launcher=self.program_win)

    def launcher_folder(self):
        return sorted(os.listdir(os.path.dirname(self.program)))

    def test_a_silent_install_updates_the_launcher_first_and_the_new_one_installs(self):
        self.place(self.a["old"])
        self.assertEqual(self.run_silent("r"), 0)
        self.assertEqual(read(self.program), read(self.b))
        self.assert_installed(self.game_win, 19, self.fx.game(19))
        starts = self.starts()
        self.assertEqual(len(starts), 2, starts)
        self.assertIn(" start: launcher %s (windows-x64)" % self.version_a, starts[0])
        self.assertIn(" start: launcher %s (windows-x64)" % self.version_b, starts[1])
        self.assertIn("launcher: the new launcher ended with code 0", self.log())
        # Once: the new launcher does not fetch itself again.
        self.assertEqual(self.fetches("r"), 1)
        # The old file ran until the new launcher ended: the next start removes it.
        self.assertEqual(self.launcher_folder(), ["cabinet.dll", "wendlorf-launcher.exe", "wendlorf-launcher.exe.alt"])
        self.assertEqual(self.run_silent("r"), 0)
        self.assertEqual(self.launcher_folder(), ["cabinet.dll", "wendlorf-launcher.exe"])
        self.assertEqual(self.fetches("r"), 1)
        self.assertIn("launcher: version %s offered, this is %s: kept" % (self.version_b, self.version_b),
                      self.log())

    def fetches(self, release):
        """How often the release's launcher file was fetched from its first byte: a
        download may take its later bytes in ranges over other connections."""
        import urllib.request
        with urllib.request.urlopen("http://127.0.0.1:%d/_ranges-%s" % (self.fx.port, release), timeout=10) as r:
            return sum(1 for l in r.read().decode().split("\n")[:-1] if l == "" or l.startswith("bytes=0-"))

    def test_refused_offers_leave_the_old_launcher_which_installs_the_game(self):
        from retry_policy import PART_RETRY
        cases = [
            # what, release, launcher, option, times the file was fetched, the log's reason
            ("a file of another digest", "digest", None, PART_RETRY.attempts, "not replaced: download: digest mismatch"),
            ("a program of another platform", "platform", None, 1, "its file is no program for windows-x64"),
            ("a file that carries another version than offered", "carries", None, 1,
             "its file carries version %s, not the 3.0.0 offered" % self.version_b),
            ("an older version", "older", None, 0, "version 0.9 offered, this is %s: kept" % self.version_a),
            ("the same version", "same", None, 0, "this is %s: kept" % self.version_a),
            ("a program file marked read-only", "r", "read-only", 0,
             "is marked read-only: the package manager updates it"),
            ("--noselfupdate", "r", "--noselfupdate", 0, "not replaced: --noselfupdate"),
        ]
        for what, release, how, asked, reason in cases:
            with self.subTest(what):
                self.prefix.forget_install()
                self.place(self.a["old"])
                if how == "read-only":
                    self.su.read_only(self.program)
                before = self.fetches(release)
                self.assertEqual(self.run_silent(release, *([how] if how == "--noselfupdate" else [])), 0)
                self.assertEqual(read(self.program), read(self.a["old"]))
                self.assert_installed(self.game_win, 19, self.fx.game(19))
                self.assertEqual(self.launcher_folder(), ["cabinet.dll", "wendlorf-launcher.exe"])
                self.assertEqual(self.fetches(release) - before, asked)
                self.assertEqual(len(self.starts()), 1)
                self.assertIn(reason, self.log())

    def test_a_manifest_signed_with_two_keys_is_taken_with_either_and_refused_with_a_third(self):
        for key, code in (("old", 0), ("new", 0), ("third", 1)):
            with self.subTest(key):
                self.prefix.forget_install()
                self.place(self.a[key])
                self.assertEqual(self.run_silent("r", "--noselfupdate"), code)
                self.assertEqual(os.path.exists(os.path.join(self.prefix.unix(self.game_win), "VantorSim.exe")),
                                 code == 0)

    def test_a_launcher_killed_on_the_way_leaves_one_that_starts(self):
        with self.subTest("killed after the move, while the new one installs"):
            self.prefix.forget_install()
            folder = self.place(self.a["old"])
            old = subprocess.Popen([WINE, self.program_win, "--silent-install", "--noreg", "--url",
                                    self.fx.url("hold"), "--dir", self.game_win], env=self.prefix.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(lambda: old.poll() is None and old.kill())
            b_size = os.path.getsize(self.b)
            self.assertTrue(wait_until(lambda: "start: launcher %s" % self.version_b in self.log(), 60),
                            "the new launcher did not start")
            self.assertEqual(os.path.getsize(self.program), b_size)
            old.kill()
            old.wait(30)
            # The new one goes on by itself and installs the game.
            self.assertTrue(wait_until(lambda: self.log().count("exit: code 0") == 1, 60), self.log())
            self.assert_installed(self.game_win, 19, self.fx.game(19))
            self.assertIn("wendlorf-launcher.exe.alt", os.listdir(folder))
            # Whichever is there starts, and removes what is left.
            self.assertEqual(self.run_silent("r"), 0)
            self.assertEqual(self.launcher_folder(), ["cabinet.dll", "wendlorf-launcher.exe"])
            self.assertIn("wendlorf-launcher.exe.alt, left by an update", self.log())
        with self.subTest("killed after the new file is written"):
            self.prefix.forget_install()
            folder = self.place(self.a["old"])
            write(self.program + ".neu", read(self.b))
            self.assertEqual(self.run_silent("r", "--noselfupdate"), 0)
            self.assertEqual(self.launcher_folder(), ["cabinet.dll", "wendlorf-launcher.exe"])
            self.assertEqual(read(self.program), read(self.a["old"]))
            self.assertIn("wendlorf-launcher.exe.neu, left by an update", self.log())
            self.assert_installed(self.game_win, 19, self.fx.game(19))

    def test_the_window_says_so_then_the_new_launcher_opens_where_the_old_one_was(self):
        from window_support import PRIMARY_BUTTON
        self.prefix.forget_install()
        self.place(self.a["old"])
        env = dict(self.env, WENDLORF_LAUNCHER_WINDOW="210,130")
        proc, out = self.open_window("--noreg", "--url", self.fx.url("slow"), "--dir", self.game_win,
                                     launcher=self.program_win, env=env)
        self.assertEqual(self.origin, (210, 130))
        self.assert_status("Launcher wird aktualisiert …", timeout=10)
        self.assert_ends_cleanly(proc, out)
        self.assertEqual(read(self.program), read(self.b))
        self.find_window()
        self.assertEqual(self.origin, (210, 130))
        self.assert_status("Bereit zur Installation", timeout=20)
        self.click(*PRIMARY_BUTTON)
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.prefix.unix(self.game_win),
                                                                      "version.txt")), 30),
                        "the new launcher did not install the game")
        self.assert_installed(self.game_win, 19, self.fx.game(19))
        self.assertIn(" start: launcher %s (windows-x64) without a package, mode window" % self.version_b,
                      self.starts()[-1])
        self.display.xdotool("key", "Escape")
        self.assertTrue(wait_until(lambda: self.log().count("exit: code 0") == 2, 30), self.log())


def main():
    groups = {"silent": [SilentInstall], "window": [Window], "self": [SelfUpdate]}
    if len(sys.argv) != 2 or sys.argv[1] not in groups:
        print("usage: wine_install_test.py " + "|".join(groups), file=sys.stderr)
        return 2
    suite = unittest.TestSuite()
    for cls in groups[sys.argv[1]]:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(cls))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
