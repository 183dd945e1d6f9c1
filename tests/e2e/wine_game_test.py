#!/usr/bin/env python3
"""The Linux launcher and a Windows game: the Windows build of the demo game, published
and served on 127.0.0.1, installed, then started under the real Wine from the window
and from the start-menu entry, and uninstalled, its Wine prefix moved to the trash; a
native game starts directly; without Wine the start fails with the error line.

WL_LAUNCHER, WL_PUBLISH and WL_DEMO_GAME name the built Linux programs. The Windows demo
game comes from the Windows build: WL_WIN_DEMO_GAME (set by scripts/test.sh, which then
requires it), else WL_WIN_DEMO_GAME_DEFAULT (the CMake cache's WENDLORF_WIN_DEMO_GAME);
run by hand without that file, the Wine cases skip and say why.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngread import read_png  # noqa: E402
from window_support import (LINKS_ROW, MUTED, ACCENT, PRIMARY_BUTTON, STATUS_LINE, Display,  # noqa: E402
                            Launcher, ReleaseServer, make_release, similar, user_env, wait_until)

LAUNCHER = os.environ.get("WL_LAUNCHER", "")
PUBLISH = os.environ.get("WL_PUBLISH", "")
DEMO_GAME = os.environ.get("WL_DEMO_GAME", "")
WIN_DEMO_GAME = os.environ.get("WL_WIN_DEMO_GAME", "")
WIN_DEMO_REQUIRED = bool(WIN_DEMO_GAME)
if not WIN_DEMO_GAME:
    WIN_DEMO_GAME = os.environ.get("WL_WIN_DEMO_GAME_DEFAULT", "")

DISPLAY = None
TOOLS = ("Xvfb", "xdotool", "import", "tesseract", "xprop", "gio", "desktop-file-validate")


def setUpModule():
    global DISPLAY
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        raise unittest.SkipTest("missing tools: " + " ".join(missing))
    DISPLAY = Display(1600, 1000)


def tearDownModule():
    if DISPLAY:
        DISPLAY.close()


def windows_path(path):
    """A Linux path as Wine shows it to the program (drive Z: is "/")."""
    return "Z:" + path.replace("/", "\\")


def children_of(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def end_wine(env, prefix):
    """Waits for the prefix's wineserver to end (it writes the registry back then)."""
    if os.path.isdir(prefix) and shutil.which("wineserver"):
        subprocess.run(["wineserver", "-w"], env={**env, "WINEPREFIX": prefix}, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Session(unittest.TestCase):
    """A player with a home folder of their own, a launcher window at a time."""

    def setUp(self):
        self.launchers = []

    def tearDown(self):
        for launcher in self.launchers:
            launcher.close()

    def start(self, folder, url, env):
        launcher = Launcher(LAUNCHER, DISPLAY, ["--url", url, "--dir", folder], env)
        self.launchers.append(launcher)
        return launcher

    def assert_status(self, launcher, text, timeout=8):
        seen = wait_until(lambda: (lambda t: t if similar(t, text) else None)(launcher.read(STATUS_LINE)),
                          timeout, 0.2)
        self.assertTrue(seen, f"status line is {launcher.read(STATUS_LINE)!r}, expected {text!r}")


@unittest.skipUnless(LAUNCHER and PUBLISH and DEMO_GAME, "needs WL_LAUNCHER, WL_PUBLISH, WL_DEMO_GAME")
class WindowsGameUnderWine(Session):
    """One installation and one prefix for the whole class: the first start pays for
    Wine's set-up, the later steps use what it made."""

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(WIN_DEMO_GAME):
            if WIN_DEMO_REQUIRED:
                raise AssertionError(f"WL_WIN_DEMO_GAME names no file: {WIN_DEMO_GAME!r}")
            raise unittest.SkipTest(f"no Windows demo game at {WIN_DEMO_GAME!r}: build the Windows "
                                    "program first (scripts/build.sh windows)")
        if not shutil.which("wine"):
            raise AssertionError("wine is not installed (scripts/apt-packages.txt)")
        cls.tmp = tempfile.mkdtemp(prefix="wl-wine-game-")
        cls.home = os.path.join(cls.tmp, "home")
        os.makedirs(cls.home)
        cls.env = user_env(cls.home)
        cls.env["WINEDEBUG"] = "-all"
        cls.env.pop("WINEPREFIX", None)
        cls.env.pop("WENDLORF_WINE", None)
        cls.prefix = os.path.join(cls.env["XDG_DATA_HOME"], "Wendlorf-Simulator", "wine")
        # Every character here means something to a shell or to the Exec quoting.
        cls.folder = os.path.join(cls.tmp, "Spiele $(touch gehackt) `touch gehackt` 'x' 50% $HOME",
                                  "Wendlorf-Simulator")
        cls.exe = os.path.join(cls.folder, "VantorSim.exe")
        release = make_release(PUBLISH, WIN_DEMO_GAME, os.path.join(cls.tmp, "release"), 21, "21.0",
                               parts=3)
        cls.server = ReleaseServer(release)
        r = subprocess.run([LAUNCHER, "--silent-install", "--url", cls.server.url, "--dir", cls.folder],
                           env=cls.env, capture_output=True, timeout=120)
        assert r.returncode == 0, (r.returncode, r.stdout, r.stderr)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "server", None):
            cls.server.close()
        if getattr(cls, "tmp", None):
            if os.path.isdir(cls.prefix) and shutil.which("wineserver"):
                subprocess.run(["wineserver", "-k"], env={**cls.env, "WINEPREFIX": cls.prefix},
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def assert_started_under_wine(self, marker):
        # Wine writes the prefix's registry when its server ends.
        end_wine(self.env, self.prefix)
        with open(marker, encoding="latin-1") as f:
            lines = f.read().splitlines()
        self.assertEqual(lines, ["started", "cwd=" + windows_path(self.folder), "arg0=" + windows_path(self.exe)])
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "system.reg")), "Wine did not use the prefix")
        self.assertFalse(os.path.exists(os.path.join(self.home, ".wine")), "Wine used its default prefix")
        for where in (self.tmp, os.path.dirname(self.folder), self.folder):
            self.assertFalse(os.path.exists(os.path.join(where, "gehackt")))

    def test_1_play_starts_the_game_under_wine_in_the_launchers_prefix(self):
        with open(self.exe, "rb") as f, open(WIN_DEMO_GAME, "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "system.reg")), "no Wine start yet")
        marker = os.path.join(self.tmp, "vom-launcher.txt")
        launcher = self.start(self.folder, self.server.url, {**self.env, "WENDLORF_DEMO_MARKER": marker})
        self.assert_status(launcher, "Bereit zur Abfahrt")
        launcher.click(*PRIMARY_BUTTON)
        # The launcher stays while Wine sets up the prefix on this first start, and says so.
        self.assert_status(launcher, "Wine wird für den ersten Start eingerichtet …", timeout=5)
        self.assertTrue(launcher.running())
        self.assertEqual(launcher.wait_exit(150), 0)
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, ".update-timestamp")), "ended before Wine was done")
        self.assertTrue(wait_until(lambda: os.path.exists(marker), 120, 0.2), "the game did not start under Wine")
        self.assert_started_under_wine(marker)
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, ".wendlorf-launcher")))
        self.assert_no_menu_entries_of_wines_own()

    def assert_no_menu_entries_of_wines_own(self):
        """Wine's menu builder is off: it wrote no entries, folders or menus of its own
        into the player's home."""
        found = []
        for base in (os.path.join(self.env["XDG_DATA_HOME"], "applications"),
                     os.path.join(self.env["XDG_DATA_HOME"], "desktop-directories"),
                     os.path.join(self.env["XDG_CONFIG_HOME"], "menus"),
                     os.path.join(self.home, "Desktop")):
            for folder, dirs, files in os.walk(base):
                found += [os.path.join(folder, n) for n in dirs + files if "wine" in n.lower()]
        self.assertEqual(found, [])

    def icon(self, side):
        return os.path.join(self.env["XDG_DATA_HOME"], "icons", "hicolor", f"{side}x{side}", "apps",
                            "de.wendlorf.launcher.game.png")

    def test_2_the_menu_entry_starts_it_the_same_way(self):
        entry = os.path.join(self.env["XDG_DATA_HOME"], "applications", "Wendlorf-Simulator.desktop")
        r = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=30)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        # It shows the game's own icon (tools/demo_game/make_demo_icon.py): its three
        # images, a PNG and two DIBs, as PNG files in the player's icon theme.
        with open(entry, encoding="utf-8") as f:
            self.assertIn("\nIcon=de.wendlorf.launcher.game\n", f.read())
        expected = {
            48: [((0, 0), (0x2E, 0x8B, 0x57, 255)), ((47, 47), (0x2E, 0x8B, 0x57, 255))],
            32: [((0, 0), None), ((3, 3), None), ((4, 0), (0xE0, 0x70, 0x20, 255)), ((31, 31), (0xE0, 0x70, 0x20, 255))],
            16: [((0, 0), (0x20, 0x40, 0xC0, 0xC0)), ((15, 15), (0x20, 0x40, 0xC0, 0xC0))],
        }
        for side, pixels in expected.items():
            png = read_png(self.icon(side))
            self.assertEqual((png.width, png.height), (side, side))
            for (x, y), colour in pixels:
                got = png.pixel(x, y)
                if colour is None:
                    self.assertEqual(got[3], 0, f"{side} px at {x},{y} is not transparent")
                else:
                    self.assertTrue(all(abs(a - b) <= 2 for a, b in zip(got, colour)), f"{side} px: {got} {colour}")
        self.assertFalse(os.path.exists(self.icon(256)))
        marker = os.path.join(self.tmp, "vom-menue.txt")
        # As a desktop starts it: from a folder of its own, with its own environment.
        r = subprocess.run(["gio", "launch", entry], cwd=self.home, capture_output=True, timeout=60,
                           env={**self.env, **DISPLAY.env(), "WENDLORF_DEMO_MARKER": marker})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(wait_until(lambda: os.path.exists(marker), 120, 0.2), "the entry did not start the game")
        self.assert_started_under_wine(marker)
        self.assert_no_menu_entries_of_wines_own()

    def test_3_uninstall_moves_the_prefix_to_the_trash_and_leaves_the_home_folders_it_linked(self):
        # Wine links the prefix's Documents and Desktop to the home folder.
        letter = os.path.join(self.home, "brief.txt")
        with open(letter, "w") as f:
            f.write("Lieber Fahrer")
        links = [os.path.join(d, n) for d, dirs, files in os.walk(os.path.join(self.prefix, "drive_c", "users"))
                 for n in dirs + files if os.path.islink(os.path.join(d, n))]
        self.assertTrue(links, "Wine made no links to the home folders")
        self.assertTrue(os.path.isdir(self.prefix))

        launcher = self.start(self.folder, self.server.url, self.env)
        self.assert_status(launcher, "Bereit zur Abfahrt")
        links_row = launcher.grab(LINKS_ROW)
        grey = [c for c in links_row.columns_near(MUTED, 12) if c > max(links_row.columns_near(ACCENT, 12))]
        self.assertTrue(grey, "no uninstall link")
        launcher.click(LINKS_ROW[0] + (grey[0] + grey[-1]) // 2, LINKS_ROW[1] + 8)
        question = wait_until(lambda: (DISPLAY.xdotool("search", "--onlyvisible", "--name", "^Wendlorf-Simulator$",
                                                       check=False).split() or [None])[0], 5)
        self.assertTrue(question, "no question was asked")
        DISPLAY.xdotool("windowfocus", "--sync", question)
        time.sleep(0.2)
        DISPLAY.xdotool("key", "alt+j")  # Ja
        self.assertTrue(wait_until(lambda: not os.path.exists(self.exe), 10), "the game was not removed")
        self.assert_status(launcher, "Das Spiel wurde entfernt", timeout=8)
        self.assertFalse(os.path.lexists(self.prefix), "the prefix the launcher made is left")
        # So do the game's icon and the folders the launcher made for the prefix and the
        # icon, empty now; the log names what went.
        self.assertFalse(os.path.exists(os.path.dirname(self.prefix)))
        for side in (48, 32, 16):
            self.assertFalse(os.path.exists(self.icon(side)))
        self.assertFalse(os.path.exists(os.path.join(self.env["XDG_DATA_HOME"], "icons")))
        with open(os.path.join(self.home, ".local", "state", "Wendlorf-Simulator", "launcher.log"),
                  encoding="utf-8", errors="replace") as f:
            logged = f.read()
        self.assertIn("uninstall: removed the empty folder %s\n" % os.path.dirname(self.prefix), logged)
        self.assertRegex(logged, r"uninstall: done, removed the game, the prefix \(see above\), .*shortcut.*icon")
        # Whole in the player's trash, the links to the home folders still links.
        trash = os.path.join(self.env["XDG_DATA_HOME"], "Trash")
        with open(os.path.join(trash, "info", "wine.trashinfo")) as f:
            paths = [urllib.parse.unquote(line[5:]) for line in f.read().splitlines() if line.startswith("Path=")]
        self.assertEqual(paths, [self.prefix])
        trashed = os.path.join(trash, "files", "wine")
        self.assertTrue(os.path.isfile(os.path.join(trashed, "system.reg")))
        self.assertTrue(os.path.isfile(os.path.join(trashed, ".wendlorf-launcher")))
        for link in links:
            self.assertTrue(os.path.islink(os.path.join(trashed, os.path.relpath(link, self.prefix))), link)
        with open(letter) as f:
            self.assertEqual(f.read(), "Lieber Fahrer")
        launcher.key("Escape")
        self.assertEqual(launcher.wait_exit(10), 0)


@unittest.skipUnless(LAUNCHER and DEMO_GAME, "needs WL_LAUNCHER, WL_DEMO_GAME")
class NativeGameAndNoWine(Session):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="wl-wine-none-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.env = user_env(self.home)
        self.env.pop("WINEPREFIX", None)
        self.folder = os.path.join(self.tmp, "Spiele", "Wendlorf-Simulator")
        self.prefix = os.path.join(self.env["XDG_DATA_HOME"], "Wendlorf-Simulator", "wine")
        self.marker = os.path.join(self.tmp, "gestartet.txt")

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def install(self, game):
        os.makedirs(self.folder)
        shutil.copy(game, os.path.join(self.folder, "VantorSim.exe"))
        with open(os.path.join(self.folder, "version.txt"), "wb") as f:
            f.write(b"21\r\n21.0\r\n")

    def test_a_native_game_starts_directly(self):
        self.install(DEMO_GAME)
        # A Wine that notes being started: it must not be.
        wine = os.path.join(self.tmp, "wine")
        asked = os.path.join(self.tmp, "wine-gefragt")
        with open(wine, "w") as f:
            f.write(f"#!/bin/sh\ntouch '{asked}'\n")
        os.chmod(wine, 0o755)
        launcher = self.start(self.folder, "http://127.0.0.1:1",
                              {**self.env, "WENDLORF_WINE": wine, "WENDLORF_DEMO_MARKER": self.marker})
        self.assert_status(launcher, "Bereit zur Abfahrt")
        launcher.click(*PRIMARY_BUTTON)
        self.assertTrue(wait_until(lambda: os.path.exists(self.marker), 10), "the game did not start")
        self.assertEqual(launcher.wait_exit(10), 0)
        exe = os.path.join(self.folder, "VantorSim.exe")
        with open(self.marker) as f:
            self.assertEqual(f.read().splitlines(), ["started", "cwd=" + self.folder, "arg0=" + exe])
        self.assertFalse(os.path.exists(asked), "a native game went to Wine")
        self.assertFalse(os.path.exists(self.prefix), "a native game needs no prefix")

    @unittest.skipUnless(os.path.isfile(WIN_DEMO_GAME) or WIN_DEMO_REQUIRED,
                         f"no Windows demo game at {WIN_DEMO_GAME!r}: build the Windows program first")
    def test_without_wine_the_start_fails_with_the_error_line(self):
        self.install(WIN_DEMO_GAME)
        empty = os.path.join(self.tmp, "leer")
        os.makedirs(empty)
        env = {k: v for k, v in self.env.items() if k != "WENDLORF_WINE"}
        env.update({"PATH": empty, "WENDLORF_DEMO_MARKER": self.marker})
        launcher = self.start(self.folder, "http://127.0.0.1:1", env)
        self.assert_status(launcher, "Bereit zur Abfahrt")
        launcher.click(*PRIMARY_BUTTON)
        self.assertTrue(wait_until(lambda: launcher.status_banner() == "error", 5), "no error line")
        # It names what is missing and the package to install.
        self.assert_status(launcher, "Wine fehlt – bitte das Paket wine installieren.")
        # The launcher stays, starts nothing and creates no prefix.
        time.sleep(0.5)
        self.assertTrue(launcher.running())
        self.assertEqual(children_of(launcher.proc.pid), [])
        self.assertFalse(os.path.exists(self.marker))
        self.assertFalse(os.path.exists(self.prefix))
        launcher.key("Escape")
        self.assertEqual(launcher.wait_exit(10), 0)
        self.assertEqual(launcher.output(), b"", "the launcher writes nothing to the console")
        # The diagnostic log names the reason.
        with open(os.path.join(self.home, ".local", "state", "Wendlorf-Simulator", "launcher.log"),
                  encoding="utf-8", errors="replace") as f:
            logged = f.read()
        self.assertIn("start the game %s: no Wine found\n" % os.path.join(self.folder, "VantorSim.exe"), logged)


if __name__ == "__main__":
    unittest.main()
