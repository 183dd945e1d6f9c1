#!/usr/bin/env python3
"""Signed releases as a publisher makes them and a player's launcher takes them:
wendlorf-publish keygen / release --sign / set-key / verify, the signature checked once
more with the openssl command, and the patched Linux launcher's --silent-install against
the loopback test server.

WL_PUBLISH names the tool, WL_LAUNCHER the built Linux launcher; WL_WINDOWS_LAUNCHER
(optional) the built Windows launcher, whose key slot set-key must patch as well.
"""

import hashlib
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "support", "http_server.py")
TOOL = os.environ.get("WL_PUBLISH", "")
LAUNCHER = os.environ.get("WL_LAUNCHER", "")
WINDOWS_LAUNCHER = os.environ.get("WL_WINDOWS_LAUNCHER", "")

KEY_MARKER = b"@@WENDLORF-UPDATE-KEY@@"

for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(var, None)


def run(*args, **kw):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL, **kw)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def key_slot(program):
    at = program.index(KEY_MARKER)
    assert program.find(KEY_MARKER, at + 1) == -1
    return program[at + len(KEY_MARKER):at + len(KEY_MARKER) + 64]


def der_signature(rs):
    """r‖s as the DER SEQUENCE of two INTEGERs that openssl dgst takes."""
    def integer(b):
        b = b.lstrip(b"\0") or b"\0"
        if b[0] & 0x80:
            b = b"\0" + b
        return b"\x02" + bytes([len(b)]) + b
    body = integer(rs[:32]) + integer(rs[32:])
    return b"\x30" + bytes([len(body)]) + body


@unittest.skipUnless(TOOL and LAUNCHER, "WL_PUBLISH and WL_LAUNCHER are needed")
class SignedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wl-signed-")
        cls.www = os.path.join(cls.tmp, "www")
        os.makedirs(cls.www)
        cls.key = os.path.join(cls.tmp, "release.key")
        r = run("keygen", cls.key)
        assert r.returncode == 0, r.stderr
        cls.keygen_output = r.stdout + r.stderr
        cls.hex = r.stdout.strip()
        cls.other_key = os.path.join(cls.tmp, "other.key")
        cls.other_hex = run("keygen", cls.other_key).stdout.strip()
        cls.games = {}
        for version in (20, 21):
            game = os.urandom(20000) + bytes((i * version) % 251 for i in range(3000))
            cls.games[version] = game
            write(os.path.join(cls.tmp, "game-%d.exe" % version), game)
            r = run("pack", os.path.join(cls.tmp, "game-%d.exe" % version), os.path.join(cls.tmp, "game-%d.pkg" % version))
            assert r.returncode == 0, r.stderr
        cls.release_output = cls.release("v21", 21).stdout
        cls.release("v20", 20)
        cls.launcher = os.path.join(cls.tmp, "launcher")
        shutil.copy(LAUNCHER, cls.launcher)
        r = run("set-key", cls.launcher, cls.hex)
        assert r.returncode == 0, r.stderr
        cls.start_server()

    @classmethod
    def release(cls, folder, version, *extra, sign=True):
        args = ["release", os.path.join(cls.tmp, "game-%d.pkg" % version), os.path.join(cls.www, folder),
                "--version", str(version), "--name", "%d.0" % version, "--part-size", "9000", *extra]
        if sign:
            args += ["--sign", cls.key]
        r = run(*args)
        assert r.returncode == 0, r.stderr
        return r

    @classmethod
    def start_server(cls):
        port_file = os.path.join(cls.tmp, "ports")
        cls.server = subprocess.Popen(
            [sys.executable, SERVER, "--root", cls.www, "--port-file", port_file, "--exit-with-parent",
             "--max-seconds", "900"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            if os.path.exists(port_file):
                with open(port_file) as f:
                    ports = [int(l[5:]) for l in f if l.startswith("http=")]
                if ports:
                    cls.port = ports[0]
                    return
            time.sleep(0.05)
        raise RuntimeError("the test server did not start")

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(10)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def copy_release(self, name, source="v21"):
        shutil.copytree(os.path.join(self.www, source), os.path.join(self.www, name))
        return os.path.join(self.www, name)

    def silent(self, launcher, folder, target, url=None):
        """Exit code of a silent install from folder (or from url), and the files the
        server was asked for."""
        tag = "t%d" % time.monotonic_ns()
        home = tempfile.mkdtemp(prefix="wl-home-", dir=self.tmp)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "c"),
                   XDG_DATA_HOME=os.path.join(home, "d"))
        env.pop("DISPLAY", None)
        url = url or "http://127.0.0.1:%d/_tag-%s/%s" % (self.port, tag, folder)
        p = subprocess.run([launcher, "--silent-install", "--noreg", "--url", url, "--dir", target],
                           env=env, capture_output=True, timeout=120)
        self.assertEqual(p.stdout + p.stderr, b"")
        with urllib.request.urlopen("http://127.0.0.1:%d/_paths-%s" % (self.port, tag)) as r:
            paths = r.read().decode().split()
        prefix = "/_tag-%s/%s/" % (tag, folder)
        names = [p[len(prefix):] if p.startswith(prefix) else p for p in paths]
        # Several parts are fetched at once, so they arrive in any order.
        return p.returncode, [n for n in names if not n.startswith("teil_")] + sorted(
            n for n in names if n.startswith("teil_"))

    # ---- keygen ----

    def test_keygen_writes_a_private_file_and_prints_only_the_public_key(self):
        self.assertRegex(self.hex, r"^[0-9a-f]{128}$")
        st = os.stat(self.key)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
        pem = read(self.key).decode()
        self.assertTrue(pem.startswith("-----BEGIN PRIVATE KEY-----\n"), pem[:40])
        # The public key the tool printed is the key file's, as openssl reads it.
        der = subprocess.run(["openssl", "pkey", "-in", self.key, "-pubout", "-outform", "DER"],
                             capture_output=True, check=True).stdout
        self.assertEqual(der[-65:], b"\x04" + bytes.fromhex(self.hex))
        # No line of the private key reaches the output of keygen or release.
        for line in pem.splitlines()[1:-1]:
            self.assertNotIn(line, self.keygen_output)
            self.assertNotIn(line, self.release_output)
        self.assertNotEqual(self.hex, self.other_hex)

    def test_keygen_never_overwrites_and_keeps_the_mode_whatever_the_umask(self):
        before = read(self.key)
        r = run("keygen", self.key)
        self.assertEqual(r.returncode, 1)
        self.assertIn("gibt es schon", r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertEqual(read(self.key), before)
        link = os.path.join(self.tmp, "link.key")
        os.symlink(os.path.join(self.tmp, "nowhere.key"), link)
        self.assertEqual(run("keygen", link).returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "nowhere.key")))
        self.assertEqual(run("keygen", os.path.join(self.tmp, "missing", "k.key")).returncode, 1)
        self.assertEqual(run("keygen").returncode, 2)
        path = os.path.join(self.tmp, "open.key")
        old = os.umask(0)
        try:
            self.assertEqual(run("keygen", path).returncode, 0)
        finally:
            os.umask(old)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

    # ---- release --sign ----

    def test_release_writes_a_signature_that_openssl_accepts(self):
        folder = os.path.join(self.www, "v21")
        self.assertEqual(sorted(os.listdir(folder)), ["manifest.sig", "manifest.txt", "teil_01.bin", "teil_02.bin",
                                                      "teil_03.bin"])
        sig = read(os.path.join(folder, "manifest.sig"))
        self.assertRegex(sig.decode(), r"^[0-9a-f]{128}\n$")
        self.assertIn(self.hex, self.release_output)
        pub = os.path.join(self.tmp, "pub.pem")
        subprocess.run(["openssl", "pkey", "-in", self.key, "-pubout", "-out", pub], check=True)
        der = os.path.join(self.tmp, "sig.der")
        write(der, der_signature(bytes.fromhex(sig.decode().strip())))
        r = subprocess.run(["openssl", "dgst", "-sha256", "-verify", pub, "-signature", der,
                            os.path.join(folder, "manifest.txt")], capture_output=True, text=True)
        self.assertEqual(r.stdout.strip(), "Verified OK", r.stderr)
        # Without --sign there is no signature file.
        self.release("plain", 21, sign=False)
        self.assertNotIn("manifest.sig", os.listdir(os.path.join(self.www, "plain")))

    def test_release_with_an_unfit_key_writes_nothing(self):
        rsa = os.path.join(self.tmp, "rsa.key")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", rsa],
                       check=True, capture_output=True)
        secp384 = os.path.join(self.tmp, "p384.key")
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384",
                        "-out", secp384], check=True, capture_output=True)
        locked = os.path.join(self.tmp, "locked.key")
        subprocess.run(["openssl", "pkey", "-in", self.key, "-aes256", "-passout", "pass:geheim", "-out", locked],
                       check=True, capture_output=True)
        text = os.path.join(self.tmp, "text.key")
        write(text, b"version=21\n")
        for what, key, expected in [("missing", os.path.join(self.tmp, "missing.key"), "missing.key"),
                                    ("not a key", text, "P-256"), ("RSA", rsa, "P-256"),
                                    ("another curve", secp384, "P-256"), ("encrypted", locked, "P-256")]:
            with self.subTest(what):
                out = os.path.join(self.www, "unfit-" + what.replace(" ", "-"))
                r = run("release", os.path.join(self.tmp, "game-21.pkg"), out, "--version", "21", "--name", "21.0",
                        "--sign", key)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(expected, r.stderr)
                self.assertFalse(os.path.exists(out))

    # ---- set-key ----

    def test_set_key_round_trips_on_both_program_files(self):
        programs = [("linux", LAUNCHER)]
        if WINDOWS_LAUNCHER and os.path.exists(WINDOWS_LAUNCHER):
            programs.append(("windows", WINDOWS_LAUNCHER))
        for name, source in programs:
            with self.subTest(name):
                path = os.path.join(self.tmp, "set-key-" + name)
                shutil.copy(source, path)
                built = read(path)
                self.assertEqual(key_slot(built), bytes(64))
                r = run("set-key", path, self.hex.upper())  # either case is taken
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("bisher keiner", r.stdout)
                patched = read(path)
                self.assertEqual(key_slot(patched), bytes.fromhex(self.hex))
                self.assertEqual(len(patched), len(built))
                diff = [i for i in range(len(built)) if built[i] != patched[i]]
                start = built.index(KEY_MARKER) + len(KEY_MARKER)
                self.assertTrue(all(start <= i < start + 64 for i in diff))
                r = run("set-key", path, "--none")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(self.hex, r.stdout)  # the key it had
                self.assertEqual(read(path), built)
                self.assertEqual(os.access(path, os.X_OK), os.access(source, os.X_OK))

    def test_set_key_refuses_what_is_no_key_and_leaves_the_file_alone(self):
        path = os.path.join(self.tmp, "set-key-refused")
        shutil.copy(LAUNCHER, path)
        before = read(path)
        point = bytearray(bytes.fromhex(self.hex))
        point[63] ^= 1
        cases = [
            ([path, self.hex[:127]], 2, "128 Hex-Ziffern"),
            ([path, self.hex + "0"], 2, "128 Hex-Ziffern"),
            ([path, "g" + self.hex[1:]], 2, "128 Hex-Ziffern"),
            ([path, "0" * 128], 2, "kein öffentlicher"),
            ([path, point.hex()], 2, "kein öffentlicher"),
            ([path], 2, "set-key braucht"),
            ([path, self.hex, "--none"], 2, "set-key braucht"),
            ([os.path.join(self.tmp, "game-21.pkg"), self.hex], 1, "kein Programm"),
        ]
        for args, code, expected in cases:
            with self.subTest(args=[a[:20] for a in args]):
                r = run("set-key", *args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(expected, r.stderr)
                self.assertEqual(read(path), before)

    # ---- verify ----

    def test_verify_passes_a_good_release_and_names_every_problem(self):
        good = os.path.join(self.www, "v21")
        r = run("verify", good, self.hex)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Signatur gültig", r.stdout)
        self.assertEqual(run("verify", good).returncode, 0)

        def missing_part(f):
            os.remove(os.path.join(f, "teil_02.bin"))

        def wrong_size(f):
            with open(os.path.join(f, "teil_03.bin"), "ab") as g:
                g.write(b"x")

        def wrong_digest(f):
            data = bytearray(read(os.path.join(f, "teil_01.bin")))
            data[100] ^= 1
            write(os.path.join(f, "teil_01.bin"), bytes(data))

        def bad_signature(f):
            sig = bytearray(read(os.path.join(f, "manifest.sig")))
            sig[5] = ord("0") if sig[5] != ord("0") else ord("1")
            write(os.path.join(f, "manifest.sig"), bytes(sig))

        def no_signature(f):
            os.remove(os.path.join(f, "manifest.sig"))

        def two_problems(f):
            missing_part(f)
            bad_signature(f)

        cases = [
            ("missing part", missing_part, self.hex, ["teil_02.bin fehlt."]),
            ("wrong size", wrong_size, self.hex, ["teil_03.bin hat "]),
            ("wrong digest", wrong_digest, self.hex, ["teil_01.bin hat nicht die SHA-256-Prüfsumme"]),
            ("bad signature", bad_signature, self.hex, ["manifest.sig passt nicht"]),
            ("another key", lambda f: None, self.other_hex, ["manifest.sig passt nicht"]),
            ("no signature", no_signature, self.hex, ["manifest.sig fehlt."]),
            ("two problems", two_problems, self.hex, ["manifest.sig passt nicht", "teil_02.bin fehlt."]),
        ]
        for what, spoil, key, expected in cases:
            with self.subTest(what):
                folder = self.copy_release("verify-" + what.replace(" ", "-"))
                spoil(folder)
                r = run("verify", folder, key)
                self.assertEqual(r.returncode, 1, r.stdout)
                lines = r.stdout.splitlines()
                self.assertEqual(len(lines), len(expected), r.stdout)
                for line, text in zip(lines, expected):
                    self.assertIn(folder + ": " + text, line)
                if what == "wrong size":
                    size = os.path.getsize(os.path.join(folder, "teil_03.bin"))
                    self.assertIn("hat %d Bytes; manifest.txt nennt %d." % (size, size - 1), r.stdout)

    # ---- the patched launcher ----

    def test_patched_launcher_installs_the_signed_release_and_nothing_tampered(self):
        target = os.path.join(self.tmp, "Spiel-signed")
        code, paths = self.silent(self.launcher, "v21", target)
        self.assertEqual(code, 0)
        self.assertEqual(paths, ["manifest.txt", "manifest.sig", "teil_01.bin", "teil_02.bin", "teil_03.bin"])
        self.assertEqual(read(os.path.join(target, "VantorSim.exe")), self.games[21])

        # A validly signed older release never replaces it.
        code, paths = self.silent(self.launcher, "v20", target)
        self.assertEqual((code, paths), (0, ["manifest.txt", "manifest.sig"]))
        self.assertEqual(read(os.path.join(target, "VantorSim.exe")), self.games[21])
        self.assertEqual(read(os.path.join(target, "version.txt")), b"21\r\n21.0\r\n")

        tampered = self.copy_release("tampered")
        manifest = os.path.join(tampered, "manifest.txt")
        write(manifest, read(manifest).replace(b"name=21.0", b"name=21.1"))
        target = os.path.join(self.tmp, "Spiel-tampered")
        code, paths = self.silent(self.launcher, "tampered", target)
        self.assertEqual((code, paths), (1, ["manifest.txt", "manifest.sig"]))
        self.assertFalse(os.path.exists(target))

        # The same launcher without its key takes the tampered manifest as it always did.
        plain = os.path.join(self.tmp, "launcher-plain")
        shutil.copy(self.launcher, plain)
        self.assertEqual(run("set-key", plain, "--none").returncode, 0)
        code, paths = self.silent(plain, "tampered", target)
        self.assertEqual((code, paths), (0, ["manifest.txt", "teil_01.bin", "teil_02.bin", "teil_03.bin"]))

    def test_a_built_in_package_never_replaces_a_newer_game(self):
        """Breaking the signature or the connection leaves a keyed launcher with its
        built-in package (18): that never goes over the newer game installed."""
        game18 = os.path.join(self.tmp, "game-18.exe")
        write(game18, b"MZ built in 18" + os.urandom(5000))
        self.assertEqual(run("pack", game18, game18 + ".pkg").returncode, 0)
        launcher = os.path.join(self.tmp, "launcher-keyed-18")
        r = run("embed", self.launcher, game18 + ".pkg", launcher)
        self.assertEqual(r.returncode, 0, r.stderr)
        os.chmod(launcher, 0o755)

        target = os.path.join(self.tmp, "Spiel-built-in")
        self.assertEqual(self.silent(launcher, "v21", target)[0], 0)
        installed = {n: read(os.path.join(target, n)) for n in ("VantorSim.exe", "version.txt")}
        self.assertEqual(installed["VantorSim.exe"], self.games[21])

        broken = self.copy_release("built-in-broken-sig")
        sig = bytearray(read(os.path.join(broken, "manifest.sig")))
        sig[7] = ord("0") if sig[7] != ord("0") else ord("1")
        write(os.path.join(broken, "manifest.sig"), bytes(sig))
        os.remove(os.path.join(self.copy_release("built-in-no-sig"), "manifest.sig"))
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        offline = "http://127.0.0.1:%d" % closed.getsockname()[1]  # bound, never listening
        cases = [
            ("a broken signature", "built-in-broken-sig", None),
            ("no signature", "built-in-no-sig", None),
            ("no server", "", offline),
            ("an older signed release", "v20", None),
        ]
        try:
            for what, folder, url in cases:
                with self.subTest(what):
                    code, paths = self.silent(launcher, folder, target, url)
                    self.assertEqual(code, 0)
                    self.assertFalse([p for p in paths if p.startswith("teil_")])
                    for name, data in installed.items():
                        self.assertEqual(read(os.path.join(target, name)), data, name)
                    self.assertEqual(sorted(os.listdir(target)), sorted(installed))
        finally:
            closed.close()

        # Into an empty folder the built-in package still installs when the server fails.
        fresh = os.path.join(self.tmp, "Spiel-built-in-fresh")
        self.assertEqual(self.silent(launcher, "built-in-no-sig", fresh)[0], 0)
        self.assertEqual(read(os.path.join(fresh, "VantorSim.exe"))[:14], b"MZ built in 18")
        self.assertEqual(read(os.path.join(fresh, "version.txt")), b"18\r\n18.0\r\n")

    def test_help_explains_the_workflow(self):
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        for text in ("keygen", "--sign", "set-key", "--none", "verify", "manifest.sig", "höhere Version"):
            self.assertIn(text, r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
