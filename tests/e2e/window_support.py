"""Helpers for driving the real launcher window on a private X server.

An Xvfb display (numbered by the server itself, so parallel runs never clash), the
window found and driven with xdotool, screen pixels read with ImageMagick's import, the
status line read back with tesseract, and a release served from a loopback HTTP server
that logs when each file was asked for.
"""

import functools
import http.server
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

TITLE = "Wendlorf-Simulator – Launcher"
WM_CLASS = "WendlorfLauncher"

# Logical layout of the window (1120 x 660).
PRIMARY_BUTTON = (146, 451)
LOG_BUTTON = (324, 451)
CLOSE_BUTTON = (1086, 32)
STATUS_LINE = (46, 560, 380, 28)  # x, y, w, h around the text at (48, 564)
LOG_PANEL = (498, 66, 594, 566)
LINKS_ROW = (48, 536, 380, 18)

# The left panel's colour, which no desktop theme paints.
BACKGROUND = (0xF5, 0xF2, 0xEB)

# The update-log panel's body.
PANEL = (0xFA, 0xF8, 0xF3)

# Palette (RGB) of the status line.
TEXT = (0x3E, 0x3A, 0x32)
SUCCESS = (0x44, 0x78, 0x48)
ERROR = (0xB0, 0x3A, 0x28)
MUTED = (0x78, 0x72, 0x67)
ACCENT = (0xC9, 0x64, 0x42)
DISABLED_BUTTON = (0xE0, 0xCD, 0xC0)


def have_tools(*names):
    return all(shutil.which(n) for n in names)


class Display:
    """A private Xvfb server; DISPLAY for the programs started against it."""

    def __init__(self, width=1600, height=1000):
        self.width, self.height = width, height
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def env(self):
        return {"DISPLAY": self.name}

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()

    def xdotool(self, *args, check=True):
        r = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                           env={**os.environ, "DISPLAY": self.name}, timeout=30)
        if check and r.returncode != 0:
            raise RuntimeError(f"xdotool {args}: {r.stderr}")
        return r.stdout

    def grab(self, x, y, w, h):
        """The screen's pixels in the rectangle, as a Picture."""
        data = subprocess.run(
            ["import", "-display", self.name, "-window", "root", "-crop", f"{w}x{h}+{x}+{y}",
             "+repage", "-depth", "8", "rgb:-"],
            capture_output=True, check=True, timeout=30).stdout
        return Picture(w, h, data)

    def save(self, path, x=0, y=0, w=None, h=None):
        w = w or self.width
        h = h or self.height
        subprocess.run(["import", "-display", self.name, "-window", "root", "-crop",
                        f"{w}x{h}+{x}+{y}", "+repage", path], check=True, timeout=30)

    def read_text(self, x, y, w, h, lines=1):
        """OCR of one line (or a block of lines) of German text on the screen."""
        with tempfile.TemporaryDirectory() as tmp:
            png = os.path.join(tmp, "line.png")
            subprocess.run(["import", "-display", self.name, "-window", "root", "-crop",
                            f"{w}x{h}+{x}+{y}", "+repage", "-resize", "300%",
                            "-colorspace", "gray", png], check=True, timeout=30)
            r = subprocess.run(["tesseract", png, "-", "-l", "deu", "--psm", "7" if lines == 1 else "6"],
                               capture_output=True, text=True, timeout=60)
            return " ".join(r.stdout.split())


class Picture:
    def __init__(self, w, h, data):
        self.w, self.h, self.data = w, h, data

    def pixel(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.data[i:i + 3])

    def count_near(self, colour, tolerance=24):
        """Pixels within tolerance (per channel) of colour."""
        n = 0
        r0, g0, b0 = colour
        d = self.data
        for i in range(0, len(d), 3):
            if abs(d[i] - r0) <= tolerance and abs(d[i + 1] - g0) <= tolerance and abs(d[i + 2] - b0) <= tolerance:
                n += 1
        return n

    def columns_near(self, colour, tolerance=24):
        """The x positions of columns holding a pixel near colour."""
        cols = set()
        r0, g0, b0 = colour
        for y in range(self.h):
            for x in range(self.w):
                i = (y * self.w + x) * 3
                if abs(self.data[i] - r0) <= tolerance and abs(self.data[i + 1] - g0) <= tolerance \
                        and abs(self.data[i + 2] - b0) <= tolerance:
                    cols.add(x)
        return sorted(cols)


def banner_of(picture):
    """Which colour the status line is drawn in: 'success', 'error' or 'text'."""
    counts = {name: picture.count_near(c, 20) for name, c in
              (("success", SUCCESS), ("error", ERROR), ("text", TEXT))}
    best = max(counts, key=counts.get)
    return best if counts[best] >= 15 else None


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def list_directory(self, path):
        self.send_error(404)
        return None

    def do_GET(self):
        server = self.server
        path = self.path.split("?")[0]
        with server.lock:
            server.requests.append((time.monotonic(), path))
        if path in server.refused:
            self.send_error(404)
            return
        super().do_GET()


class ReleaseServer:
    """Serves a folder on 127.0.0.1 and remembers when each path was asked for."""

    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.httpd.lock = threading.Lock()
        self.httpd.requests = []
        self.httpd.refused = set()
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def refuse(self, path):
        self.httpd.refused.add(path)

    def requests(self, path=None):
        with self.httpd.lock:
            return [t for t, p in self.httpd.requests if path is None or p == path]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def part_paths(folder):
    """The part paths the manifest.txt of a release folder names, in order (the tool
    puts them in a folder of their own, named after the release)."""
    with open(os.path.join(folder, "manifest.txt"), encoding="utf-8") as f:
        return [l[5:].split(";")[0] for l in f.read().split("\n") if l.startswith("teil=")]


def patch_part_paths(folder):
    """The paths of the patches' parts (deltateil= lines) that manifest.txt names, in
    order; they lie in the folder of the package's parts."""
    with open(os.path.join(folder, "manifest.txt"), encoding="utf-8") as f:
        return [l.split(";")[1] for l in f.read().split("\n") if l.startswith("deltateil=")]


def make_release(publish, game, folder, version, name, parts=1, notes=()):
    """A release folder of the game file made by the publisher tool, its package split
    into the given number of parts whatever size the build made the game."""
    package = folder + ".pkg"
    subprocess.run([publish, "pack", game, package], check=True, capture_output=True, timeout=120)
    args = [publish, "release", package, folder, "--version", str(version), "--name", name,
            "--date", "31.12.2026"]
    if parts > 1:
        args += ["--part-size", str(os.path.getsize(package) // parts + 1)]
    for n in notes:
        args += ["--note", n]
    subprocess.run(args, check=True, capture_output=True, timeout=120)
    return folder


def user_env(home):
    """A user of our own: home and XDG folders inside the test's folder, no proxies."""
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "LANG": "de_DE.UTF-8",
    })
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env


class Launcher:
    """The launcher program with its window on the display."""

    # The wait ends as soon as the first frame shows (about a second here); the long
    # bound is for the sanitizer build on a busy two-core machine.
    def __init__(self, program, display, args, env, timeout=60):
        self.display = display
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([program, *args], env={**env, **display.env()},
                                     stdout=self._out, stderr=self._err)
        try:
            self.window = self._find_window(timeout)
        except RuntimeError as e:
            # A launcher that shows no window in time is stuck somewhere: say where
            # before it is ended, so that a rare hang can be found from one failed run.
            where = self._stuck_report()
            self.close()
            self.release()
            raise RuntimeError(f"{e}{where}") from None

    def _stuck_report(self):
        if self.proc.poll() is not None:
            return ""
        report = ""
        windows = self.display.xdotool("search", "--pid", self.proc.pid, check=False).split()
        report += f"\nits X windows, mapped or not: {windows or 'none'}"
        said = self.output().decode(errors="replace")[-4000:]
        report += f"\nit wrote: {said!r}"
        if shutil.which("gdb"):
            try:
                r = subprocess.run(["gdb", "-p", str(self.proc.pid), "-batch", "-nx",
                                    "-ex", "thread apply all bt 40"],
                                   capture_output=True, text=True, timeout=120)
                threads = [line for line in r.stdout.splitlines()
                           if line.startswith(("Thread ", "#"))]
                report += "\nits threads:\n" + "\n".join(threads[-400:])
            except subprocess.TimeoutExpired:
                report += "\ngdb could not read its threads in time"
        return report

    def _find_window(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"the launcher ended with {self.proc.returncode} before its window appeared: "
                                   f"{self.output().decode(errors='replace')[-4000:]}")
            out = self.display.xdotool("search", "--onlyvisible", "--pid", self.proc.pid,
                                       "--class", WM_CLASS, check=False)
            ids = [w for w in out.split() if w]
            if ids:
                self.window = ids[0]
                self._wait_first_frame(deadline)
                return self.window
            time.sleep(0.05)
        raise RuntimeError("no launcher window appeared")

    def _wait_first_frame(self, deadline):
        """The window mapped is not yet the launcher drawn: wait until its own colours
        show, the left panel's plain colour left and right of the text column and the
        picture beside it (logical row y 300: x 20, 440 and 1000)."""
        seen = None
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError(f"the launcher ended with {self.proc.returncode} before its first frame: "
                                   f"{self.output().decode(errors='replace')[-4000:]}")
            try:
                x, y, w, h = self.geometry()
                scale = w / 1120
                row = self.display.grab(x, y + int(300 * scale), w, 1)
                seen = [row.pixel(int(lx * scale), 0) for lx in (20, 440, 1000)]
                if near(seen[0], BACKGROUND, 3) and near(seen[1], BACKGROUND, 3) \
                        and not near(seen[2], BACKGROUND, 12):
                    return
            except (RuntimeError, subprocess.CalledProcessError, subprocess.TimeoutExpired):
                pass  # the window may be between map and first configure
            if time.monotonic() > deadline:
                raise RuntimeError(f"the window showed no frame of its own in time: at logical (20, 300), "
                                   f"(440, 300) and (1000, 300) it shows {seen}, expected the panel colour "
                                   f"{BACKGROUND} twice and the picture")
            time.sleep(0.05)

    def geometry(self):
        out = self.display.xdotool("getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def name(self):
        return self.display.xdotool("getwindowname", self.window).strip()

    def wm_class(self):
        r = subprocess.run(["xprop", "-display", self.display.name, "-id", self.window, "WM_CLASS"],
                           capture_output=True, text=True, timeout=30)
        return r.stdout.strip()

    def icon_size(self):
        """Width and height of the first picture in _NET_WM_ICON, (0, 0) without one."""
        r = subprocess.run(["xprop", "-display", self.display.name, "-id", self.window, "-len", "16",
                            "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                           capture_output=True, text=True, timeout=30)
        values = r.stdout.split("=", 1)[1].split(",") if "=" in r.stdout else []
        try:
            return int(values[0]), int(values[1])
        except (IndexError, ValueError):
            return 0, 0

    def screen_point(self, lx, ly, scale=1):
        x, y, _, _ = self.geometry()
        return x + int(lx * scale), y + int(ly * scale)

    def move(self, lx, ly, scale=1):
        sx, sy = self.screen_point(lx, ly, scale)
        self.display.xdotool("mousemove", sx, sy)
        time.sleep(0.05)

    def click(self, lx, ly, scale=1):
        self.move(lx, ly, scale)
        self.display.xdotool("click", "1")
        time.sleep(0.05)

    def key(self, name):
        self.display.xdotool("key", name)

    def grab(self, rect, scale=1):
        lx, ly, lw, lh = rect
        x, y = self.screen_point(lx, ly, scale)
        return self.display.grab(x, y, int(lw * scale), int(lh * scale))

    def read(self, rect, lines=1):
        lx, ly, lw, lh = rect
        x, y = self.screen_point(lx, ly)
        return self.display.read_text(x, y, lw, lh, lines)

    def status_banner(self):
        return banner_of(self.grab(STATUS_LINE))

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.proc.poll() is None

    def output(self):
        """Everything the program wrote to standard output and error."""
        data = b""
        for f in (self._out, self._err):
            f.flush()
            f.seek(0)
            data += f.read()
        return data

    def close(self, keep_output=False):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if not keep_output:
            self.release()

    def release(self):
        """Lets go of the captured output (after close)."""
        self._out.close()
        self._err.close()


def near(colour, expected, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def closed_port():
    """A port on 127.0.0.1 that nothing listens on."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_until(condition, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def similar(a, b):
    """Loose equality of OCR text and the expected line."""
    import difflib
    norm = lambda s: "".join(ch for ch in s.lower() if ch.isalnum())
    return difflib.SequenceMatcher(None, norm(a), norm(b)).ratio() >= 0.85
