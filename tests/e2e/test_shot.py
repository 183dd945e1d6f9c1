"""--shot run as a user would: the built launcher writes PNG files of its window in the
preset states; the pictures' sizes, the colours the design fixes, the exit codes, and
(on Linux) the whole picture against golden files.

Usage: test_shot.py --program PATH [--wine WINE] [--update-golden] [unittest options]
Under --wine the Windows program runs in Wine (whose GDI+ draws), and the golden
pictures, which are Linux's, are not compared.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngread import read_png  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN_DIR = os.path.join(HERE, "golden")

PROGRAM = None
WINE = None
UPDATE_GOLDEN = False

# Nothing installed there, and no server answers: every picture shows the same state.
LINUX_DIR = "/srv/wendlorf-test/Wendlorf-Simulator"
WINDOWS_DIR = "C:\\Spiele\\Wendlorf-Test\\Wendlorf-Simulator"
DEAD_SERVER = "http://127.0.0.1:9"

PALETTE = {
    "background": (0xF5, 0xF2, 0xEB),
    "accent": (0xC9, 0x64, 0x42),
    "hovered": (0xB6, 0x56, 0x37),  # lerpColor(accent, accentDark, 0.75)
    "disabled": (0xE0, 0xCD, 0xC0),
    "track": (0xE5, 0xDF, 0xD4),
    "yellow": (0xF0, 0xC4, 0x00),
    "green": (0x00, 0x7A, 0x44),
    "panel": (0xFA, 0xF8, 0xF3),
    "thumb": (0xD0, 0xC9, 0xBD),
    "noPicture": (0xD6, 0xC8, 0xB6),
}

# name -> extra arguments; each gets a golden picture.
PRESETS = {
    "start": [],
    "hover": ["--hover"],
    "download": ["--state", "download"],
    "installing": ["--state", "installing", "--prog", "0.6"],
    "updating": ["--state", "updating", "--prog", "0.9"],
    "update": ["--state", "update"],
    "done": ["--state", "done"],
    "log": ["--state", "log"],
}


def native_path(path):
    if WINE:
        return "Z:" + path.replace("/", "\\")
    return path


class ExitCode(int):
    """An exit code that shows what the program wrote when an assertion prints it (under
    Wine, where the console is Wine's as well, that is the only trace of a failed start)."""

    def __new__(cls, code, said):
        value = super().__new__(cls, code)
        value.said = said
        return value

    def __repr__(self):
        return f"{int(self)} (it wrote: {self.said[-2000:]!r})"


def run_shot(out, *extra, env=None):
    """Runs the launcher with --shot; returns its exit code."""
    install_dir = WINDOWS_DIR if WINE else LINUX_DIR
    cmd = [PROGRAM, "--shot", native_path(out), "--dir", install_dir, "--url", DEAD_SERVER] + list(extra)
    if WINE:
        cmd = [WINE] + cmd
    run_env = dict(os.environ)
    run_env.pop("DISPLAY", None)  # --shot needs no display
    run_env.pop("WAYLAND_DISPLAY", None)
    run_env.setdefault("WINEDEBUG", "-all")
    if env:
        run_env.update(env)
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=run_env, timeout=120)
    if not WINE:
        # The launcher writes nothing to the console.
        assert done.stdout == b"" and done.stderr == b"", (done.stdout, done.stderr)
    return ExitCode(done.returncode, done.stdout + done.stderr)


def near(actual, expected, tol):
    return all(abs(a - e) <= tol for a, e in zip(actual[:3], expected))


class ShotTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wl-shot-")
        cls.cache = {}
        cls.files = {}
        if WINE:
            wine_font_replacement()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def shot(self, name, *extra):
        """The picture for a set of arguments, rendered once per test run."""
        key = (name,) + extra
        if key not in self.cache:
            out = os.path.join(self.tmp, "%s-%d.png" % (name, len(self.cache)))
            code = run_shot(out, *extra)
            self.assertEqual(code, 0, "exit code of --shot %s" % " ".join(extra))
            self.cache[key] = LazyPng(out)
            self.files[key] = out
        return self.cache[key]

    def assertColor(self, png, x, y, expected, tol=4, what=""):
        actual = png.pixel(x, y)
        self.assertTrue(near(actual, PALETTE.get(expected, expected), tol),
                        "%s at (%d, %d): %s, expected %s" % (what or expected, x, y, actual, expected))

    # ---- sizes ----

    def test_sizes_follow_the_scale(self):
        cases = [("1", 1120, 660), ("1.5", 1680, 990), ("2", 2240, 1320)]
        for scale, w, h in cases:
            with self.subTest(scale=scale):
                png = self.shot("size", "--scale", scale)
                self.assertEqual((png.width, png.height), (w, h))
                # The left panel and, right of pictureLeft, the picture.
                self.assertColor(png, 3, h // 2, "background")
                left = int(470 * float(scale))
                self.assertColor(png, left - 2, h // 3, "background")
                self.assertFalse(near(png.pixel(left + 2, h // 3), PALETTE["background"], 6))

    def test_scale_without_value_is_one(self):
        png = self.shot("trailing", "--scale")
        self.assertEqual((png.width, png.height), (1120, 660))

    # ---- colours the design fixes ----

    def test_primary_button_at_rest_hovered_and_disabled(self):
        # (52, 450): inside the button, left of its label, clear of the corners.
        self.assertColor(self.shot("start"), 52, 450, "accent", what="resting primary button")
        self.assertColor(self.shot("hover", "--hover"), 52, 450, "hovered", what="hovered primary button")
        self.assertColor(self.shot("download", "--state", "download"), 52, 450, "disabled",
                         what="primary button during download")
        # Disabled stays disabled when hovered.
        self.assertColor(self.shot("download-hover", "--state", "download", "--hover"), 52, 450, "disabled")

    def test_progress_fill(self):
        done = self.shot("done", "--state", "done")
        for x in (60, 200, 300):  # the full track is filled (the bus stands beyond 312)
            self.assertColor(done, x, 626, "accent", what="progress fill when done")
        download = self.shot("download", "--state", "download")
        self.assertColor(download, 100, 626, "accent", what="fill behind the bus")
        self.assertColor(download, 300, 626, "track", what="track ahead of the bus")
        start = self.shot("start")
        self.assertColor(start, 300, 626, "track", what="empty track")

    def test_stop_sign_discs(self):
        # At scale 2 the yellow ring is almost 4 px wide: disc centre (838, 1190).
        png = self.shot("size", "--scale", "2")
        self.assertColor(png, 838, 1177, "yellow", tol=10, what="outer disc")
        self.assertColor(png, 825, 1190, "yellow", tol=10, what="outer disc")
        self.assertColor(png, 838, 1181, "green", tol=10, what="inner disc")
        self.assertColor(png, 838, 1170, "background", tol=4, what="above the sign")

    def test_update_log_panel(self):
        png = self.shot("log", "--state", "log")
        for y in (200, 300, 500, 600):
            self.assertColor(png, 1088, y, "panel", what="panel body")
        # The built-in log overflows, so the thumb stands at the top of its track.
        self.assertColor(png, 1081, 180, "thumb", tol=6, what="scroll thumb")
        # Title ink somewhere in "Update-Log" at (526, 88).
        dark = sum(1 for x in range(526, 680) for y in range(88, 124) if sum(png.pixel(x, y)[:3]) < 200)
        self.assertGreater(dark, 80)
        # Closed, the same places show the picture.
        start = self.shot("start")
        self.assertFalse(near(start.pixel(1088, 300), PALETTE["panel"], 8))

    def test_picture_area_shows_the_picture(self):
        png = self.shot("start")
        colours = {png.pixel(x, y)[:3] for x in range(480, 1120, 40) for y in range(20, 640, 40)}
        self.assertGreater(len(colours), 100, "a picture, not a flat area")
        self.assertNotIn((0xD6, 0xC8, 0xB6), colours)
        # An evening sky at the top.
        top = png.pixel(700, 5)
        self.assertLess(sum(top[:3]), 300, "dark evening sky at the top: %s" % (top,))

    def test_caption_and_its_absence_with_the_log_open(self):
        start = self.shot("start")
        log = self.shot("log", "--state", "log")
        # White caption text at (494, 626); below the open panel's foot (632) only its
        # lower half shows, so count there.
        def bright(png):
            return sum(1 for x in range(494, 720) for y in range(635, 642) if min(png.pixel(x, y)[:3]) > 200)
        self.assertGreater(bright(start), 15)
        self.assertLess(bright(log), 3)

    # ---- exit codes ----

    def test_missing_folder_is_three(self):
        out = os.path.join(self.tmp, "no-such-folder", "shot.png")
        self.assertEqual(run_shot(out), 3)
        self.assertFalse(os.path.exists(os.path.dirname(out)))

    def test_bad_scales_are_three_without_a_file(self):
        for scale in ("0", "-1", "abc", "1e9", "nan", "inf", "-0.5", "100"):
            with self.subTest(scale=scale):
                out = os.path.join(self.tmp, "bad-scale.png")
                self.assertEqual(run_shot(out, "--scale", scale), 3)
                self.assertFalse(os.path.exists(out))

    def test_unknown_preset_renders_the_start_state(self):
        a = self.shot("start")
        b = self.shot("unknown", "--state", "fahrplan")
        if not same_file(a.path, b.path):
            self.assertEqual(difference(a, b)[0], 0)

    # ---- fonts ----

    def test_without_arial_the_generic_family_draws(self):
        if WINE:
            return self.without_arial_under_wine()
        conf = os.path.join(self.tmp, "fonts.conf")
        dejavu = "/usr/share/fonts/truetype/dejavu"
        if not os.path.isdir(dejavu):
            self.skipTest("no DejaVu fonts installed")
        with open(conf, "w") as f:
            f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                    "<fontconfig><dir>%s</dir><cachedir>%s</cachedir></fontconfig>\n"
                    % (dejavu, os.path.join(self.tmp, "fc-cache")))
        out = os.path.join(self.tmp, "dejavu.png")
        self.assertEqual(run_shot(out, env={"FONTCONFIG_FILE": conf}), 0)
        png = read_png(out)
        ink = sum(1 for x in range(45, 300) for y in range(90, 140) if sum(png.pixel(x, y)[:3]) < 150)
        self.assertGreater(ink, 500, "the title is drawn in the generic sans-serif family")
        # A different family than the usual Arial substitute: the picture differs there.
        self.assertGreater(difference(png, self.shot("start"))[0], 100)

    def without_arial_under_wine(self):
        """A fresh prefix has neither Segoe UI nor Arial (nor, without Wine's own fonts,
        GDI+'s generic families): the texts still come out, in what Wine maps a
        sans-serif to."""
        root = os.path.join(self.tmp, "bare-wine")
        home = os.path.join(root, "home")
        os.makedirs(home)
        env = {
            "WINEPREFIX": os.path.join(root, "prefix"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            # No menu entries into the home folder, no Mono or Gecko for the new prefix.
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree,mshtml=",
        }
        out = os.path.join(self.tmp, "bare-wine.png")
        try:
            self.assertEqual(run_shot(out, env=env), 0)
        finally:
            server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
            if os.path.exists(server):
                subprocess.run([server, "-k"], env=dict(os.environ, **env), capture_output=True, timeout=60)
        png = read_png(out)
        # The title and the status line at (48, 566).
        ink = sum(1 for x in range(45, 300) for y in range(90, 140) if sum(png.pixel(x, y)[:3]) < 150)
        self.assertGreater(ink, 500, "the title is drawn in the mapped sans-serif family")
        status = sum(1 for x in range(48, 240) for y in range(564, 582) if sum(png.pixel(x, y)[:3]) < 300)
        self.assertGreater(status, 60, "the status line is drawn")

    # ---- golden pictures ----

    def test_presets_match_their_golden_pictures(self):
        if WINE:
            self.skipTest("the golden pictures are drawn by the Linux backend")
        for name, extra in PRESETS.items():
            with self.subTest(preset=name):
                png = self.shot(name, *extra)
                golden_path = os.path.join(GOLDEN_DIR, name + ".png")
                if UPDATE_GOLDEN:
                    os.makedirs(GOLDEN_DIR, exist_ok=True)
                    shutil.copyfile(self.files[(name,) + tuple(extra)], golden_path)
                    continue
                self.assertTrue(os.path.exists(golden_path),
                                "no golden picture %s; run scripts/update-golden.sh" % golden_path)
                if same_file(self.files[(name,) + tuple(extra)], golden_path):
                    continue
                golden = read_png(golden_path)
                self.assertEqual((png.width, png.height), (golden.width, golden.height))
                problem = golden_problem(png, golden)
                self.assertIsNone(problem, "%s: %s; see scripts/update-golden.sh" % (name, problem))

    def test_the_golden_comparison_sees_a_new_button_but_not_a_shifted_glyph_edge(self):
        """A faint new button (the track's colour on the background, under 40 per channel
        from it, so no pixel counts as changed by the overall bound) fills whole tiles;
        text rasterised a little differently only touches the edges of its strokes."""
        start = self.shot("start")
        for x, y in ((200, 8), (330, 528)):  # where the left panel is empty
            button = Painted(start, [(x, y, 60, 46, PALETTE["track"])])
            self.assertLess(difference(button, start)[0], 1120 * 660 // 1000)
            self.assertIsNotNone(golden_problem(button, start), (x, y))
        # Every edge pixel of the title's and the tagline's strokes darker: no tile fills.
        edges = EdgesDarkened(start, 40, 80, 430, 290)
        self.assertGreater(difference(edges, start, tol=8)[0], 200)
        self.assertIsNone(golden_problem(edges, start))



def wine_font_replacement():
    """A fresh Wine prefix has no Arial, the family the launcher falls back to; Wine's
    font replacement lets Liberation Sans (metric-compatible) answer to that name."""
    subprocess.run([WINE, "reg", "add", "HKCU\\Software\\Wine\\Fonts\\Replacements", "/v", "Arial",
                    "/d", "Liberation Sans", "/f"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, WINEDEBUG="-all"), timeout=120)


class LazyPng:
    """A written picture, decoded on first use (decoding in Python is the slow part)."""

    def __init__(self, path):
        self.path = path
        self._png = None

    def __getattr__(self, name):
        if self._png is None:
            self._png = read_png(self.path)
        return getattr(self._png, name)


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


class Painted:
    """A picture with filled rectangles (x, y, w, h, rgb) drawn over it."""

    def __init__(self, png, rects):
        self.png, self.rects = png, rects
        self.width, self.height, self.channels = png.width, png.height, png.channels

    def pixel(self, x, y):
        for rx, ry, rw, rh, rgb in self.rects:
            if rx <= x < rx + rw and ry <= y < ry + rh:
                return tuple(rgb) + tuple(self.png.pixel(x, y)[3:])
        return self.png.pixel(x, y)

    def row(self, y):
        if any(ry <= y < ry + rh for _, ry, _, rh, _ in self.rects):
            return None  # differs from every real row
        return self.png.row(y)


class EdgesDarkened:
    """A picture whose pixels next to a brighter neighbour, in a box, are 30 darker: what
    a font rasterised slightly bolder does to text."""

    def __init__(self, png, x0, y0, x1, y1):
        self.png, self.box = png, (x0, y0, x1, y1)
        self.width, self.height, self.channels = png.width, png.height, png.channels

    def pixel(self, x, y):
        p = self.png.pixel(x, y)
        x0, y0, x1, y1 = self.box
        if x0 < x < x1 and y0 < y < y1:
            here = sum(p[:3])
            if any(sum(self.png.pixel(x + dx, y + dy)[:3]) > here + 90 for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                return tuple(max(0, c - 30) for c in p[:3]) + tuple(p[3:])
        return p

    def row(self, y):
        x0, y0, x1, y1 = self.box
        return None if y0 < y < y1 else self.png.row(y)


# A golden comparison looks at tiles of this size: a change that fills a tile is a new or
# moved shape, whatever its colour; font rasterising only touches the edges of strokes.
TILE = 16


def golden_problem(png, golden):
    """Why png is not golden's picture, or None. Antialiasing and font rasterising may
    move a little: a few pixels in all (one in a thousand, by more than 40 in a channel),
    and no tile more than half changed (by more than 8)."""
    if (png.width, png.height) != (golden.width, golden.height):
        return "size %dx%d, golden %dx%d" % (png.width, png.height, golden.width, golden.height)
    differing, worst = difference(png, golden)
    if differing >= png.width * png.height // 1000:
        return "%d pixels differ (worst %d)" % (differing, worst)
    tiles = {}
    for y in range(png.height):
        ra, rb = png.row(y), golden.row(y)
        if ra is not None and ra == rb and png.channels == golden.channels:
            continue
        for x in range(png.width):
            pa, pb = png.pixel(x, y), golden.pixel(x, y)
            if max(abs(pa[i] - pb[i]) for i in range(3)) > 8:
                key = (x // TILE, y // TILE)
                tiles[key] = tiles.get(key, 0) + 1
    full = [k for k, n in tiles.items() if n > TILE * TILE // 2]
    if full:
        x, y = min(full)
        return "%d tiles of %dx%d mostly changed, the first at (%d, %d)" % (len(full), TILE, TILE, x * TILE,
                                                                           y * TILE)
    return None


def difference(a, b, tol=40):
    """Pixels whose channels differ by more than tol, and the largest difference."""
    if (a.width, a.height) != (b.width, b.height):
        return a.width * a.height, 255
    count = 0
    worst = 0
    for y in range(a.height):
        ra, rb = a.row(y), b.row(y)
        if ra is not None and ra == rb and a.channels == b.channels:
            continue
        for x in range(a.width):
            pa, pb = a.pixel(x, y), b.pixel(x, y)
            d = max(abs(pa[i] - pb[i]) for i in range(3))
            if d > tol:
                count += 1
            worst = max(worst, d)
    return count, worst


def main():
    global PROGRAM, WINE, UPDATE_GOLDEN
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine")
    parser.add_argument("--update-golden", action="store_true")
    args, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(args.program)
    WINE = args.wine
    UPDATE_GOLDEN = args.update_golden
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
