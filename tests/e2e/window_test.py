#!/usr/bin/env python3
"""The launcher window as a new user meets it, on a private X server.

The real program is started against a release on a loopback server (made by the
publisher tool from the demo game), driven with xdotool, and watched through screen
pixels and the text tesseract reads off the screen.

WL_LAUNCHER, WL_PUBLISH and WL_DEMO_GAME name the built programs.
"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from window_support import (ACCENT, CLOSE_BUTTON, DISABLED_BUTTON, ERROR, LINKS_ROW, LOG_BUTTON, LOG_PANEL, MUTED,
                            PRIMARY_BUTTON, STATUS_LINE, SUCCESS, TITLE, Display, Launcher,
                            PANEL, ReleaseServer, closed_port, have_tools, make_release, part_paths, similar,
                            user_env, wait_until)
from retry_policy import PART_RETRY

LAUNCHER = os.environ.get("WL_LAUNCHER", "")
PUBLISH = os.environ.get("WL_PUBLISH", "")
DEMO_GAME = os.environ.get("WL_DEMO_GAME", "")

DISPLAY = None


def setUpModule():
    global DISPLAY
    missing = [t for t in ("Xvfb", "xdotool", "import", "tesseract", "xprop") if not shutil.which(t)]
    if missing:
        raise unittest.SkipTest("missing tools: " + " ".join(missing))
    # Large enough for the window at scale 2.
    DISPLAY = Display(2600, 1600)


def tearDownModule():
    if DISPLAY:
        DISPLAY.close()


class WindowCase(unittest.TestCase):
    """A user with home folder of their own; launchers and servers are ended afterwards."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="wl-window-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.env = user_env(self.home)
        self.marker = os.path.join(self.tmp, "spiel-gestartet.txt")
        self.env["WENDLORF_DEMO_MARKER"] = self.marker
        self.install_dir = os.path.join(self.tmp, "Spiele", "Wendlorf-Simulator")
        self.launchers = []
        self.servers = []

    def tearDown(self):
        said = b""
        for launcher in self.launchers:
            if self._outcome_failed():
                DISPLAY.save(os.path.join(tempfile.gettempdir(), f"wl-window-fail-{self.id()}.png"))
            launcher.close(keep_output=True)
            said += launcher.output()
            launcher.release()
        for server in self.servers:
            server.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
        # The launcher writes nothing to the console, in any test (a sanitizer's report
        # would be written there too).
        self.assertEqual(said.decode(errors="replace")[-6000:], "")

    def _outcome_failed(self):
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        if result is None:
            return False
        return any(t is self for t, _ in result.failures + result.errors)

    def serve_release(self, version=21, name="21.0", parts=1):
        folder = make_release(PUBLISH, DEMO_GAME, os.path.join(self.tmp, f"release-{version}"),
                              version, name, parts, notes=("Neue Linie 42",))
        server = ReleaseServer(folder)
        self.servers.append(server)
        return server, folder

    def start(self, url="http://127.0.0.1:1", extra_env=None, folder=None):
        env = dict(self.env)
        env.update(extra_env or {})
        launcher = Launcher(LAUNCHER, DISPLAY, ["--url", url, "--dir", folder or self.install_dir], env)
        self.launchers.append(launcher)
        return launcher

    def install_game(self, version=21, folder=None):
        folder = folder or self.install_dir
        os.makedirs(folder, exist_ok=True)
        shutil.copy(DEMO_GAME, os.path.join(folder, "VantorSim.exe"))
        with open(os.path.join(folder, "version.txt"), "wb") as f:
            f.write(f"{version}\r\n{version}.0\r\n".encode())

    def assert_status(self, launcher, text, timeout=8):
        seen = wait_until(lambda: (lambda t: t if similar(t, text) else None)(launcher.read(STATUS_LINE)), timeout, 0.2)
        self.assertTrue(seen, f"status line is {launcher.read(STATUS_LINE)!r}, expected {text!r}")

    def assert_closes_cleanly(self, launcher):
        self.assertEqual(launcher.wait_exit(10), 0)
        self.assertEqual(launcher.output(), b"", "the launcher writes nothing to the console")


@unittest.skipUnless(LAUNCHER and PUBLISH and DEMO_GAME, "needs WL_LAUNCHER, WL_PUBLISH, WL_DEMO_GAME")
class TheWindow(WindowCase):
    def test_appears_with_class_title_size_and_centred(self):
        cases = [
            # environment, window size, top-left on the 2600 x 1600 screen, device px per logical px
            ({}, (1120, 660), (740, 470), 1),
            ({"GDK_SCALE": "2"}, (2240, 1320), (180, 140), 2),
        ]
        for extra, size, origin, scale in cases:
            with self.subTest(scale=scale):
                launcher = self.start(extra_env=extra)
                self.assertEqual(launcher.name(), TITLE)
                self.assertIn('"WendlorfLauncher", "WendlorfLauncher"', launcher.wm_class())
                w_icon, h_icon = launcher.icon_size()
                self.assertGreaterEqual(min(w_icon, h_icon), 32, "the bus icon is set")
                x, y, w, h = launcher.geometry()
                self.assertEqual((w, h), size)
                self.assertEqual((x, y), origin)
                # Offline and nothing installed: the status line says so, at the scale's place.
                if scale == 1:
                    self.assert_status(launcher, "Keine Verbindung zum Server")
                # Input follows the scale too: the close button at its scaled place closes.
                launcher.click(*CLOSE_BUTTON, scale=scale)
                self.assert_closes_cleanly(launcher)


    def test_a_long_version_name_stays_in_its_column(self):
        """A manifest may name a version with 15 capitals: the version line is fitted
        to the column as the status line is, and reads in full."""
        server, _ = self.serve_release(21, "STADTBUSVERKEHR")
        self.install_game(14)
        launcher = self.start(server.url)
        self.assert_status(launcher, "Update bereit")
        block = (46, 476, 378, 36)
        text = launcher.read(block, lines=2)
        self.assertTrue(similar(text, "Installiert: Version 14 · Update auf STADTBUSVERKEHR bereit"), text)
        beside = launcher.grab((424, 476, 46, 36))
        self.assertLess(beside.count_near((0xB0, 0x52, 0x34), 40), 3, "the version line runs out of its column")
        launcher.key("Escape")
        self.assert_closes_cleanly(launcher)

    def test_labels_stand_centred_on_their_controls(self):
        """As Segoe UI puts them on Windows: the capitals' middle on the middle of the
        button, and of the checkbox beside its label."""
        launcher = self.start()
        self.assert_status(launcher, "Keine Verbindung zum Server")

        def ink_middle(rect, ink, ground):
            """The middle of the label's first letter (a capital) from its top row to its
            foot, a pixel counting as ink when its green channel is nearer the ink's
            than the ground's."""
            picture = launcher.grab(rect)
            weight = [[min(max((picture.pixel(x, y)[1] - ground) / (ink - ground), 0.0), 1.0)
                       for x in range(picture.w)] for y in range(picture.h)]
            columns = [sum(weight[y][x] for y in range(picture.h)) for x in range(picture.w)]
            first = next(x for x, c in enumerate(columns) if c > 0.5)
            end = next((x for x in range(first, picture.w) if columns[x] < 0.1), picture.w)
            inked = [y for y in range(picture.h) if max(weight[y][first:end]) > 0.5]
            self.assertGreater(len(inked), 5, "no label in %s" % (rect,))
            return rect[1] + (inked[0] + inked[-1] + 1) / 2

        cases = [
            # what, a box around the label only, the label's and the ground's green, the middle
            ("Erneut versuchen", (70, 436, 152, 30), 0xFF, 0x64, 451),
            ("Update-Log", (270, 436, 108, 30), 0x3A, 0xF2, 451),
            ("Desktop-Verknüpfung anlegen", (74, 528, 200, 26), 0x3A, 0xF2, 544.5),
        ]
        for what, rect, ink, ground, middle in cases:
            with self.subTest(what):
                self.assertAlmostEqual(ink_middle(rect, ink, ground), middle, delta=1.2)
        launcher.key("Escape")
        self.assert_closes_cleanly(launcher)

    def test_without_a_display_the_window_mode_ends_at_once(self):
        # A loop without a window would never end: no display, no window, exit code 1.
        cases = [("no DISPLAY", None), ("a display nobody serves", ":987")]
        for name, value in cases:
            with self.subTest(name):
                env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
                if value:
                    env["DISPLAY"] = value
                r = subprocess.run([LAUNCHER, "--url", "http://127.0.0.1:1", "--dir", self.install_dir],
                                   env=env, capture_output=True, timeout=30)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout + r.stderr, b"")


@unittest.skipUnless(LAUNCHER and PUBLISH and DEMO_GAME, "needs WL_LAUNCHER, WL_PUBLISH, WL_DEMO_GAME")
class InstallAndPlay(WindowCase):
    def test_install_shows_success_after_the_time_line_then_play_starts_the_game(self):
        server, _ = self.serve_release(parts=3)
        launcher = self.start(server.url)
        self.assertTrue(wait_until(lambda: server.requests("/manifest.txt"), 10), "no update check")
        self.assert_status(launcher, "Bereit zur Installation")

        clicked = time.monotonic()
        launcher.click(*PRIMARY_BUTTON)
        exe = os.path.join(self.install_dir, "VantorSim.exe")
        file_time = success_time = None
        while time.monotonic() - clicked < 15 and success_time is None:
            now = time.monotonic()
            if file_time is None and os.path.exists(os.path.join(self.install_dir, "version.txt")):
                file_time = now
            banner = launcher.status_banner()
            if banner == "success":
                success_time = time.monotonic()
            time.sleep(0.05)
        self.assertIsNotNone(file_time, "the game was not installed")
        self.assertIsNotNone(success_time, "no success line")
        # The job itself was quick; the line waits for the 3.4-second time line.
        self.assertLess(file_time - clicked, 3.0)
        self.assertGreaterEqual(success_time - clicked, 3.4)
        self.assertLess(success_time - clicked, 6.5)
        self.assert_status(launcher, "Installation abgeschlossen – gute Fahrt!")
        with open(exe, "rb") as f, open(DEMO_GAME, "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertFalse(os.path.exists(self.marker))

        # The button now reads "Spielen": the game starts in its folder, the launcher ends.
        launcher.click(*PRIMARY_BUTTON)
        self.assertTrue(wait_until(lambda: os.path.exists(self.marker), 10), "the game did not start")
        self.assert_closes_cleanly(launcher)
        with open(self.marker) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "started")
        self.assertEqual(lines[1], "cwd=" + os.path.realpath(self.install_dir))
        self.assertEqual(lines[2:], ["arg0=" + exe], "the game gets no arguments")

    def test_failing_download_shows_its_error_at_once(self):
        server, folder = self.serve_release(parts=2)
        # The refused part is one the release really has, in any build of the game.
        parts = part_paths(folder)
        self.assertEqual(len(parts), 2)
        self.assertTrue(os.path.exists(os.path.join(folder, parts[1])))
        server.refuse("/" + parts[1])
        launcher = self.start(server.url)
        self.assertTrue(wait_until(lambda: server.requests("/manifest.txt"), 10), "no update check")
        self.assert_status(launcher, "Bereit zur Installation")
        waits = PART_RETRY.waits(PART_RETRY.attempts)
        clicked = time.monotonic()
        launcher.click(*PRIMARY_BUTTON)
        error_time = wait_until(lambda: launcher.status_banner() == "error" and time.monotonic(),
                                sum(waits) + 10, 0.03)
        self.assertTrue(error_time, "no error line")
        attempts = server.requests("/" + parts[1])
        self.assertEqual(len(attempts), PART_RETRY.attempts, "every attempt the policy gives the broken part")
        # With the policy's waits in between, really waited, and none longer.
        for k, wait in enumerate(waits, 1):
            self.assertGreater(attempts[k] - attempts[k - 1], wait - 0.02, "the wait before attempt %d" % (k + 1))
        self.assertLess(error_time - clicked, sum(waits) + 1.3)
        # Shown as soon as the last attempt failed, not held back to the time line.
        self.assertLess(error_time - attempts[-1], 0.8)
        # The whole sentence, kept inside the left column (on two lines if need be).
        text = "Download fehlgeschlagen – bitte Internet prüfen und erneut versuchen."
        block = (STATUS_LINE[0], STATUS_LINE[1], STATUS_LINE[2], 34)
        self.assertTrue(similar(launcher.read(block, lines=2), text), launcher.read(block, lines=2))
        beside = launcher.grab((424, STATUS_LINE[1], 46, 34))
        self.assertLess(beside.count_near(ERROR, 40), 3, "the error line runs out of its column")
        self.assertFalse(os.path.exists(os.path.join(self.install_dir, "VantorSim.exe")))
        # The error stays; the launcher stays open for another try.
        time.sleep(0.5)
        self.assertEqual(launcher.status_banner(), "error")
        self.assertTrue(launcher.running())


    def test_retry_against_a_server_that_refuses_at_once_shows_connecting(self):
        """Nothing listens: each check fails within a millisecond. The click still shows
        "Verbinden …" (the disabled button) for half a second, then "Erneut versuchen"."""
        launcher = self.start("http://127.0.0.1:%d" % closed_port())
        self.assert_status(launcher, "Keine Verbindung zum Server")
        button = (PRIMARY_BUTTON[0] - 90, PRIMARY_BUTTON[1] - 15, 180, 30)

        def look():
            picture = launcher.grab(button)
            if picture.count_near(DISABLED_BUTTON, 6) > 1500:
                return "disabled"
            # Enabled: the accent, or on its way to the hovered shade under the pointer.
            return "enabled" if picture.count_near((0xBF, 0x5D, 0x3C), 16) > 1500 else None

        self.assertEqual(look(), "enabled")
        clicked = time.monotonic()
        launcher.click(*PRIMARY_BUTTON)
        disabled_at = wait_until(lambda: look() == "disabled" and time.monotonic(), 2, 0.01)
        self.assertTrue(disabled_at, "the click showed no reaction")
        self.assertTrue(similar(launcher.read(button), "Verbinden …"), launcher.read(button))
        enabled_at = wait_until(lambda: look() == "enabled" and time.monotonic(), 5, 0.01)
        self.assertTrue(enabled_at, "the button stayed disabled")
        # At least the half second from the click (the grabs see it a little late).
        self.assertGreaterEqual(enabled_at - clicked, 0.5)
        self.assertLess(enabled_at - clicked, 2.5)
        self.assert_status(launcher, "Keine Verbindung zum Server")
        launcher.key("Escape")
        self.assert_closes_cleanly(launcher)


@unittest.skipUnless(LAUNCHER and PUBLISH and DEMO_GAME, "needs WL_LAUNCHER, WL_PUBLISH, WL_DEMO_GAME")
class Input(WindowCase):
    def panel(self, launcher):
        return launcher.grab((LOG_PANEL[0] + 20, LOG_PANEL[1] + 20, 400, 400)).data

    def fully_open(self, launcher):
        """The panel has finished sliding in: its body is opaque, so where nothing is
        written on it (right of the text, below the content) it shows exactly its colour."""
        return all(launcher.grab((x, y, 1, 1)).pixel(0, 0) == PANEL for x, y in ((1068, 300), (800, 626)))

    def test_escape_closes_the_log_then_the_launcher(self):
        launcher = self.start()
        closed = self.panel(launcher)
        launcher.click(*LOG_BUTTON)
        self.assertTrue(wait_until(lambda: self.panel(launcher) != closed, 3), "the log did not open")
        launcher.move(300, 300)
        launcher.key("Escape")
        self.assertTrue(wait_until(lambda: self.panel(launcher) == closed, 3), "Escape did not close the log")
        self.assertTrue(launcher.running())
        launcher.key("Escape")
        self.assert_closes_cleanly(launcher)

    def test_the_wheel_scrolls_the_open_log(self):
        launcher = self.start()
        picture = self.panel(launcher)
        launcher.move(700, 300)
        launcher.display.xdotool("click", "5")  # wheel down with the log closed: nothing
        time.sleep(0.3)
        self.assertEqual(self.panel(launcher), picture)
        launcher.click(*LOG_BUTTON)
        self.assertTrue(wait_until(lambda: self.fully_open(launcher), 5), "the log did not open all the way")
        top = self.panel(launcher)
        launcher.move(700, 300)
        launcher.display.xdotool("click", "5")
        self.assertTrue(wait_until(lambda: self.panel(launcher) != top, 3), "one notch down scrolls")
        launcher.display.xdotool("click", "4")
        self.assertTrue(wait_until(lambda: self.panel(launcher) == top, 3), "one notch up comes back to the top")
        launcher.display.xdotool("click", "4")  # already at the top
        time.sleep(0.3)
        self.assertEqual(self.panel(launcher), top)

    def test_press_on_close_move_off_release_does_nothing(self):
        launcher = self.start()
        launcher.move(*CLOSE_BUTTON)
        launcher.display.xdotool("mousedown", "1")
        launcher.move(300, 300)
        launcher.display.xdotool("mouseup", "1")
        time.sleep(0.5)
        self.assertTrue(launcher.running(), "released off the button: the launcher stays")
        # Press and release on it close.
        launcher.click(*CLOSE_BUTTON)
        self.assert_closes_cleanly(launcher)

    def test_dragging_moves_the_window_where_the_picture_shows(self):
        cases = [
            # log open, where the press is (logical), moved?
            (False, (600, 300), True),
            (True, (600, 300), False),   # the open log covers the picture
            (True, (700, 30), True),     # the top strip drags always
            (False, (300, 300), False),  # the left panel never
        ]
        launcher = self.start()
        for log_open, (px, py), moves in cases:
            with self.subTest(log_open=log_open, at=(px, py)):
                if log_open:
                    launcher.click(*LOG_BUTTON)
                    time.sleep(0.8)
                x0, y0, _, _ = launcher.geometry()
                sx, sy = x0 + px, y0 + py
                DISPLAY.xdotool("mousemove", sx, sy)
                time.sleep(0.1)
                DISPLAY.xdotool("mousedown", "1")
                for i in range(1, 11):
                    DISPLAY.xdotool("mousemove", sx + 6 * i, sy + 4 * i)
                    time.sleep(0.02)
                time.sleep(0.2)
                DISPLAY.xdotool("mouseup", "1")
                time.sleep(0.3)
                x1, y1, _, _ = launcher.geometry()
                self.assertEqual((x1 - x0, y1 - y0), (60, 40) if moves else (0, 0))
                if log_open:
                    launcher.key("Escape")
                    time.sleep(0.8)
        self.assertTrue(launcher.running())


@unittest.skipUnless(LAUNCHER and PUBLISH and DEMO_GAME, "needs WL_LAUNCHER, WL_PUBLISH, WL_DEMO_GAME")
class Folders(WindowCase):
    def link_columns(self, launcher, colour, row=LINKS_ROW):
        return launcher.grab(row).columns_near(colour, 12)

    def dialog(self, title):
        def find():
            out = DISPLAY.xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False)
            return out.split()[0] if out.split() else None
        return wait_until(find, 5)

    def test_uninstall_asks_and_no_changes_nothing(self):
        self.install_game(21)
        launcher = self.start()
        self.assert_status(launcher, "Bereit zur Abfahrt")
        # "Deinstallieren" is the grey link right of the orange "Ordner öffnen".
        grey = [c for c in self.link_columns(launcher, MUTED) if c > max(self.link_columns(launcher, ACCENT))]
        self.assertTrue(grey, "no uninstall link")
        link = (LINKS_ROW[0] + (grey[0] + grey[-1]) // 2, LINKS_ROW[1] + 8)

        launcher.click(*link)
        question = self.dialog("Wendlorf-Simulator")
        self.assertTrue(question, "no question was asked")
        self.press_in(question, "Return")  # the default answer: No
        self.assertTrue(wait_until(lambda: not self.dialog_visible(question), 5))
        time.sleep(4.0)  # long enough for a job to have run
        self.assertTrue(os.path.exists(os.path.join(self.install_dir, "VantorSim.exe")))
        self.assert_status(launcher, "Bereit zur Abfahrt")

        launcher.click(*link)
        question = self.dialog("Wendlorf-Simulator")
        self.assertTrue(question, "no question the second time")
        self.press_in(question, "alt+j")  # Ja
        self.assertTrue(wait_until(lambda: not os.path.exists(os.path.join(self.install_dir, "VantorSim.exe")), 5))
        self.assert_status(launcher, "Das Spiel wurde entfernt", timeout=8)
        self.assertEqual(launcher.status_banner(), "text")
        self.assertFalse(os.path.exists(self.install_dir), "the empty folder is gone too")
        launcher.key("Escape")
        self.assert_closes_cleanly(launcher)

    def press_in(self, wid, key):
        DISPLAY.xdotool("windowfocus", "--sync", wid)
        time.sleep(0.2)
        DISPLAY.xdotool("key", key)

    def dialog_visible(self, wid):
        out = DISPLAY.xdotool("search", "--onlyvisible", "--name", ".", check=False)
        return wid in out.split()

    def test_open_folder_hands_the_folder_to_the_file_manager(self):
        # The user's file manager is a stand-in of ours: the default application for
        # folders, which notes what it was asked to open.
        opened = os.path.join(self.tmp, "geoeffnet.txt")
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        handler = os.path.join(self.tmp, "dateimanager.sh")
        with open(handler, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{opened}.tmp" && mv "{opened}.tmp" "{opened}"\n')
        os.chmod(handler, 0o755)
        with open(os.path.join(apps, "wl-dateimanager.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Dateimanager\n"
                    f"Exec={handler} %u\nMimeType=inode/directory;\nNoDisplay=true\n")
        os.makedirs(self.env["XDG_CONFIG_HOME"], exist_ok=True)
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ninode/directory=wl-dateimanager.desktop\n")
        # A folder name a shell would take apart.
        folder = os.path.join(self.tmp, "Spiele $(touch boese) ; x", "Wendlorf-Simulator")
        self.install_game(21, folder)
        launcher = self.start(folder=folder)
        self.assert_status(launcher, "Bereit zur Abfahrt")
        orange = self.link_columns(launcher, ACCENT)
        self.assertTrue(orange, "no open-folder link")
        launcher.click(LINKS_ROW[0] + (orange[0] + orange[-1]) // 2, LINKS_ROW[1] + 8)
        self.assertTrue(wait_until(lambda: os.path.exists(opened), 10), "the folder was not opened")
        with open(opened) as f:
            uri = f.read().strip()
        self.assertEqual(urllib.parse.unquote(urllib.parse.urlparse(uri).path), folder)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "boese")))
        self.assertTrue(launcher.running())
        launcher.key("Escape")
        self.assert_closes_cleanly(launcher)

    def test_change_folder_picks_up_an_installation_there(self):
        """The picker opens beside the install folder (else in the home folder), so that
        a folder name typed there is taken from that folder."""
        self.install_game(19, os.path.join(self.home, "Anderswo", "wendlorf-simulator"))
        self.install_game(20, os.path.join(self.home, "Anderswo", "Daneben", "Wendlorf-Simulator"))
        launcher = self.start()  # the install folder's parent is not there yet
        self.assert_status(launcher, "Keine Verbindung zum Server")
        version_line = (46, 486, 380, 22)

        def change_link():
            # "Ändern" is the orange link right of the install path (away from the
            # pointer, which darkens it).
            launcher.move(700, 300)
            time.sleep(0.4)
            row = (48, 512, 400, 18)
            orange = self.link_columns(launcher, ACCENT, row)
            self.assertTrue(orange, "no change-folder link")
            return (row[0] + (orange[0] + orange[-1]) // 2, row[1] + 8)

        # Cancel first: nothing changes.
        launcher.click(*change_link())
        chooser = self.dialog("Installationsordner wählen")
        self.assertTrue(chooser, "no folder dialog")
        self.press_in(chooser, "Escape")
        self.assertTrue(wait_until(lambda: not self.dialog_visible(chooser), 5))
        self.assert_status(launcher, "Keine Verbindung zum Server")

        cases = [
            # typed relative to where the picker opened, the version found there
            ("Anderswo/wendlorf-simulator", "Version 19 · installiert"),  # from the home folder
            ("Daneben", "Version 20 · installiert"),  # from Anderswo, beside the install folder
        ]
        for typed, version in cases:
            with self.subTest(typed):
                launcher.click(*change_link())
                chooser = self.dialog("Installationsordner wählen")
                self.assertTrue(chooser)
                DISPLAY.xdotool("windowfocus", "--sync", chooser)
                time.sleep(0.5)
                DISPLAY.xdotool("key", "ctrl+l")
                time.sleep(0.3)
                DISPLAY.xdotool("type", "--delay", "5", typed)
                time.sleep(0.3)
                DISPLAY.xdotool("key", "Return")
                self.assertTrue(wait_until(lambda: not self.dialog_visible(chooser), 5), "the dialog stayed")
                self.assert_status(launcher, "Bereit zur Abfahrt")
                self.assertTrue(similar(launcher.read(version_line), version), launcher.read(version_line))
        launcher.key("Escape")
        self.assert_closes_cleanly(launcher)

if __name__ == "__main__":
    unittest.main()
