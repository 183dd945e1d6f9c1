#!/usr/bin/env python3
"""Patches end to end on Linux: `wendlorf-publish release --delta-from` and `verify
--base` as a publisher runs them, the patch format checked with Python's own struct and
hashlib, and the built launcher's silent update through a patch against the loopback
test server: only the patch is fetched, a damaged patch falls back to the package, and a
signed release with a changed patch line is refused like any changed manifest.

Environment: WL_LAUNCHER, WL_PUBLISH.
"""

import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "support", "http_server.py")
LAUNCHER = os.environ.get("WL_LAUNCHER", "")
PUBLISH = os.environ.get("WL_PUBLISH", "")

for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(var, None)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=kw.pop("timeout", 300), **kw)


def tool(*args):
    r = run([PUBLISH, *args])
    if r.returncode != 0:
        raise AssertionError("wendlorf-publish %s: %s" % (" ".join(args), r.stderr.decode()))
    return r


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def games():
    """Three versions of a game of about 3 MB: code-like bytes and assets; 15 changes
    code all through, 19 replaces an asset, inserts one and changes code again."""
    rnd = random.Random(22)
    words = [rnd.randbytes(rnd.randrange(2, 9)) for _ in range(400)]
    code = bytearray()
    while len(code) < 1 << 20:
        code += rnd.choice(words)
    assets = [rnd.randbytes(400000) for _ in range(5)]
    v14 = bytes(code) + b"".join(assets)
    code15 = bytearray(code)
    for i in range(0, len(code15), 4093):
        code15[i] ^= 0x40
    v15 = bytes(code15) + b"".join(assets)
    code19 = bytearray(code15)
    for i in range(7, len(code19), 2039):
        code19[i] = (code19[i] + 3) & 255
    v19 = bytes(code19) + assets[0] + rnd.randbytes(400000) + assets[2] + rnd.randbytes(150000) + b"".join(assets[3:])
    return v14, v15, v19


def manifest_lines(folder, key):
    return [l[len(key) + 1:] for l in read(os.path.join(folder, "manifest.txt")).decode().split("\n")
            if l.startswith(key + "=")]


@unittest.skipUnless(LAUNCHER and PUBLISH, "WL_LAUNCHER and WL_PUBLISH are needed")
class Patches(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wl-delta-e2e-")
        cls.www = os.path.join(cls.tmp, "www")
        cls.v14, cls.v15, cls.v19 = games()
        cls.files = {}
        for name, data in (("14", cls.v14), ("15", cls.v15), ("19", cls.v19)):
            exe = write(os.path.join(cls.tmp, "game-%s.exe" % name), data)
            tool("pack", exe, exe + ".pkg")
            cls.files[name] = exe
        cls.unlike = write(os.path.join(cls.tmp, "unlike.exe"), random.Random(5).randbytes(len(cls.v19)))
        cls.key = os.path.join(cls.tmp, "release.key")
        cls.public = tool("keygen", cls.key).stdout.decode().strip()
        cls.release("r14", "14", [], sign=True)
        cls.release_output = cls.release(
            "r19", "19", [cls.files["14"], cls.files["15"] + ".pkg", cls.unlike, cls.files["19"]], sign=False)
        cls.release("s19", "19", [cls.files["14"]], sign=True)
        port_file = os.path.join(cls.tmp, "ports")
        cls.server = subprocess.Popen([sys.executable, SERVER, "--root", cls.www, "--port-file", port_file,
                                       "--exit-with-parent", "--max-seconds", "900"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            if os.path.exists(port_file):
                with open(port_file) as f:
                    ports = [int(l[5:]) for l in f if l.startswith("http=")]
                if ports:
                    cls.port = ports[0]
                    break
            time.sleep(0.05)
        else:
            raise RuntimeError("the test server did not start")

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "server", None):
            cls.server.terminate()
            cls.server.wait(10)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def release(cls, folder, version, older, sign):
        args = ["release", cls.files[version] + ".pkg", os.path.join(cls.www, folder), "--version", version,
                "--name", version + ".0", "--date", "03.01.2027"]
        for o in older:
            args += ["--delta-from", o]
        if sign:
            args += ["--sign", cls.key]
        return tool(*args)

    def copy(self, source, name):
        shutil.rmtree(os.path.join(self.www, name), ignore_errors=True)
        shutil.copytree(os.path.join(self.www, source), os.path.join(self.www, name))
        return os.path.join(self.www, name)

    # ---- the publisher ----

    def test_release_writes_the_patches_worth_it_and_says_what_became_of_each(self):
        out = self.release_output.stdout.decode().splitlines()
        self.assertEqual(self.release_output.stderr, b"", "no progress when stderr is no terminal")
        self.assertEqual(len(out), 5, out)
        self.assertRegex(out[0], r"^Patch von .*game-14\.exe: \d+ Bytes \(.* MB\), [\d.]+ % des Pakets$")
        self.assertRegex(out[1], r"^Patch von .*game-15\.exe\.pkg: \d+ Bytes")
        self.assertRegex(out[2], r"^Patch von .*unlike\.exe: \d+ Bytes, .* nicht kleiner als 0,8 × das Paket; "
                                 r"weggelassen\.$")
        self.assertRegex(out[3], r"^Patch von .*game-19\.exe: dieselbe Spieldatei wie im Paket; kein Patch nötig\.$")
        self.assertRegex(out[4], r"1 Teil, 2 Patches in teile/ und manifest\.txt$")

        folder = os.path.join(self.www, "r19")
        lines = manifest_lines(folder, "deltateil")
        self.assertEqual(len(lines), 2)
        # The patches' parts lie beside the package's in the parts folder, each named
        # after its own digest: the same name never holds other bytes.
        teile = manifest_lines(folder, "teil")
        parts_folder = "teile"
        self.assertEqual([l.split(";")[0] for l in teile], ["teile/teil-%s.bin" % l.split(";")[2] for l in teile])
        self.assertEqual(sorted(os.listdir(folder)), sorted(["manifest.txt", parts_folder]))
        for line, old in zip(lines, (self.v14, self.v15)):
            base, path, size, digest = line.split(";")
            self.assertEqual(base, hashlib.sha256(old).hexdigest())
            data = read(os.path.join(folder, path))
            self.assertEqual(path, "%s/delta-%s.bin" % (parts_folder, digest),
                             "named by its own digest: never another release's")
            self.assertEqual((len(data), hashlib.sha256(data).hexdigest()), (int(size), digest))
            # The 550000 bytes of new assets, which no compressor makes smaller, and
            # little more for the code changed all through.
            self.assertLess(len(data), 550000 * 1.02, "a patch of what changed")
            magic, version, old_size, new_size = struct.unpack_from("<4sIQQ", data)
            self.assertEqual((magic, version, old_size, new_size), (b"WDPT", 1, len(old), len(self.v19)))
            self.assertEqual(data[24:56], hashlib.sha256(old).digest())
            self.assertEqual(data[56:88], hashlib.sha256(self.v19).digest())
            streams = struct.unpack_from("<QQQ", data, 88)
            self.assertEqual(112 + sum(streams), len(data))

    def test_verify_checks_the_patches_and_applies_them_to_a_base(self):
        folder = self.copy("r19", "v19-damaged")
        base, path, size, digest = manifest_lines(folder, "deltateil")[0].split(";")
        data = bytearray(read(os.path.join(folder, path)))
        data[200] ^= 1
        write(os.path.join(folder, path), bytes(data))
        server = "http://127.0.0.1:%d/" % self.port
        both = [self.files["14"], self.files["15"] + ".pkg"]
        cases = [
            # what, folder or address, bases, exit code, a piece of the output
            ("both bases", os.path.join(self.www, "r19"), both, 0, "2 Patches"),
            ("both bases, from the server", server + "r19", both, 0, "2 Patches"),
            ("a base no patch is for", os.path.join(self.www, "r19"), [self.unlike],
             1, "Kein Patch in manifest.txt gilt für"),
            ("a damaged patch part", folder, [], 1, "hat nicht die SHA-256-Prüfsumme"),
            ("a damaged patch part on the server", server + "v19-damaged", both[:1],
             1, "hat nicht die SHA-256-Prüfsumme"),
        ]
        for what, release, bases, code, message in cases:
            with self.subTest(what):
                args = [PUBLISH, "verify", release]
                for b in bases:
                    args += ["--base", b]
                r = run(args)
                self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                self.assertIn(message, r.stdout.decode())

    def test_release_and_verify_as_json_list_the_patches(self):
        out = os.path.join(self.www, "j19")
        r = run([PUBLISH, "release", self.files["19"] + ".pkg", out, "--version", "19", "--name", "19.0",
                 "--date", "03.01.2027", "--delta-from", self.files["14"], "--delta-from", self.unlike, "--json"])
        self.assertEqual(r.returncode, 0, r.stderr)
        made = json.loads(r.stdout)
        # What became of each older file is told on stderr, as the other sentences are.
        said = r.stderr.decode().splitlines()
        self.assertEqual(len(said), 2, said)
        self.assertRegex(said[0], r"^Patch von .*game-14\.exe: \d+ Bytes")
        self.assertRegex(said[1], r"^Patch von .*unlike\.exe: .*weggelassen\.$")
        self.assertEqual(len(made["patches"]), 1, made["patches"])
        patch = made["patches"][0]
        self.assertEqual((patch["from"], patch["base"]), (self.files["14"], hashlib.sha256(self.v14).hexdigest()))
        self.assertEqual(patch["size"], sum(p["size"] for p in patch["parts"]))
        self.assertEqual(["%s;%s;%d;%s" % (patch["base"], p["path"], p["size"], p["sha256"]) for p in patch["parts"]],
                         manifest_lines(out, "deltateil"))
        for p in patch["parts"]:
            self.assertEqual(p["file"], os.path.join(out, p["path"]))
            self.assertEqual(os.path.dirname(p["file"]), made["parts_folder"])
            self.assertEqual(hashlib.sha256(read(p["file"])).hexdigest(), p["sha256"])

        r = run([PUBLISH, "verify", out, "--base", self.files["14"], "--base", self.unlike, "--json"])
        self.assertEqual(r.returncode, 1, r.stdout)
        report = json.loads(r.stdout)
        self.assertEqual([(p["base"], p["size"], p["good"], [q["good"] for q in p["parts"]])
                          for p in report["patches"]],
                         [(patch["base"], patch["size"], True, [True] * len(patch["parts"]))])
        self.assertEqual(report["bases"], [
            {"file": self.files["14"], "sha256": patch["base"], "patch_found": True, "good": True},
            {"file": self.unlike, "sha256": hashlib.sha256(read(self.unlike)).hexdigest(), "patch_found": False,
             "good": False},
        ])
        self.assertEqual(len(report["problems"]), 1, report["problems"])
        self.assertIn("Kein Patch in manifest.txt gilt für " + self.unlike, report["problems"][0])

    def test_scratch_files_leave_nothing_behind_and_without_them_nothing_is_written(self):
        """The unpacked game and the patch lie in nameless files in TMPDIR while a release
        is made: none stays there, and a TMPDIR that cannot hold one stops the release."""
        scratch = os.path.join(self.tmp, "scratch")
        os.makedirs(scratch)
        cases = [
            # what, TMPDIR, exit code
            ("a folder", scratch, 0),
            ("no such folder", os.path.join(self.tmp, "missing"), 1),
        ]
        for what, tmpdir, code in cases:
            with self.subTest(what):
                out = os.path.join(self.www, "scratch-%d" % code)
                r = run([PUBLISH, "release", self.files["19"] + ".pkg", out, "--version", "19", "--name", "19.0",
                         "--date", "03.01.2027", "--delta-from", self.files["14"]],
                        env=dict(os.environ, TMPDIR=tmpdir))
                self.assertEqual(r.returncode, code, r.stderr)
                if code == 0:
                    self.assertEqual(len(manifest_lines(out, "deltateil")), 1)
                    self.assertEqual(os.listdir(scratch), [])
                else:
                    self.assertIn("Im Ordner '%s' lässt sich keine Zwischendatei anlegen" % tmpdir, r.stderr.decode())
                    self.assertFalse(os.path.exists(out))

    # ---- the launcher ----

    def user(self):
        home = tempfile.mkdtemp(prefix="wl-delta-user-")
        self.addCleanup(shutil.rmtree, home, True)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CACHE_HOME")}
        env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
                   XDG_STATE_HOME=home + "/.local/state")
        return home, env

    def silent(self, env, launcher, url, folder):
        r = run([launcher, "--silent-install", "--noreg", "--url", url, "--dir", folder], env=env)
        self.assertEqual(r.stdout + r.stderr, b"")
        return r.returncode

    def fetched(self, key):
        with urllib.request.urlopen("http://127.0.0.1:%d/_paths-%s" % (self.port, key), timeout=10) as r:
            return [p.rsplit("/", 1)[1] for p in r.read().decode().splitlines()]

    def test_silent_update_through_the_patch_and_back_to_the_package(self):
        damaged = self.copy("r19", "f19-damaged")
        path = manifest_lines(damaged, "deltateil")[0].split(";")[1]
        data = bytearray(read(os.path.join(damaged, path)))
        data[-10] ^= 1
        write(os.path.join(damaged, path), bytes(data))
        cases = [
            # what, release, installed, fetched, the log's line
            ("from 14", "r19", self.v14, "delta-", "patch applied"),
            ("from 15, installed from a package", "r19", self.v15, "delta-", "patch applied"),
            ("a changed game file", "r19", self.v14[:-1] + b"X", "teil-", "patch not used: none for the"),
            ("a damaged patch part", "f19-damaged", self.v14, "teil-",
             "patch not used: download: digest mismatch"),
        ]
        for n, (what, release, installed, wanted, line) in enumerate(cases):
            with self.subTest(what):
                home, env = self.user()
                folder = write(os.path.join(home, "Spiel", "VantorSim.exe"), installed)
                write(os.path.join(home, "Spiel", "version.txt"), b"14\r\n14.0\r\n")
                key = "k%d" % n
                url = "http://127.0.0.1:%d/_tag-%s/%s" % (self.port, key, release)
                self.assertEqual(self.silent(env, LAUNCHER, url, os.path.dirname(folder)), 0)
                self.assertEqual(read(folder), self.v19)
                self.assertEqual(read(os.path.join(home, "Spiel", "version.txt")), b"19\r\n19.0\r\n")
                files = [f for f in self.fetched(key) if f != "manifest.txt"]
                self.assertTrue(files and files[-1].startswith(wanted), files)
                if wanted == "delta-":
                    self.assertEqual(len(files), 1, "only the patch: %s" % files)
                log = read(os.path.join(home, ".local/state/Wendlorf-Simulator/launcher.log")).decode()
                self.assertEqual(sum(line in l for l in log.splitlines()), 1, log)

    def test_a_signed_release_with_a_patch_line_changed_is_refused(self):
        keyed = os.path.join(self.tmp, "launcher-keyed")
        shutil.copy(LAUNCHER, keyed)
        tool("set-key", keyed, self.public)
        changed = self.copy("s19", "s19-changed")
        manifest = read(os.path.join(changed, "manifest.txt")).decode()
        line = [l for l in manifest.split("\n") if l.startswith("deltateil=")][0]
        base, path, size, digest = line.split(";")
        # The patch line now names another game file, as someone with the server would.
        other = "deltateil=" + hashlib.sha256(b"another").hexdigest()
        write(os.path.join(changed, "manifest.txt"), manifest.replace(line, ";".join([other, path, size, digest])).encode())
        for what, release, version in (("as signed", "s19", b"19"), ("a patch line changed", "s19-changed", b"14")):
            with self.subTest(what):
                home, env = self.user()
                folder = os.path.join(home, "Spiel")
                key = "signed-" + release
                url = "http://127.0.0.1:%d/_tag-%s/%s" % (self.port, key, "r14")
                self.assertEqual(self.silent(env, keyed, url, folder), 0)
                url = "http://127.0.0.1:%d/_tag-%s/%s" % (self.port, key, release)
                code = self.silent(env, keyed, url, folder)
                self.assertEqual(read(os.path.join(folder, "version.txt")).split(b"\r\n")[0], version)
                if release == "s19":
                    self.assertEqual(code, 0)
                    self.assertEqual(read(os.path.join(folder, "VantorSim.exe")), self.v19)
                    self.assertTrue(any(f.startswith("delta-") for f in self.fetched(key)))
                else:
                    self.assertEqual(code, 1, "no manifest to trust and nothing built in")
                    self.assertEqual(read(os.path.join(folder, "VantorSim.exe")), self.v14)
                    r14 = [l.split(";")[0].rsplit("/", 1)[1] for l in manifest_lines(os.path.join(self.www, "r14"), "teil")]
                    self.assertEqual(sorted(set(self.fetched(key))), sorted(["manifest.sig", "manifest.txt"] + r14),
                                     "nothing of the changed release is downloaded")


if __name__ == "__main__":
    unittest.main()
