#!/usr/bin/env python3
"""The launcher as a Linux player gets it and the publisher tool as a studio gets it:
`cmake --install` of the build folder, and the two .debs that CPack makes of it
(wendlorf-launcher for players, wendlorf-publish for studios), installed with dpkg into a
scratch root, run, removed, and checked with lintian.

WL_BUILD_DIR names the built Linux tree, WL_APP_ID the menu entry's id and
WL_LAUNCHER_VERSION the package version.
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngread import read_png  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

BUILD = os.environ.get("WL_BUILD_DIR", "")
APP_ID = os.environ.get("WL_APP_ID", "")
VERSION = os.environ.get("WL_LAUNCHER_VERSION", "")
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
CHANGELOG_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "resources", "linux", "changelog")
# The two packages, each with its program where the .deb puts it (the launcher where
# Debian keeps games), its man page, its section and what it recommends.
PACKAGES = {
    "wendlorf-launcher": {"program": "usr/games/wendlorf-launcher", "page": "man6/wendlorf-launcher.6.gz",
                          "section": "games", "recommends": "wine",
                          "libraries": ("libc6", "libgtk-3-0", "libcurl4", "libwim15")},
    "wendlorf-publish": {"program": "usr/bin/wendlorf-publish", "page": "man1/wendlorf-publish.1.gz",
                         "section": "utils", "recommends": "", "libraries": ("libc6", "libssl3", "libwim15")},
}


def expected_files(prefix, package=None):
    """What cmake --install puts below prefix (package None), or what that .deb holds."""
    files = []
    if package in (None, "wendlorf-launcher"):
        files += [f"{prefix}/{'bin' if package is None else 'games'}/wendlorf-launcher",
                  f"{prefix}/share/applications/{APP_ID}.desktop",
                  f"{prefix}/share/metainfo/{APP_ID}.metainfo.xml",
                  f"{prefix}/share/man/man6/wendlorf-launcher.6.gz"]
        files += [f"{prefix}/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES]
    if package in (None, "wendlorf-publish"):
        files += [f"{prefix}/bin/wendlorf-publish", f"{prefix}/share/man/man1/wendlorf-publish.1.gz"]
    if package:
        files += [f"{prefix}/share/doc/{package}/changelog.gz", f"{prefix}/share/doc/{package}/copyright"]
    return sorted(files)


def files_below(root):
    out = []
    for folder, _, names in os.walk(root):
        out += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return sorted(out)


def update_slots(program):
    """The address and key slots of a launcher file (what the build's WENDLORF_UPDATE_URL
    and WENDLORF_UPDATE_KEY or set-url and set-key put there)."""
    with open(program, "rb") as f:
        data = f.read()
    slots = []
    for marker, size in ((b"@@WENDLORF-UPDATE-URL@@", 201), (b"@@WENDLORF-UPDATE-KEY@@", 64)):
        at = data.index(marker) + len(marker)
        slots.append(data[at:at + size])
    return slots


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=300, **kw)


def shot_env():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    return env


@unittest.skipUnless(BUILD and APP_ID and VERSION, "needs WL_BUILD_DIR, WL_APP_ID, WL_LAUNCHER_VERSION")
class Package(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="wl-package-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def assert_shot_runs(self, launcher, env=None):
        out = os.path.join(self.tmp, "shot.png")
        r = subprocess.run([launcher, "--shot", out, "--dir", os.path.join(self.tmp, "kein-spiel"),
                            "--url", "http://127.0.0.1:9"], capture_output=True, env=env or shot_env(),
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout + r.stderr, b"")
        png = read_png(out)
        self.assertEqual((png.width, png.height), (1120, 660))
        os.remove(out)

    def assert_menu_files_valid(self, share):
        desktop = os.path.join(share, "applications", APP_ID + ".desktop")
        r = run(["desktop-file-validate", desktop])
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        with open(desktop, encoding="utf-8") as f:
            entry = f.read()
        self.assertIn("\nExec=wendlorf-launcher\n", entry)
        self.assertIn(f"\nIcon={APP_ID}\n", entry)
        # The window's class, so that a desktop puts the window under this entry.
        self.assertIn("\nStartupWMClass=WendlorfLauncher\n", entry)

        metainfo = os.path.join(share, "metainfo", APP_ID + ".metainfo.xml")
        r = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotRegex(r.stdout, r"(?m)^[EW]: ", "errors or warnings")
        with open(metainfo, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(f"<id>{APP_ID}</id>", text)
        self.assertIn(f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>', text)
        self.assertIn(f'<release version="{VERSION}"', text)

        for n in ICON_SIZES:
            png = read_png(os.path.join(share, "icons", "hicolor", f"{n}x{n}", "apps", APP_ID + ".png"))
            self.assertEqual((png.width, png.height), (n, n))
            # The rounded tile: clear corners, the picture in the middle.
            self.assertEqual(png.pixel(0, 0)[3], 0, f"{n} px corner")
            self.assertEqual(png.pixel(n // 2, n // 2)[3], 255, f"{n} px middle")

    def test_cmake_install_puts_programs_menu_entry_icons_and_metadata_in_place(self):
        prefix = os.path.join(self.tmp, "Präfix mit Leerzeichen")
        r = run(["cmake", "--install", BUILD, "--prefix", prefix])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(files_below(prefix), [f[len("./"):] for f in expected_files(".")])
        for program in ("wendlorf-launcher", "wendlorf-publish"):
            self.assertTrue(os.access(os.path.join(prefix, "bin", program), os.X_OK))
        self.assert_menu_files_valid(os.path.join(prefix, "share"))
        self.assert_shot_runs(os.path.join(prefix, "bin", "wendlorf-launcher"))
        r = run([os.path.join(prefix, "bin", "wendlorf-publish"), "--help"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_help_and_version(os.path.join(prefix, "bin", "wendlorf-launcher"))

    def assert_help_and_version(self, launcher):
        """Both answer on the terminal, without a display and without touching the
        player's folders; the help names every option of the README's table."""
        home = os.path.join(self.tmp, "home")
        os.makedirs(home, exist_ok=True)
        env = dict(shot_env(), HOME=home)
        for var in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
            env.pop(var, None)
        r = run([launcher, "--version"], env=env)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, f"wendlorf-launcher {VERSION}\n", ""))
        r = run([launcher, "--help"], env=env)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertTrue(r.stdout.startswith("Aufruf:\n"), r.stdout)
        with open(os.path.join(HERE, "..", "..", "README.md"), encoding="utf-8") as f:
            rows = [line for line in f.read().splitlines() if line.startswith("| `--")]
        table = sorted({option for row in rows for option in re.findall(r"`(--[a-z-]+)", row)})
        self.assertGreaterEqual(len(table), 9, table)
        for option in table:
            self.assertRegex(r.stdout, rf"(?m)^  {option} ", option)
        self.assertEqual(os.listdir(home), [], "nothing written to the home folder")
        # Any other option still opens the window, which without a display cannot be.
        r = run([launcher, "--hilfe"], env=env)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", ""))

    def build_debs(self):
        """The two .debs of one cpack run, by package name."""
        out = os.path.join(self.tmp, "deb")
        r = run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        debs = sorted(f for f in os.listdir(out) if f.endswith(".deb"))
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(debs, sorted(f"{name}_{VERSION}_{arch}.deb" for name in PACKAGES))
        return {name: os.path.join(out, f"{name}_{VERSION}_{arch}.deb") for name in PACKAGES}

    def field(self, deb, name):
        return run(["dpkg-deb", "-f", deb, name]).stdout.strip()

    def assert_depends_cover_every_library(self, deb, depends, program):
        """Every library the package's program loads belongs to a package named in
        Depends, and this machine (where the build ran) satisfies each dependency."""
        names = {}
        for item in depends.split(","):
            m = re.fullmatch(r"\s*([a-z0-9.+-]+)(?::\S+)?\s*(?:\(\s*(>=|<=|>>|<<|=)\s*([^)\s]+)\s*\))?\s*", item)
            self.assertTrue(m, f"unexpected dependency {item!r}")
            names[m.group(1)] = (m.group(2), m.group(3))
        tree = tempfile.mkdtemp(prefix="inhalt-", dir=self.tmp)
        run(["dpkg-deb", "-x", deb, tree])
        dynamic = run(["readelf", "-d", os.path.join(tree, program)]).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        self.assertTrue(needed, program)
        for lib in needed:
            owner = run(["dpkg", "-S", "*/" + lib]).stdout
            packages = {line.split(":")[0] for line in owner.splitlines() if line}
            self.assertTrue(packages & names.keys(), f"{program}: {lib} of {packages} not in Depends: {depends}")
        for name, (op, version) in names.items():
            installed = run(["dpkg-query", "-W", "-f", "${Version}", name]).stdout.strip()
            self.assertTrue(installed, f"{name} is not installed here")
            if op:
                ops = {">=": "ge", "<=": "le", ">>": "gt", "<<": "lt", "=": "eq"}
                self.assertEqual(run(["dpkg", "--compare-versions", installed, ops[op], version]).returncode, 0,
                                 f"{name} {installed} does not satisfy {op} {version}")
        return names

    def scratch_root(self, depends):
        """An empty system root whose dpkg database holds this machine's records of
        the packages the .deb depends on (and nothing else), so that dpkg checks the
        dependencies for real without installing them there."""
        root = os.path.join(self.tmp, "wurzel")
        admin = os.path.join(root, "var", "lib", "dpkg")
        for sub in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, sub))
        records = []
        for name in depends:
            r = run(["dpkg-query", "-s", name])
            self.assertEqual(r.returncode, 0, r.stderr)
            records.append(r.stdout.strip() + "\n")
        with open(os.path.join(admin, "status"), "w") as f:
            f.write("\n".join(records))
        return root, admin

    def dpkg(self, root, *args):
        cmd = ["dpkg", f"--root={root}", "--log=/dev/null", *args]
        if os.geteuid() != 0:
            if not shutil.which("fakeroot"):
                self.skipTest("not root and no fakeroot for dpkg")
            cmd = ["fakeroot"] + cmd
        return run(cmd)

    def test_debs_install_run_and_remove_cleanly(self):
        """The players' package holds the launcher and nothing of the publisher tool, the
        studios' package the tool alone; both install side by side and go again."""
        debs = self.build_debs()
        names = {}
        everything = []
        for package, deb in debs.items():
            with self.subTest(package):
                want = PACKAGES[package]
                self.assertEqual(self.field(deb, "Package"), package)
                self.assertEqual(self.field(deb, "Version"), VERSION)
                self.assertEqual(self.field(deb, "Section"), want["section"])
                self.assertEqual(self.field(deb, "Recommends"), want["recommends"])
                # One source, two binary packages.
                self.assertIn(self.field(deb, "Source"), ("", "wendlorf-launcher"))
                depends = self.field(deb, "Depends")
                for lib in want["libraries"]:
                    self.assertRegex(depends, rf"(^|, ){re.escape(lib)}( |,|$)")
                names.update(self.assert_depends_cover_every_library(deb, depends, want["program"]))

                listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
                entries = {}
                for line in listing:
                    mode, owner, _size, _date, _time, path = line.split(None, 5)
                    entries[path] = (mode, owner)
                files = sorted(p for p, (m, _) in entries.items() if not m.startswith("d"))
                self.assertEqual(files, expected_files("./usr", package))
                everything += files
                self.assertEqual({o for _, o in entries.values()}, {"root/root"})
                for path, (mode, _) in entries.items():
                    want_mode = "drwxr-xr-x" if mode.startswith("d") else \
                        "-rwxr-xr-x" if "/bin/" in path or "/games/" in path else "-rw-r--r--"
                    self.assertEqual(mode, want_mode, path)

        root, admin = self.scratch_root(names)
        r = self.dpkg(root, "-i", *debs.values())
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for package in PACKAGES:
            status = run(["dpkg-query", f"--admindir={admin}", "-W", "-f", "${Status} ${Version}", package])
            self.assertEqual(status.stdout, f"install ok installed {VERSION}")
        self.assertEqual(sorted(p for p in files_below(root) if not p.startswith("var/lib/dpkg/")),
                         sorted(f[len("./"):] for f in everything))
        self.assert_menu_files_valid(os.path.join(root, "usr", "share"))
        self.assert_shot_runs(os.path.join(root, "usr", "games", "wendlorf-launcher"))
        r = run([os.path.join(root, "usr", "bin", "wendlorf-publish"), "--help"])
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        # The installed launcher carries the address and key the build gave it.
        self.assertEqual(update_slots(os.path.join(root, "usr", "games", "wendlorf-launcher")),
                         update_slots(os.path.join(BUILD, "wendlorf-launcher")))

        r = self.dpkg(root, "--purge", *PACKAGES)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        left = [p for p in files_below(root) if not p.startswith("var/lib/dpkg/")]
        self.assertEqual(left, [], "files left after removal")
        self.assertFalse(os.path.exists(os.path.join(root, "usr")), "folders left after removal")
        for package in PACKAGES:
            status = run(["dpkg-query", f"--admindir={admin}", "-W", "-f", "${Status}", package])
            self.assertNotIn("installed", status.stdout.replace("not-installed", ""))

    def test_debs_pass_lintian_with_hardened_programs_man_pages_and_debian_doc_files(self):
        debs = self.build_debs()
        # Errors and warnings fail (no man page, a program in bin/ of a games package, ...);
        # -I: the tags for a program without BIND_NOW or fortified calls are only infos.
        r = run(["lintian", "--no-cfg", "--display-info", "--fail-on", "error,warning", *debs.values()])
        report = f"lintian {' '.join(debs.values())}:\n{r.stdout}{r.stderr}"
        self.assertEqual(r.returncode, 0, report)
        self.assertNotRegex(r.stdout, r"(?m)^[EW]: ", report)
        # Full RELRO (GNU_RELRO and BIND_NOW), PIE and _FORTIFY_SOURCE.
        tags = re.findall(r"(?m)^[EWIPX]: wendlorf-(?:launcher|publish)(?: \w+)?: (\S+)", r.stdout)
        self.assertEqual([t for t in tags if t.startswith("hardening-")], [], report)

        for package, deb in debs.items():
            with self.subTest(package):
                self.assert_debian_files(package, deb)

    def test_man_pages_name_every_option_the_help_names(self):
        """So that the pages stay true: every option of a program's --help, and every
        command of the publisher tool, is on its page."""
        for program, page in (("wendlorf-launcher", "wendlorf-launcher.6"), ("wendlorf-publish", "wendlorf-publish.1")):
            with self.subTest(program):
                with gzip.open(os.path.join(BUILD, "deb-doc", page + ".gz"), "rt", encoding="utf-8") as f:
                    text = f.read().replace("\\-", "-")
                r = run([os.path.join(BUILD, program), "--help"], env=dict(shot_env(), HOME=self.tmp))
                self.assertEqual(r.returncode, 0, r.stderr)
                options = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", r.stdout))
                self.assertGreater(len(options), 8, options)
                if program == "wendlorf-publish":
                    options |= set(re.findall(r"(?m)^  ([a-z][a-z-]+) ", r.stdout))
                for option in sorted(options):
                    self.assertRegex(text, rf"(?<![\w-]){re.escape(option)}(?![\w-])", option)

    def assert_debian_files(self, package, deb):
        tree = tempfile.mkdtemp(prefix="inhalt-", dir=self.tmp)
        run(["dpkg-deb", "-x", deb, tree])
        # lintian has no tag for the stack protector.
        symbols = run(["readelf", "-W", "--dyn-syms", os.path.join(tree, PACKAGES[package]["program"])]).stdout
        self.assertRegex(symbols, r"\bUND __stack_chk_fail\b", package)
        page = os.path.join(tree, "usr", "share", "man", PACKAGES[package]["page"])
        r = run(["man", "--warnings", "-E", "UTF-8", "-l", page], env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
        self.assertEqual((r.returncode, r.stderr), (0, ""), page)
        self.assertIn(os.path.basename(PACKAGES[package]["program"]), r.stdout)

        doc = os.path.join(tree, "usr", "share", "doc", package)
        with open(os.path.join(doc, "changelog.gz"), "rb") as f:
            packed = f.read()
        # gzip -9n: no file name and no time in the header, so the file is reproducible.
        flags, mtime, level = packed[3], int.from_bytes(packed[4:8], "little"), packed[8]
        self.assertEqual((packed[:3], flags & 0x08, mtime, level), (b"\x1f\x8b\x08", 0, 0, 2))
        text = gzip.decompress(packed)
        with open(CHANGELOG_SOURCE, "rb") as f:
            self.assertEqual(text, f.read())
        plain = os.path.join(self.tmp, "changelog")
        with open(plain, "wb") as f:
            f.write(text)
        r = run(["dpkg-parsechangelog", "-l", plain, "-S", "Version"])
        self.assertEqual((r.returncode, r.stdout.strip()), (0, VERSION), r.stderr)

        # Machine-readable copyright: the format header, and every Files paragraph says
        # whose the files are and under which terms.
        with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
            paragraphs = [p for p in f.read().split("\n\n") if p.strip()]
        fields = [set(re.findall(r"(?m)^([A-Za-z-]+):", p)) for p in paragraphs]
        self.assertRegex(paragraphs[0], r"^Format: https://www\.debian\.org/doc/packaging-manuals/copyright-format/1\.0/\n")
        files = [f for f in fields[1:] if "Files" in f]
        self.assertTrue(files, paragraphs)
        for f in files:
            self.assertLessEqual({"Copyright", "License"}, f, paragraphs)


if __name__ == "__main__":
    unittest.main()
