#!/usr/bin/env python3
"""Signed releases as a publisher makes them and a player's launcher takes them:
wendlorf-publish keygen / release --sign / set-key / verify, the signature checked once
more with the openssl command, and the patched Linux launcher's --silent-install against
the loopback test server.

WL_PUBLISH names the tool, WL_LAUNCHER the built Linux launcher; WL_WINDOWS_LAUNCHER
(optional) the built Windows launcher, whose key slot set-key must patch as well.
"""

import hashlib
import json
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


def part_paths(folder):
    """The part paths manifest.txt names, in order."""
    with open(os.path.join(folder, "manifest.txt"), encoding="utf-8") as f:
        return [l[5:].split(";")[0] for l in f.read().split("\n") if l.startswith("teil=")]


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
             "--max-seconds", "900", "--tls"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            if os.path.exists(port_file):
                with open(port_file) as f:
                    lines = dict(l.strip().split("=", 1) for l in f if "=" in l)
                if "http" in lines:
                    cls.port = int(lines["http"])
                    cls.tls_port = int(lines["https"])
                    cls.certificate = lines["cert"]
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
        def is_part(n):
            return os.path.basename(n).startswith("teil-")

        return p.returncode, [n for n in names if not is_part(n)] + sorted(n for n in names if is_part(n))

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
        parts = part_paths(folder)
        self.assertEqual(len(parts), 3)
        for path in parts:
            self.assertEqual(path, "teile/teil-%s.bin" % hashlib.sha256(read(os.path.join(folder, path))).hexdigest())
        self.assertEqual(sorted(os.listdir(folder)), sorted(["manifest.sig", "manifest.txt", "teile"]))
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "teile"))), sorted(p[len("teile/"):] for p in parts))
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

        part = part_paths(good)

        def missing_part(f):
            os.remove(os.path.join(f, part[1]))

        def wrong_size(f):
            with open(os.path.join(f, part[2]), "ab") as g:
                g.write(b"x")

        def wrong_digest(f):
            data = bytearray(read(os.path.join(f, part[0])))
            data[100] ^= 1
            write(os.path.join(f, part[0]), bytes(data))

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
            ("missing part", missing_part, self.hex, [part[1] + " fehlt."]),
            ("wrong size", wrong_size, self.hex, [part[2] + " hat "]),
            ("wrong digest", wrong_digest, self.hex, [part[0] + " hat nicht die SHA-256-Prüfsumme"]),
            ("bad signature", bad_signature, self.hex, ["manifest.sig passt nicht"]),
            ("another key", lambda f: None, self.other_hex, ["manifest.sig passt nicht"]),
            ("no signature", no_signature, self.hex, ["manifest.sig fehlt."]),
            ("two problems", two_problems, self.hex, ["manifest.sig passt nicht", part[1] + " fehlt."]),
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
                    size = os.path.getsize(os.path.join(folder, part[2]))
                    self.assertIn("hat %d Bytes; manifest.txt nennt %d." % (size, size - 1), r.stdout)

    # ---- verify against the live server ----

    def verify_server(self, url, *args, certificate=True):
        env = dict(os.environ)
        env.pop("SSL_CERT_FILE", None)
        if certificate:
            env["SSL_CERT_FILE"] = self.certificate
        return run("verify", url, *args, env=env)

    def test_verify_fetches_the_release_from_the_server_as_the_launcher_does(self):
        good = os.path.join(self.www, "v21")
        part = part_paths(good)
        https = "https://127.0.0.1:%d/" % self.tls_port
        r = self.verify_server(https + "v21", self.hex)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn(https + "v21: in Ordnung, Version 21 \"21.0\", 3 Teile", r.stdout)
        self.assertIn("Signatur gültig", r.stdout)
        self.assertEqual(r.stderr, "")
        # Plain HTTP only to 127.0.0.1, as the launcher goes.
        self.assertEqual(self.verify_server("http://127.0.0.1:%d/v21" % self.port, self.hex).returncode, 0)

        missing = self.copy_release("live-missing")
        os.remove(os.path.join(missing, part[1]))
        wrong = self.copy_release("live-wrong")
        data = bytearray(read(os.path.join(wrong, part[0])))
        data[7] ^= 1
        write(os.path.join(wrong, part[0]), bytes(data))
        longer = self.copy_release("live-longer")
        with open(os.path.join(longer, part[2]), "ab") as f:
            f.write(b"x")
        bad_sig = self.copy_release("live-bad-signature")
        sig = bytearray(read(os.path.join(bad_sig, "manifest.sig")))
        sig[9] = ord("0") if sig[9] != ord("0") else ord("1")
        write(os.path.join(bad_sig, "manifest.sig"), bytes(sig))
        cases = [
            ("a missing part", "live-missing", True, [part[1] + " fehlt (Status 404)."]),
            ("a wrong part", "live-wrong", True, [part[0] + " hat nicht die SHA-256-Prüfsumme aus manifest.txt."]),
            ("a part too long", "live-longer", True, [part[2] + " ist größer als die"]),
            ("a bad signature", "live-bad-signature", True, ["manifest.sig passt nicht zu manifest.txt"]),
            ("no release there", "nowhere", True, ["manifest.txt fehlt (Status 404)."]),
            ("the system's certificates, which do not know the test server's", "v21", False,
             ["manifest.txt lässt sich nicht laden (TLS fehlgeschlagen"]),
        ]
        for what, folder, certificate, expected in cases:
            with self.subTest(what):
                r = self.verify_server(https + folder, self.hex, certificate=certificate)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                lines = r.stdout.splitlines()
                self.assertEqual(len(lines), len(expected), r.stdout)
                for line, text in zip(lines, expected):
                    self.assertTrue(line.startswith(https + folder + ": " + text), line)

        # As JSON: one object with what was found.
        r = self.verify_server(https + "live-missing", self.hex, "--json")
        self.assertEqual(r.returncode, 1)
        found = json.loads(r.stdout)
        self.assertFalse(found["ok"])
        self.assertEqual(found["signature"], "valid")
        self.assertEqual(found["game"], "not checked")
        self.assertEqual([p["good"] for p in found["parts"]], [True, False, True])
        self.assertEqual([p["path"] for p in found["parts"]], part)
        self.assertEqual(found["manifest"]["version"], 21)
        self.assertEqual(found["manifest"]["sha256"],
                         hashlib.sha256(read(os.path.join(good, "manifest.txt"))).hexdigest())
        self.assertEqual(found["problems"], [part[1] + " fehlt (Status 404)."])
        r = self.verify_server(https + "v21", self.hex, "--json")
        found = json.loads(r.stdout)
        self.assertEqual((r.returncode, found["ok"], found["game"], found["problems"]), (0, True, "good", []))

        # Addresses the launcher would not take are wrong arguments, refused before any request.
        for url in ("http://localhost:%d/v21" % self.port, https + "v21/", "ftp://127.0.0.1/v21",
                    "https://name:pw@127.0.0.1:%d/v21" % self.tls_port):
            with self.subTest(url=url):
                r = self.verify_server(url, self.hex)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertEqual(r.stdout, "")

    # ---- verify as a given launcher takes it ----

    def test_verify_with_a_launcher_fails_exactly_where_that_launcher_refuses(self):
        """verify --launcher takes the key (and without a folder the address) from the
        program file. Each case also runs that launcher on the same release: verify
        passes exactly when the launcher installs it."""
        unkeyed = os.path.join(self.tmp, "verify-unkeyed")
        shutil.copy(self.launcher, unkeyed)
        self.assertEqual(run("set-key", unkeyed, "--none").returncode, 0)
        self.release("verify-unsigned", 21, sign=False)
        other = self.copy_release("verify-other-key")
        key_hex = self.hex
        # Signed with another key: what a release made with the wrong key file looks like.
        r = run("release", os.path.join(self.tmp, "game-21.pkg"), os.path.join(self.tmp, "verify-other"),
                "--version", "21", "--name", "21.0", "--part-size", "9000", "--sign", self.other_key)
        self.assertEqual(r.returncode, 0, r.stderr)
        shutil.copy(os.path.join(self.tmp, "verify-other", "manifest.sig"), os.path.join(other, "manifest.sig"))
        broken = self.copy_release("verify-broken-part")
        part = part_paths(broken)[1]
        data = bytearray(read(os.path.join(broken, part)))
        data[3] ^= 1
        write(os.path.join(broken, part), bytes(data))
        cases = [
            # what, launcher, release, verify's exit code, a piece of its output
            ("keyed, signed", self.launcher, "v21", 0, ": in Ordnung, Version 21 \"21.0\", 3 Teile"),
            ("keyed, unsigned", self.launcher, "verify-unsigned", 1, ": manifest.sig fehlt."),
            ("keyed, another key's signature", self.launcher, "verify-other-key", 1, ": manifest.sig passt nicht"),
            ("keyed, a broken part", self.launcher, "verify-broken-part", 1,
             ": " + part + " hat nicht die SHA-256-Prüfsumme"),
            ("unkeyed, unsigned", unkeyed, "verify-unsigned", 0, "hat keinen Schlüssel und nimmt es ohne Signatur"),
            ("unkeyed, another key's signature", unkeyed, "verify-other-key", 0, "hat keinen Schlüssel"),
        ]
        for what, launcher, release, code, expected in cases:
            with self.subTest(what):
                folder = os.path.join(self.www, release)
                r = run("verify", "--launcher", launcher, folder)
                self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                self.assertIn(expected, r.stdout)
                if code == 0:
                    note = "Signatur gültig für den Schlüssel von " + launcher if launcher == self.launcher else \
                        launcher + " hat keinen Schlüssel"
                    self.assertIn(note, r.stdout)
                target = os.path.join(self.tmp, "Spiel-verify-" + release + "-" + os.path.basename(launcher))
                installed, _ = self.silent(launcher, release, target)
                self.assertEqual(installed == 0 and os.path.exists(os.path.join(target, "VantorSim.exe")), code == 0,
                                 "the launcher's own answer: exit code %d" % installed)

        # Without a folder, the release at the launcher's own address, fetched as it fetches
        # (this Linux launcher, and the Windows one where it is built).
        programs = [("linux", self.launcher)]
        if WINDOWS_LAUNCHER and os.path.exists(WINDOWS_LAUNCHER):
            programs.append(("windows", WINDOWS_LAUNCHER))
        env = dict(os.environ, SSL_CERT_FILE=self.certificate)
        https = "https://127.0.0.1:%d/" % self.tls_port
        for kind, source in programs:
            program = os.path.join(self.tmp, "verify-own-address-" + kind)
            shutil.copy(source, program)
            self.assertEqual(run("set-key", program, key_hex).returncode, 0)
            for release, code, expected in (("v21", 0, "Signatur gültig"),
                                            ("verify-unsigned", 1, "manifest.sig fehlt (Status 404).")):
                with self.subTest(kind=kind, release=release):
                    self.assertEqual(run("set-url", program, https + release).returncode, 0)
                    r = run("verify", "--launcher", program, env=env)
                    self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                    self.assertTrue(r.stdout.startswith(https + release + ": "), r.stdout)
                    self.assertIn(expected, r.stdout)
            found = json.loads(run("verify", "--launcher", program, "--json", env=env).stdout)
            self.assertEqual(found["launcher"], {"file": program, "address": https + "verify-unsigned", "key": key_hex})
            self.assertEqual((found["ok"], found["signature"]), (False, "invalid"))

        # A launcher that never goes online needs a folder; a key and a HEX do not go together.
        offline = os.path.join(self.tmp, "verify-offline")
        shutil.copy(self.launcher, offline)
        self.assertEqual(run("set-url", offline, "").returncode, 0)
        r = run("verify", "--launcher", offline)
        self.assertEqual(r.returncode, 1)
        self.assertIn("keine Server-Adresse", r.stderr)
        self.assertEqual(run("verify", "--launcher", offline, os.path.join(self.www, "v21")).returncode, 0)
        for args in (["--launcher", self.launcher, os.path.join(self.www, "v21"), self.hex],
                     ["--launcher", self.launcher, os.path.join(self.www, "v21"), "--launcher"]):
            self.assertEqual(run("verify", *args).returncode, 2, args)
        r = run("verify", "--launcher", os.path.join(self.tmp, "game-21.pkg"), os.path.join(self.www, "v21"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("game-21.pkg", r.stderr)

    # ---- show and pubkey ----

    def test_pubkey_prints_the_public_key_of_a_key_file(self):
        r = run("pubkey", self.key)
        self.assertEqual((r.returncode, r.stdout.strip(), r.stderr), (0, self.hex, ""))
        self.assertEqual(run("pubkey", self.other_key).stdout.strip(), self.other_hex)
        pem = read(self.key).decode()
        for line in pem.splitlines()[1:-1]:
            self.assertNotIn(line, r.stdout)
        for args, code in (([os.path.join(self.tmp, "game-21.pkg")], 1), ([os.path.join(self.tmp, "missing")], 1),
                           ([], 2), ([self.key, self.key], 2)):
            self.assertEqual(run("pubkey", *args).returncode, code, args)

    def test_show_tells_what_a_launcher_carries(self):
        programs = [("linux", LAUNCHER)]
        if WINDOWS_LAUNCHER and os.path.exists(WINDOWS_LAUNCHER):
            programs.append(("windows", WINDOWS_LAUNCHER))
        for kind, source in programs:
            with self.subTest(kind):
                path = os.path.join(self.tmp, "show-" + kind)
                shutil.copy(source, path)
                r = run("show", path, "--json")
                self.assertEqual(r.returncode, 0, r.stderr)
                built = json.loads(r.stdout)
                self.assertEqual(built["kind"], kind)
                self.assertIsNone(built["key"])
                self.assertIsNone(built["package"])
                self.assertEqual(run("set-url", path, "https://updates.example.org/spiel").returncode, 0)
                self.assertEqual(run("set-key", path, self.hex).returncode, 0)
                r = run("show", path)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("Server-Adresse: https://updates.example.org/spiel", r.stdout)
                self.assertIn("Schlüssel: " + self.hex, r.stdout)
                self.assertIn("Eingebautes Paket: keins", r.stdout)
                shown = json.loads(run("show", path, "--json").stdout)
                self.assertEqual((shown["address"], shown["key"]), ("https://updates.example.org/spiel", self.hex))
                self.assertEqual(run("set-url", path, "").returncode, 0)
                self.assertEqual(run("set-key", path, "--none").returncode, 0)
                r = run("show", path)
                self.assertIn("Server-Adresse: keine", r.stdout)
                self.assertIn("Schlüssel: keiner", r.stdout)

        # A Linux launcher with its package: version 18, the package's size and digest.
        pkg = os.path.join(self.tmp, "game-20.pkg")
        with_package = os.path.join(self.tmp, "show-with-package")
        self.assertEqual(run("embed", LAUNCHER, pkg, with_package).returncode, 0)
        shown = json.loads(run("show", with_package, "--json").stdout)
        data = read(pkg)
        self.assertEqual(shown["package"], {"version": 18, "size": len(data), "sha256": hashlib.sha256(data).hexdigest(),
                                            "game_size": len(self.games[20]),
                                            "game_sha256": hashlib.sha256(self.games[20]).hexdigest()})
        r = run("show", with_package)
        self.assertIn("Eingebautes Paket: Version 18, %d Bytes, SHA-256 %s" % (len(data), hashlib.sha256(data).hexdigest()),
                      r.stdout)

        for args, code, expected in (([pkg], 1, "kein Programm"), ([os.path.join(self.tmp, "missing")], 1, "missing"),
                                     ([], 2, "show braucht")):
            r = run("show", *args)
            self.assertEqual(r.returncode, code, args)
            self.assertIn(expected, r.stderr)
        r = run("show", pkg, "--json")
        self.assertEqual((r.returncode, json.loads(r.stdout)["ok"]), (1, False))

    # ---- the patched launcher ----

    def test_patched_launcher_installs_the_signed_release_and_nothing_tampered(self):
        target = os.path.join(self.tmp, "Spiel-signed")
        code, paths = self.silent(self.launcher, "v21", target)
        self.assertEqual(code, 0)
        parts = part_paths(os.path.join(self.www, "v21"))
        self.assertEqual(paths, ["manifest.txt", "manifest.sig"] + sorted(parts))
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
        # Fetched once more after a pause, in case the two came from two uploads.
        self.assertEqual((code, paths), (1, ["manifest.txt", "manifest.sig"] * 2))
        self.assertFalse(os.path.exists(target))

        # The same launcher without its key takes the tampered manifest as it always did.
        plain = os.path.join(self.tmp, "launcher-plain")
        shutil.copy(self.launcher, plain)
        self.assertEqual(run("set-key", plain, "--none").returncode, 0)
        code, paths = self.silent(plain, "tampered", target)
        self.assertEqual((code, paths), (0, ["manifest.txt"] + sorted(parts)))

    def test_an_upload_over_the_previous_release_never_breaks_an_install(self):
        """Release 19 is served; release 20 is copied over it file by file in the order the
        README gives (the parts, manifest.sig, manifest.txt), each file put in place in one
        move. After every file a launcher installs 19 or 20, whole and correct: with a key,
        and without one. The one moment a keyed launcher can see the new signature beside
        the old manifest, it fetches both again after its pause, by which time the upload
        is done."""
        games = {}
        for version in (19, 20):
            games[version] = os.urandom(15000) + bytes((i * version) % 253 for i in range(9000))
            write(os.path.join(self.tmp, "upload-%d.exe" % version), games[version])
            self.assertEqual(run("pack", "--force", os.path.join(self.tmp, "upload-%d.exe" % version),
                                 os.path.join(self.tmp, "upload-%d.pkg" % version)).returncode, 0)
            r = run("release", os.path.join(self.tmp, "upload-%d.pkg" % version),
                    os.path.join(self.tmp, "upload-%d" % version), "--version", str(version), "--name",
                    "%d.0" % version, "--part-size", "9000", "--sign", self.key)
            self.assertEqual(r.returncode, 0, r.stderr)
        live = os.path.join(self.www, "live")
        shutil.copytree(os.path.join(self.tmp, "upload-19"), live)
        new = os.path.join(self.tmp, "upload-20")
        upload = part_paths(new) + ["manifest.sig", "manifest.txt"]
        self.assertGreaterEqual(len(upload), 4, "at least two parts")
        old_files = {p: read(os.path.join(live, p)) for p in part_paths(live)}
        self.assertFalse(set(old_files) & set(part_paths(new)), "the two releases share a part name")

        plain = os.path.join(self.tmp, "launcher-upload-plain")
        shutil.copy(self.launcher, plain)
        self.assertEqual(run("set-key", plain, "--none").returncode, 0)

        def put(name):
            """One file of the upload, under a temporary name first, then moved in place."""
            target = os.path.join(live, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(os.path.join(new, name), target + ".upload")
            os.replace(target + ".upload", target)

        def assert_installed(target, version):
            self.assertEqual(read(os.path.join(target, "VantorSim.exe")), games[version])
            self.assertEqual(read(os.path.join(target, "version.txt")), b"%d\r\n%d.0\r\n" % (version, version))

        run_no = [0]

        def fresh_target():
            run_no[0] += 1
            return os.path.join(self.tmp, "Spiel-upload-%d" % run_no[0])

        for done in range(len(upload) + 1):
            signature_only = done == len(upload) - 1  # the new manifest.sig beside the old manifest.txt
            with self.subTest(uploaded=upload[:done]):
                expected = 20 if done == len(upload) else 19
                for launcher in (plain,) if signature_only else (plain, self.launcher):
                    target = fresh_target()
                    code, _ = self.silent(launcher, "live", target)
                    self.assertEqual(code, 0, (launcher, upload[:done]))
                    assert_installed(target, expected)
                for name, data in old_files.items():
                    self.assertEqual(read(os.path.join(live, name)), data, "an old part was replaced")
            if signature_only:
                # A keyed launcher starts now, and the upload ends while it pauses.
                with self.subTest("manifest.txt arrives while a keyed launcher waits"):
                    tag = "t%d" % time.monotonic_ns()
                    home = tempfile.mkdtemp(prefix="wl-home-", dir=self.tmp)
                    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "c"),
                               XDG_DATA_HOME=os.path.join(home, "d"))
                    env.pop("DISPLAY", None)
                    target = fresh_target()
                    url = "http://127.0.0.1:%d/_tag-%s/live" % (self.port, tag)
                    p = subprocess.Popen([self.launcher, "--silent-install", "--noreg", "--url", url, "--dir", target],
                                         env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    try:
                        def asked():
                            with urllib.request.urlopen("http://127.0.0.1:%d/_paths-%s" % (self.port, tag)) as r:
                                return r.read().decode().split()
                        deadline = time.monotonic() + 30
                        while not [q for q in asked() if q.endswith("/manifest.sig")] and time.monotonic() < deadline:
                            time.sleep(0.02)
                        put("manifest.txt")
                        out, _ = p.communicate(timeout=120)
                    finally:
                        if p.poll() is None:
                            p.kill()
                            p.wait()
                    self.assertEqual((p.returncode, out), (0, b""))
                    prefix = "/_tag-%s/live/" % tag
                    paths = [q[len(prefix):] for q in asked()]
                    self.assertEqual(paths[:4], ["manifest.txt", "manifest.sig"] * 2)
                    # The parts go at once, so in any order; each of them once.
                    self.assertEqual(sorted(paths[4:]), sorted(part_paths(new)))
                    assert_installed(target, 20)
                    # Back to the state before, for the step that copies manifest.txt.
                    shutil.copyfile(os.path.join(self.tmp, "upload-19", "manifest.txt"),
                                    os.path.join(live, "manifest.txt"))
            if done < len(upload):
                put(upload[done])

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
                    self.assertFalse([p for p in paths if "/teil-" in p])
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
