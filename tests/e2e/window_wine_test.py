#!/usr/bin/env python3
"""The Windows launcher's window under Wine, on a private X server: it opens with its
title, size and centred place, and Escape closes it with exit code 0.

WL_LAUNCHER_EXE names the built wendlorf-launcher.exe, WL_WINE the wine program and
WL_WINEPREFIX a prefix of this test's own (made on first use, then reused). Wine's
desktop process stays bound to the display it started on, so the prefix's wineserver is
ended before and after the run.
"""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_support import TITLE, Display, wait_until  # noqa: E402

EXE = os.environ.get("WL_LAUNCHER_EXE", "")
WINE = os.environ.get("WL_WINE", "") or shutil.which("wine") or ""
PREFIX = os.environ.get("WL_WINEPREFIX", "")


@unittest.skipUnless(EXE and WINE and PREFIX and shutil.which("Xvfb") and shutil.which("xdotool"),
                     "needs WL_LAUNCHER_EXE, wine, WL_WINEPREFIX, Xvfb and xdotool")
class WindowsWindowUnderWine(unittest.TestCase):
    def setUp(self):
        self.display = Display(1600, 1000)
        self.env = {**os.environ, "WINEPREFIX": PREFIX, "WINEDEBUG": "-all", "DISPLAY": self.display.name}
        self.env.pop("WAYLAND_DISPLAY", None)
        self.stop_wine()

    def tearDown(self):
        self.stop_wine()
        self.display.close()

    def stop_wine(self):
        server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
        if os.path.exists(server) and os.path.isdir(PREFIX):
            subprocess.run([server, "-k"], env=self.env, capture_output=True, timeout=60)

    def find_window(self, proc, timeout):
        def find():
            if proc.poll() is not None:
                return "ended"
            out = self.display.xdotool("search", "--onlyvisible", "--name", "Launcher$", check=False)
            for wid in out.split():
                if self.display.xdotool("getwindowname", wid, check=False).strip() == TITLE:
                    return wid
            return None
        return wait_until(find, timeout, 0.5)

    def test_opens_with_its_title_and_closes_on_escape(self):
        os.makedirs(PREFIX, exist_ok=True)
        # A fresh prefix is set up on the first start, which takes a while.
        proc = subprocess.Popen([WINE, EXE, "--url", "http://127.0.0.1:1", "--dir", "C:\\wl-window-test"],
                                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wid = self.find_window(proc, 240)
            self.assertNotEqual(wid, "ended", f"the launcher ended with {proc.returncode}")
            self.assertTrue(wid, "no window titled " + TITLE)
            out = self.display.xdotool("getwindowgeometry", "--shell", wid)
            geo = dict(line.split("=", 1) for line in out.split() if "=" in line)
            self.assertEqual((int(geo["WIDTH"]), int(geo["HEIGHT"])), (1120, 660))
            self.assertEqual((int(geo["X"]), int(geo["Y"])), (240, 170))
            time.sleep(1.0)
            self.display.xdotool("mousemove", 700, 500)
            time.sleep(0.3)
            self.display.xdotool("key", "Escape")
            self.assertEqual(proc.wait(60), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    unittest.main()
