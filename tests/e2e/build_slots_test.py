#!/usr/bin/env python3
"""The update server address and key given to the build (WENDLORF_UPDATE_URL,
WENDLORF_UPDATE_KEY) reach the programs it links, a relink keeps them, and the configure
step refuses what set-url and set-key refuse. Runs in the Linux build and, with the
Linux build's tool, in the Windows build.

WL_PUBLISH names the publisher tool, WL_SLOTS_LAUNCHER the launcher this build linked
with WL_SLOTS_URL and WL_SLOTS_KEY, WL_LAUNCHER the launcher itself with what the build
was configured with (WL_UPDATE_URL, WL_UPDATE_KEY); WL_SOURCE_DIR and WL_BUILD_DIR the
folders, WL_TOOLCHAIN the cross build's toolchain file (empty for the Linux build).
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

TOOL = os.environ.get("WL_PUBLISH", "")
SLOTS_LAUNCHER = os.environ.get("WL_SLOTS_LAUNCHER", "")
SLOTS_URL = os.environ.get("WL_SLOTS_URL", "")
SLOTS_KEY = os.environ.get("WL_SLOTS_KEY", "")
LAUNCHER = os.environ.get("WL_LAUNCHER", "")
UPDATE_URL = os.environ.get("WL_UPDATE_URL", "")
UPDATE_KEY = os.environ.get("WL_UPDATE_KEY", "")
SOURCE_DIR = os.environ.get("WL_SOURCE_DIR", "")
BUILD_DIR = os.environ.get("WL_BUILD_DIR", "")
TOOLCHAIN = os.environ.get("WL_TOOLCHAIN", "")
WINDOWS = bool(TOOLCHAIN)

DEFAULT_URL = "https://updates.wendlorf.example"


def show(program):
    r = subprocess.run([TOOL, "show", program, "--json"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def toolchain_file():
    if os.path.isabs(TOOLCHAIN):
        return TOOLCHAIN
    for base in (BUILD_DIR, SOURCE_DIR):
        if os.path.exists(os.path.join(base, TOOLCHAIN)):
            return os.path.join(base, TOOLCHAIN)
    return TOOLCHAIN


@unittest.skipUnless(TOOL and SLOTS_LAUNCHER and LAUNCHER, "WL_PUBLISH, WL_SLOTS_LAUNCHER and WL_LAUNCHER are needed")
class BuildSlots(unittest.TestCase):
    def test_both_programs_carry_what_their_build_gave_them(self):
        built = show(SLOTS_LAUNCHER)
        self.assertEqual(built["kind"], "windows" if WINDOWS else "linux")
        self.assertEqual((built["address"], built["key"]), (SLOTS_URL, SLOTS_KEY))
        # The launcher itself: what this build was configured with, else the defaults.
        launcher = show(LAUNCHER)
        self.assertEqual(launcher["address"], UPDATE_URL or DEFAULT_URL)
        self.assertEqual(launcher["key"], UPDATE_KEY.lower() or None)

    @unittest.skipIf(WINDOWS, "the Windows launcher runs in the Wine tests")
    def test_the_launcher_asks_the_address_it_was_built_with(self):
        home = tempfile.mkdtemp(prefix="wl-slots-home-")
        try:
            env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower() and k != "DISPLAY"}
            env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "c"), XDG_DATA_HOME=os.path.join(home, "d"),
                       XDG_CACHE_HOME=os.path.join(home, "k"), XDG_STATE_HOME=os.path.join(home, "s"))
            p = subprocess.run([SLOTS_LAUNCHER, "--silent-install", "--noreg", "--dir", os.path.join(home, "Spiel")],
                               env=env, capture_output=True, timeout=120)
            self.assertEqual(p.stdout + p.stderr, b"")
            self.assertEqual(p.returncode, 1)  # nobody listens there, and it carries no package
            with open(os.path.join(home, "s", "Wendlorf-Simulator", "launcher.log"), encoding="utf-8") as f:
                log = f.read()
            self.assertIn("update check %s/manifest.txt attempt 1" % SLOTS_URL, log)
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def test_a_relink_keeps_them(self):
        os.remove(SLOTS_LAUNCHER)
        r = subprocess.run(["cmake", "--build", BUILD_DIR, "--target", "wendlorf-launcher-slots-test"],
                           capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        built = show(SLOTS_LAUNCHER)
        self.assertEqual((built["address"], built["key"]), (SLOTS_URL, SLOTS_KEY))
        # And set-url can still rewrite the slot of a built program.
        copy = os.path.join(tempfile.mkdtemp(prefix="wl-slots-"), "launcher")
        try:
            shutil.copy(SLOTS_LAUNCHER, copy)
            r = subprocess.run([TOOL, "set-url", copy, "https://updates.example.org"], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(show(copy)["address"], "https://updates.example.org")
        finally:
            shutil.rmtree(os.path.dirname(copy), ignore_errors=True)

    @unittest.skipUnless(WINDOWS, "the Windows program is the one shipped without debug information")
    def test_the_windows_program_keeps_its_debug_information_in_a_file_beside_it(self):
        """No debug sections and no symbols in the program; a .gnu_debuglink naming
        wendlorf-launcher.exe.debug with that file's CRC-32, as gdb and winedbg look for
        it; the debug information in that file; the slots written before the split."""
        import struct
        import zlib
        objdump = shutil.which("x86_64-w64-mingw32-objdump")
        self.assertTrue(objdump, "the mingw-w64 binutils")

        def sections(path):
            out = subprocess.run([objdump, "-h", path], capture_output=True, text=True, check=True).stdout
            return [line.split()[1] for line in out.splitlines() if line.split() and line.split()[0].isdigit()]

        debug = LAUNCHER + ".debug"
        self.assertTrue(os.path.isfile(debug), debug)
        names = sections(LAUNCHER)
        self.assertFalse([n for n in names if n.startswith(".debug")], names)
        self.assertIn(".gnu_debuglink", names)
        self.assertIn(".reloc", names, "ASLR needs the relocations")
        header = subprocess.run([objdump, "-f", LAUNCHER], capture_output=True, text=True, check=True).stdout
        self.assertNotIn("HAS_SYMS", header)
        self.assertIn(".debug_info", sections(debug))
        # The section's bytes from objdump's hex dump: address, up to four words, text.
        dump = subprocess.run([objdump, "-s", "-j", ".gnu_debuglink", LAUNCHER], capture_output=True, text=True,
                              check=True).stdout
        data = b""
        for line in dump.splitlines():
            words = line.split()
            if len(words) > 1 and all(c in "0123456789abcdef" for c in words[0]) and line.startswith(" "):
                data += bytes.fromhex("".join(line[len(" " + words[0]) + 1:][:35].split()))
        name = data[:data.index(b"\0")]
        self.assertEqual(name, b"wendlorf-launcher.exe.debug")
        offset = (len(name) + 1 + 3) // 4 * 4
        with open(debug, "rb") as f:
            self.assertEqual(struct.unpack_from("<I", data, offset)[0], zlib.crc32(f.read()))
        self.assertGreater(os.path.getsize(debug), 4 * os.path.getsize(LAUNCHER))

    @unittest.skipUnless(os.environ.get("WL_EMBEDDED_LAUNCHER"), "no Windows launcher with a package here")
    def test_show_finds_the_package_in_a_windows_launchers_resources(self):
        import hashlib
        with open(os.environ["WL_EMBEDDED_PACKAGE"], "rb") as f:
            package = f.read()
        shown = show(os.environ["WL_EMBEDDED_LAUNCHER"])
        self.assertEqual(shown["kind"], "windows")
        self.assertEqual(shown["package"]["version"], 18)
        self.assertEqual(shown["package"]["size"], len(package))
        self.assertEqual(shown["package"]["sha256"], hashlib.sha256(package).hexdigest())
        self.assertEqual(shown["package"]["game_sha256"], package[16:48].hex())
        self.assertIsNone(show(LAUNCHER)["package"])

    def test_the_configure_step_refuses_what_set_url_and_set_key_refuse(self):
        off_curve = SLOTS_KEY[:-1] + ("0" if SLOTS_KEY[-1] != "0" else "1")
        cases = [
            ("plain http to another host, a key too short", "http://updates.example.org", SLOTS_KEY[:127],
             ["nur zu 127.0.0.1", "128 Hex-Ziffern"]),
            ("a trailing slash, a point off the curve", "https://updates.example.org/", off_curve,
             ["nicht auf '/' enden", "kein öffentlicher P-256-Schlüssel"]),
        ]
        for what, url, key, expected in cases:
            with self.subTest(what):
                folder = tempfile.mkdtemp(prefix="wl-slots-configure-")
                try:
                    args = ["cmake", "-S", SOURCE_DIR, "-B", folder, "-G", "Ninja", "-DWENDLORF_TESTS=OFF",
                            "-DWENDLORF_BENCH=OFF", "-DWENDLORF_UPDATE_URL=" + url, "-DWENDLORF_UPDATE_KEY=" + key]
                    if WINDOWS:
                        args += ["-DCMAKE_TOOLCHAIN_FILE=" + toolchain_file(), "-DWENDLORF_HOST_PUBLISH=" + TOOL]
                    r = subprocess.run(args, capture_output=True, text=True, timeout=300)
                    self.assertNotEqual(r.returncode, 0, r.stdout)
                    said = " ".join(r.stderr.split())  # CMake wraps its messages
                    for text in expected:
                        self.assertIn(text, said)
                    self.assertFalse(os.path.exists(os.path.join(folder, "build.ninja")))
                finally:
                    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
