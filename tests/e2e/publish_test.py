#!/usr/bin/env python3
"""The publisher tool as a publisher runs it: wendlorf-publish pack / release / embed /
set-url, checked against the formats with Python's own zlib and hashlib.

WL_PUBLISH names the tool, WL_LAUNCHER the built Linux launcher.
"""

import datetime
import hashlib
import json
import os
import random
import shutil
import stat
import struct
import subprocess
import tempfile
import unittest
import zlib

TOOL = os.path.abspath(os.environ["WL_PUBLISH"]) if os.environ.get("WL_PUBLISH") else ""
LAUNCHER = os.path.abspath(os.environ["WL_LAUNCHER"]) if os.environ.get("WL_LAUNCHER") else ""

PART_MAX = 31457280
BLOCK_DEFAULT = 8388608


def run(*args, cwd=None, env=None, timeout=300):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, cwd=cwd, env=env, timeout=timeout)


def game_bytes(n, seed=1):
    """Executable-like bytes: repeated code-ish runs, strings and some noise."""
    rnd = random.Random(seed)
    words = [bytes(rnd.randrange(256) for _ in range(rnd.randrange(2, 9))) for _ in range(300)]
    words += [b"Haltestelle ", b"Linie 7 ", b"VantorSim ", b"\x00" * 16]
    out = bytearray()
    while len(out) < n:
        if rnd.random() < 0.02:
            out += rnd.randbytes(200)
        else:
            out += rnd.choice(words)
    return bytes(out[:n])


def parse_package(pkg):
    """Header and container of a package, every rule of the two formats checked."""
    magic, version, size = struct.unpack_from("<4sIQ", pkg, 0)
    digest = pkg[16:48]
    c = pkg[48:]
    cmagic, hsize, check, alg, total, block = struct.unpack_from("<IHBBQQ", c, 0)
    blocks = []
    pos = 24
    done = 0
    while done < total:
        n = min(block, total - done)
        (stored,) = struct.unpack_from("<I", c, pos)
        blocks.append((n, stored, c[pos + 4:pos + 4 + stored]))
        pos += 4 + stored
        done += n
    return {
        "magic": magic, "version": version, "size": size, "digest": digest,
        "cmagic": cmagic, "hsize": hsize, "check": check,
        "check_ok": check == zlib.crc32(c[:6] + c[7:24]) & 0xFF,
        "alg": alg, "total": total, "block": block, "blocks": blocks, "end": pos == len(c),
    }


def parse_manifest(text):
    """Just enough of the launcher's rules to read what the tool writes."""
    m = {"neu": [], "teil": []}
    for line in text.split(b"\n"):
        line = line.rstrip(b"\r ")
        if b"=" not in line:
            continue
        key, value = line.split(b"=", 1)
        key = key.decode()
        if key in ("neu", "teil"):
            m[key].append(value.decode())
        else:
            m[key] = value.decode()
    return m


@unittest.skipUnless(TOOL and os.path.exists(TOOL), "WL_PUBLISH not set")
class PublishTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="wl-publish-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.tmp, *names)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, *names):
        with open(self.path(*names), "rb") as f:
            return f.read()

    def pack(self, data, *options, name="game.exe"):
        exe = self.write(name, data)
        out = self.path(name + ".wdpk")
        r = run("pack", "--force", *options, exe, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        return self.read(name + ".wdpk"), r

    # ---- arguments ----

    def test_help(self):
        for args in (["--help"], ["help"], ["-h"], ["pack", "--help"], ["release", "-h"]):
            r = run(*args)
            self.assertEqual(r.returncode, 0, args)
            for command in ("pack", "release", "embed", "set-url", "--store", "show", "pubkey", "verify", "--json",
                            "upload", "prune", "--keep", "--launcher",
                            "--force", "--check", "30MiB"):
                self.assertIn(command, r.stdout, args)
            self.assertEqual(r.stderr, "", args)

    def test_bad_arguments_exit_2_with_a_message(self):
        exe = self.write("game.exe", b"MZ" * 100)
        cases = [
            ([], "kein Befehl"),
            (["publish"], "unbekannter Befehl 'publish'"),
            (["pack", exe], "pack braucht"),
            (["pack", exe, "a", "b"], "pack braucht"),
            (["pack", "--fast", exe, "out"], "unbekannte Option '--fast'"),
            (["pack", "--level", "0", exe, "out"], "--level"),
            (["pack", "--level", "fünf", exe, "out"], "--level"),
            (["pack", "--block-size", "65535", exe, "out"], "65536"),
            (["pack", "--block-size", "67108865", exe, "out"], "67108864"),
            (["pack", exe, "out", "--threads"], "braucht einen Wert"),
            (["release", "p", "d", "--name", "19.0"], "--version"),
            (["release", "p", "d", "--version", "19"], "--name"),
            (["release", "p", "d", "--version", "0", "--name", "x"], "--version"),
            (["release", "p", "d", "--version", "2147483648", "--name", "x"], "--version"),
            (["release", "p", "d", "--version", "-3", "--name", "x"], "--version"),
            (["release", "p", "d", "--version", "19", "--name", "x" * 16], "höchstens 15"),
            (["release", "p", "d", "--version", "19", "--name", "\U0001F68C" * 8], "16 UTF-16"),
            (["release", "p", "d", "--version", "19", "--name", ""], "leer"),
            (["release", "p", "d", "--version", "19", "--name", "x", "--part-size", "31457281"],
             "--part-size"),
            (["release", "p", "d", "--version", "19", "--name", "x", *(["--note", "n"] * 41)],
             "höchstens 40"),
            (["embed", "a", "b"], "embed braucht"),
            (["set-url", "a"], "set-url braucht"),
        ]
        for args, expected in cases:
            r = run(*args, cwd=self.tmp)
            self.assertEqual(r.returncode, 2, (args, r.stderr))
            self.assertIn(expected, r.stderr, args)
            self.assertIn("--help", r.stderr, args)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["game.exe"])

    def test_unfit_files_exit_1_and_write_nothing(self):
        pkg, _ = self.pack(game_bytes(5000))
        self.write("text.txt", b"version=19\n")
        self.write("empty.exe", b"")
        damaged = bytearray(pkg)
        damaged[-1] ^= 1
        self.write("damaged.wdpk", bytes(damaged))
        self.write("windows.exe", b"MZ" + bytes(5000))
        # 99 parts of 1000 bytes hold at most 99000 bytes: one more needs 100 parts.
        with open(self.path("huge.wdpk"), "wb") as f:
            f.truncate(99 * 1000 + 1)
        os.mkdir(self.path("folder"))
        os.mkdir(self.path("full"))
        self.write("full/alt.txt", b"old")
        before = sorted(os.listdir(self.tmp))
        rel = ["--version", "19", "--name", "19.0"]
        cases = [
            (["pack", self.path("missing.exe"), self.path("o.wdpk")], "missing.exe"),
            (["pack", self.path("folder"), self.path("o.wdpk")], "keine Datei"),
            (["pack", self.path("empty.exe"), self.path("o.wdpk")], "leer"),
            (["pack", self.path("game.exe"), self.path("nowhere", "o.wdpk")], "anlegen"),
            (["release", self.path("missing.wdpk"), self.path("r"), *rel], "missing.wdpk"),
            (["release", self.path("text.txt"), self.path("r"), *rel], "zu kurz"),
            (["release", self.path("damaged.wdpk"), self.path("r"), *rel], "beschädigt"),
            (["release", self.path("huge.wdpk"), self.path("r"), *rel, "--part-size", "1000"],
             "100 Teile"),
            (["release", self.path("game.exe.wdpk"), self.path("full"), *rel], "nicht leer"),
            (["release", self.path("game.exe.wdpk"), self.path("text.txt"), *rel], "kein Ordner"),
            (["embed", self.path("windows.exe"), self.path("game.exe.wdpk"), self.path("o")],
             "kein Linux-Programm"),
            (["embed", self.path("missing"), self.path("game.exe.wdpk"), self.path("o")], "missing"),
            (["set-url", self.path("text.txt"), "https://x.example"], "kein Programm"),
            (["set-url", self.path("missing"), "https://x.example"], "missing"),
        ]
        for args, expected in cases:
            r = run(*args)
            self.assertEqual(r.returncode, 1, (args, r.stderr))
            self.assertIn(expected, r.stderr, args)
            self.assertEqual(r.stdout, "", args)
        self.assertEqual(sorted(os.listdir(self.tmp)), before)
        self.assertEqual(os.listdir(self.path("full")), ["alt.txt"])

    # ---- pack ----

    def test_pack_writes_both_formats_right(self):
        kb = 65536
        cases = [
            ("1 byte", b"\x4d", [], BLOCK_DEFAULT, None),
            ("game-like, default block", game_bytes(300000), [], BLOCK_DEFAULT, "compressed"),
            ("several blocks", game_bytes(3 * kb + 100), ["--block-size", str(kb)], kb, "compressed"),
            ("noise is stored", random.Random(3).randbytes(2 * kb + 7), ["--block-size", str(kb)], kb,
             "stored"),
            ("--store keeps game-like data as it is", game_bytes(3 * kb + 100), ["--store", "--block-size", str(kb)],
             kb, "stored"),
            ("--store, default block", game_bytes(300000), ["--store"], BLOCK_DEFAULT, "stored"),
        ]
        for what, data, options, block, kind in cases:
            with self.subTest(what):
                pkg, r = self.pack(data, *options)
                self.assertIn("Bytes ->", r.stdout)
                h = parse_package(pkg)
                self.assertEqual(h["magic"], b"WDPK")
                self.assertEqual(h["version"], 1)
                self.assertEqual(h["size"], len(data))
                self.assertEqual(h["digest"], hashlib.sha256(data).digest())
                self.assertEqual(h["cmagic"], 0xC0E5510A)
                self.assertEqual(h["hsize"], 24)
                self.assertTrue(h["check_ok"])
                self.assertEqual(h["alg"], 5)
                self.assertEqual(h["total"], len(data))
                self.assertEqual(h["block"], block)
                self.assertTrue(h["end"], "blocks must end where the package ends")
                self.assertEqual(len(h["blocks"]), (len(data) + block - 1) // block)
                offset = 0
                for n, stored, body in h["blocks"]:
                    self.assertLessEqual(stored, n)
                    if stored == n:
                        self.assertEqual(body, data[offset:offset + n])
                    offset += n
                stored_blocks = sum(1 for n, s, _ in h["blocks"] if s == n)
                if kind == "stored":
                    self.assertEqual(stored_blocks, len(h["blocks"]))
                    self.assertEqual(len(pkg), 48 + 24 + 4 * len(h["blocks"]) + len(data))
                    self.assertIn("(%d unkomprimiert)" % len(h["blocks"]), r.stdout)
                if kind == "compressed":
                    self.assertLess(len(pkg), len(data) * 0.8)

    def test_pack_is_the_same_whatever_the_threads(self):
        data = game_bytes(5 * 65536)
        one, _ = self.pack(data, "--block-size", "65536", "--threads", "1", name="a.exe")
        many, _ = self.pack(data, "--block-size", "65536", "--threads", "4", name="b.exe")
        self.assertEqual(one, many)

    # ---- release ----

    def test_release_folder(self):
        data = game_bytes(400000, seed=5)
        pkg, _ = self.pack(data, "--block-size", "65536")
        out = self.path("server", "19")
        notes = ["Neue Linie 7 durch die Altstadt", "Haltewunsch: Taste H = Glocke", ""]
        args = ["release", self.path("game.exe.wdpk"), out, "--version", "19", "--name",
                "19.0 – Süd", "--part-size", "50000"]
        for n in notes:
            args += ["--note", n]
        r = run(*args)
        self.assertEqual(r.returncode, 0, r.stderr)
        m = parse_manifest(self.read("server", "19", "manifest.txt"))
        self.assertEqual(m["version"], "19")
        self.assertEqual(m["name"], "19.0 – Süd")
        self.assertRegex(m["datum"], r"^\d\d\.\d\d\.\d{4}$")
        self.assertEqual(m["datum"], datetime.date.today().strftime("%d.%m.%Y"))
        self.assertEqual(m["sha256"], hashlib.sha256(data).hexdigest())
        self.assertEqual(m["neu"], notes)
        joined = b""
        # The parts lie in the parts folder, each named after its own digest: no other
        # release has a file of that name with other bytes.
        folder = "teile"
        for i, teil in enumerate(m["teil"]):
            path, size, digest = teil.split(";")
            self.assertEqual(path, "%s/teil-%s.bin" % (folder, digest))
            body = self.read("server", "19", path)
            self.assertEqual(len(body), int(size))
            self.assertLessEqual(len(body), 50000)
            self.assertEqual(hashlib.sha256(body).hexdigest(), digest)
            joined += body
        self.assertEqual(joined, pkg)
        self.assertEqual(len(m["teil"]), (len(pkg) + 49999) // 50000)
        self.assertEqual(sorted(os.listdir(out)), sorted(["manifest.txt", folder]))
        self.assertEqual(sorted(os.listdir(os.path.join(out, folder))),
                         sorted(t.split(";")[0].split("/")[1] for t in m["teil"]))
        self.assertIn(folder + "/", r.stdout)

        # The same package as another version (a rollback) has the very same parts, so
        # that the server stores them once; with other part sizes it has others.
        def parts_of(*extra):
            target = self.path("again-%d" % len(os.listdir(self.tmp)))
            r = run("release", self.path("game.exe.wdpk"), target, *extra)
            self.assertEqual(r.returncode, 0, r.stderr)
            return sorted(os.listdir(os.path.join(target, folder)))

        parts = sorted(os.listdir(os.path.join(out, folder)))
        self.assertEqual(parts_of("--version", "22", "--name", "22.0", "--part-size", "50000"), parts)
        self.assertFalse(set(parts) & set(parts_of("--version", "19", "--name", "19.0", "--part-size", "60000")))

    def test_release_date_and_default_part_size(self):
        pkg, _ = self.pack(game_bytes(1000))
        r = run("release", self.path("game.exe.wdpk"), self.path("r"), "--version", "20", "--name", "20.0",
                "--date", "")
        self.assertEqual(r.returncode, 0, r.stderr)
        m = parse_manifest(self.read("r", "manifest.txt"))
        self.assertEqual(m["datum"], "")
        self.assertEqual(m["neu"], [])
        tail = "%d;%s" % (len(pkg), hashlib.sha256(pkg).hexdigest())
        self.assertEqual(m["teil"], ["teile/teil-%s.bin;%s" % (hashlib.sha256(pkg).hexdigest(), tail)])

    def test_release_as_json(self):
        data = game_bytes(120000, seed=12)
        pkg, _ = self.pack(data, "--block-size", "64K")
        out = self.path("json-release")
        r = run("release", self.path("game.exe.wdpk"), out, "--version", "21", "--name", "21.0", "--date",
                "01.02.2027", "--note", "Linie 9", "--part-size", "20K", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        made = json.loads(r.stdout)
        self.assertTrue(made["ok"])
        self.assertEqual((made["folder"], made["version"], made["name"], made["date"]), (out, 21, "21.0", "01.02.2027"))
        self.assertEqual(made["package"], {"file": self.path("game.exe.wdpk"), "size": len(pkg),
                                           "sha256": hashlib.sha256(pkg).hexdigest()})
        self.assertEqual(made["game_sha256"], hashlib.sha256(data).hexdigest())
        manifest = self.read("json-release", "manifest.txt")
        self.assertEqual(made["manifest"], {"file": os.path.join(out, "manifest.txt"), "size": len(manifest),
                                            "sha256": hashlib.sha256(manifest).hexdigest()})
        self.assertIsNone(made["signature"])
        self.assertEqual(made["problems"], [])
        m = parse_manifest(manifest)
        self.assertEqual([(p["path"], p["size"], p["sha256"]) for p in made["parts"]],
                         [(t.split(";")[0], int(t.split(";")[1]), t.split(";")[2]) for t in m["teil"]])
        for p in made["parts"]:
            self.assertEqual(p["file"], os.path.join(out, p["path"]))
            self.assertEqual(hashlib.sha256(self.read("json-release", p["path"])).hexdigest(), p["sha256"])
        self.assertEqual(made["parts_folder"], os.path.join(out, made["parts"][0]["path"].split("/")[0]))
        # A failure is an object too, with the sentence also on stderr.
        r = run("release", self.path("game.exe.wdpk"), out, "--version", "21", "--name", "21.0", "--json")
        self.assertEqual(r.returncode, 1)
        failed = json.loads(r.stdout)
        self.assertEqual((failed["ok"], len(failed["problems"])), (False, 1))
        self.assertIn("nicht leer", failed["problems"][0])
        self.assertIn(failed["problems"][0], r.stderr)
        # Wrong arguments stay a usage error, without an object.
        r = run("release", self.path("game.exe.wdpk"), out, "--version", "0", "--name", "21.0", "--json")
        self.assertEqual((r.returncode, r.stdout), (2, ""))

    # ---- names planted by someone else ----

    def test_a_planted_temporary_name_is_never_written_through(self):
        """Someone who can write the output folder plants links under the names the tool
        writes beside its outputs before it renames them, for the process id the tool
        will have. The tool runs as process 1 of a PID namespace of its own, so that its
        id is known. (release writes only into an empty folder, where nothing can be
        planted beforehand; its files are written the same way.)"""
        if subprocess.run(["unshare", "--pid", "--fork", "true"], capture_output=True).returncode != 0:
            self.skipTest("no PID namespace here (unshare --pid needs root)")
        victim = self.write("eigene-datei.txt", b"des Publishers Datei\n")
        data = game_bytes(120000, seed=11)
        self.write("game.exe", data)
        self.assertEqual(run("pack", self.path("game.exe"), self.path("old.wdpk")).returncode, 0)
        key = self.path("release.key")
        made = run("keygen", key)
        self.assertEqual(made.returncode, 0, made.stderr)
        launcher = self.path("launcher")
        if LAUNCHER:
            shutil.copy(LAUNCHER, launcher)
        cases = [
            ("pack", ["pack", self.path("game.exe"), self.path("game.wdpk")], [self.path("game.wdpk")]),
        ]
        if LAUNCHER:
            cases += [
                ("embed", ["embed", launcher, self.path("old.wdpk"), self.path("launcher-18")],
                 [self.path("launcher-18")]),
                ("set-url", ["set-url", launcher, "https://updates.example.org/w"], [launcher]),
                ("set-key", ["set-key", launcher, made.stdout.strip()], [launcher]),
            ]
        for what, args, outputs in cases:
            with self.subTest(what):
                for out in outputs:
                    os.symlink(victim, out + ".tmp-1")
                r = subprocess.run(["unshare", "--pid", "--fork", TOOL, *args], capture_output=True, text=True,
                                   timeout=300)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.read("eigene-datei.txt"), b"des Publishers Datei\n")
                for out in outputs:
                    self.assertTrue(os.path.islink(out + ".tmp-1"), out)
                    os.remove(out + ".tmp-1")
                    self.assertTrue(os.path.isfile(out) and not os.path.islink(out), out)
                # Nothing else is left beside the outputs.
                for folder in {os.path.dirname(o) for o in outputs}:
                    self.assertFalse([n for n in os.listdir(folder) if ".tmp-" in n], folder)

    # ---- embed and set-url, then the launcher itself ----

    @unittest.skipUnless(LAUNCHER and os.path.exists(LAUNCHER), "WL_LAUNCHER not set")
    def test_embedded_launcher_installs_its_package(self):
        game = game_bytes(200000, seed=9)
        pkg, _ = self.pack(game)
        pkg2, _ = self.pack(game_bytes(3000, seed=2), name="other.exe")
        with open(LAUNCHER, "rb") as f:
            program = f.read()
        out = self.path("launcher")
        r = run("embed", LAUNCHER, self.path("other.exe.wdpk"), out)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Embedding again replaces the package it carries (into a new file: never over
        # its input).
        r = run("embed", out, self.path("game.exe.wdpk"), out + ".neu")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("ersetzt", r.stdout)
        os.replace(out + ".neu", out)
        built = self.read("launcher")
        self.assertEqual(built, program + pkg + struct.pack("<Q", len(pkg)) + b"WLPKGEND")
        self.assertTrue(os.access(out, os.X_OK))
        self.assertNotEqual(pkg, pkg2)

        # Offline: no server address at all.
        r = run("set-url", out, "")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(self.read("launcher")), len(built))
        self.assertTrue(os.access(out, os.X_OK))

        home = self.path("home")
        os.mkdir(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
        env.pop("DISPLAY", None)
        target = self.path("Spiel")
        p = subprocess.run([out, "--silent-install", "--noreg", "--dir", target], env=env,
                           capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout + p.stderr, b"")
        self.assertEqual(self.read("Spiel", "VantorSim.exe"), game)
        self.assertEqual(self.read("Spiel", "version.txt").split(b"\n")[0].strip(), b"18")

    @unittest.skipUnless(LAUNCHER and os.path.exists(LAUNCHER), "WL_LAUNCHER not set")
    def test_set_url_takes_only_addresses_the_launcher_can_use(self):
        shutil.copy(LAUNCHER, self.path("launcher"))
        ok, bad = 0, 2
        cases = [
            ("https://updates.example.org/wendlorf", ok, None),
            ("https://updates.example.org", ok, None),
            ("HTTPS://Updates.Example.org:8443/spiel/v2", ok, None),
            ("https://[2001:db8::1]/w", ok, None),
            ("http://127.0.0.1:8000/w", ok, None),
            ("https://" + "a" * 192, ok, None),  # 200 bytes
            ("", ok, None),  # a launcher that never goes online
            ("https://" + "a" * 193, bad, "200 Bytes"),  # 201 bytes
            ("http://example.org", bad, "nur zu 127.0.0.1"),
            ("http://localhost:8000", bad, "nur zu 127.0.0.1"),
            ("ftp://x", bad, "https://"),
            ("x", bad, "https://"),
            ("https://", bad, "https://"),
            ("https://updates.example.org/", bad, "nicht auf '/' enden"),
            ("https://updates.example.org/w//", bad, "nicht auf '/' enden"),
            ("https://name:geheim@updates.example.org", bad, "Passwort"),
            ("https://updates.example.org/w?token=1", bad, "'?'"),
            ("https://updates.example.org/w#x", bad, "'#'"),
            ("https://updates.example.org/a b", bad, "Leerzeichen"),
            ("https://updates.example.org/\tw", bad, "Steuerzeichen"),
            ("https://updates.example.org:0", bad, "https://"),
            ("https://updates.example.org:65536", bad, "https://"),
        ]
        for url, code, expected in cases:
            with self.subTest(url=url[:50]):
                before = self.read("launcher")
                r = run("set-url", self.path("launcher"), url)
                self.assertEqual(r.returncode, code, r.stderr)
                after = self.read("launcher")
                self.assertEqual(len(after), len(before))
                marker = after.index(b"@@WENDLORF-UPDATE-URL@@")
                slot = after[marker + 23:marker + 224]
                if code:
                    self.assertEqual(after, before)
                    self.assertIn(expected, r.stderr)
                    self.assertEqual(r.stdout, "")
                else:
                    self.assertEqual(slot, url.encode() + bytes(201 - len(url)))
                    self.assertIn(url, r.stdout)
                    self.assertIn("Server-Adresse", run("show", self.path("launcher")).stdout)
                self.assertTrue(os.access(self.path("launcher"), os.X_OK))
                # --check says the same without a program.
                c = run("set-url", "--check", url)
                self.assertEqual(c.returncode, code, c.stderr)
                if code:
                    self.assertIn(expected, c.stderr)
        self.assertEqual(run("set-url", "--check").returncode, 2)
        self.assertEqual(run("set-url", "--check", self.path("launcher"), "https://x.example").returncode, 2)

    def test_no_output_is_an_input_and_an_existing_output_stays(self):
        """Each command leaves its inputs alone, also when the output names one of them
        through a link, and pack and embed leave an existing output alone without --force."""
        game = game_bytes(20000, seed=4)
        self.write("game.exe", game)
        self.assertEqual(run("pack", self.path("game.exe"), self.path("game.wdpk")).returncode, 0)
        self.write("old.wdpk", b"altes Paket")
        os.symlink(self.path("game.exe"), self.path("link-to-game"))
        os.link(self.path("game.exe"), self.path("hard-link-to-game"))
        os.symlink(self.path("nowhere"), self.path("dangling"))
        os.mkdir(self.path("with-package"))
        shutil.copy(self.path("game.wdpk"), self.path("with-package", "game.wdpk"))
        files = ["game.exe", "game.wdpk", "old.wdpk", "link-to-game", "hard-link-to-game"]
        launcher = None
        if LAUNCHER and os.path.exists(LAUNCHER):
            launcher = self.path("launcher")
            shutil.copy(LAUNCHER, launcher)
            os.symlink(launcher, self.path("link-to-launcher"))
            files += ["launcher"]
        pack = ["pack", self.path("game.exe")]
        cases = [
            (pack + [self.path("game.exe")], 2, "dieselbe Datei"),
            (pack + [self.path("game.exe"), "--force"], 2, "dieselbe Datei"),
            (pack + [self.path("link-to-game"), "--force"], 2, "dieselbe Datei"),
            (pack + [self.path("hard-link-to-game"), "--force"], 2, "dieselbe Datei"),
            (pack + [self.path("old.wdpk")], 1, "gibt es schon"),
            (pack + [self.path("dangling")], 1, "gibt es schon"),
            (["release", self.path("game.wdpk"), self.path("game.wdpk"), "--version", "19", "--name", "19.0"], 1,
             "kein Ordner"),
            (["release", self.path("with-package", "game.wdpk"), self.path("with-package"), "--version", "19",
              "--name", "19.0"], 1, "nicht leer"),
        ]
        if launcher:
            embed = ["embed", launcher, self.path("game.wdpk")]
            cases += [
                (embed + [launcher, "--force"], 2, "dieselbe Datei"),
                (embed + [self.path("link-to-launcher"), "--force"], 2, "dieselbe Datei"),
                (embed + [self.path("game.wdpk"), "--force"], 2, "dieselbe Datei"),
                (embed + [self.path("old.wdpk")], 1, "gibt es schon"),
            ]
        before = {f: self.read(f) for f in files}
        for args, code, expected in cases:
            with self.subTest(args=[os.path.basename(a) for a in args]):
                r = run(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(expected, r.stderr)
                self.assertEqual(r.stdout, "")
                for f in files:
                    self.assertEqual(self.read(f), before[f], f)
                self.assertTrue(os.path.islink(self.path("dangling")))
        self.assertFalse([n for n in os.listdir(self.tmp) if ".tmp-" in n])

        # --force replaces an existing output, and only then.
        r = run("pack", "--force", self.path("game.exe"), self.path("old.wdpk"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("old.wdpk"), self.read("game.wdpk"))
        if launcher:
            self.write("old-launcher", b"alt")
            r = run("embed", "--force", launcher, self.path("game.wdpk"), self.path("old-launcher"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(self.read("old-launcher").startswith(self.read("launcher")))

    def test_what_is_not_a_file_is_never_replaced(self):
        """pack --force, embed --force, set-url and set-key replace a file, never a link (nor
        what it names), a folder, a device or a FIFO: as root a rename would even swap
        /dev/null for a file."""
        self.write("game.exe", game_bytes(20000, seed=5))
        self.assertEqual(run("pack", self.path("game.exe"), self.path("game.wdpk")).returncode, 0)
        self.write("target", b"bleibt")
        launcher = None
        if LAUNCHER and os.path.exists(LAUNCHER):
            launcher = self.path("launcher")
            shutil.copy(LAUNCHER, launcher)
        # name: (how to make it, the word the refusal uses)
        kinds = {
            "fifo": (lambda p: os.mkfifo(p), "FIFO"),
            "link-to-file": (lambda p: os.symlink(self.path("target"), p), "symbolischer Link"),
            "dangling": (lambda p: os.symlink(self.path("nowhere"), p), "symbolischer Link"),
            "folder": (lambda p: os.mkdir(p), "Ordner"),
        }
        if launcher:
            kinds["link-to-launcher"] = (lambda p: os.symlink(launcher, p), "symbolischer Link")
        # A node of the null device, so that a fault swaps this one and not /dev/null (root
        # only, and only where the container lets root make one).
        try:
            os.mknod(self.path("probe-device"), stat.S_IFCHR | 0o600, os.makedev(1, 3))
            os.remove(self.path("probe-device"))
            kinds["device"] = (lambda p: os.mknod(p, stat.S_IFCHR | 0o600, os.makedev(1, 3)), "Gerät")
        except PermissionError:
            pass
        commands = [["pack", "--force", self.path("game.exe")]]
        if launcher:
            commands += [["embed", "--force", launcher, self.path("game.wdpk")], ["set-url"], ["set-key"]]

        def args_for(command, target):
            if command[0] == "set-url":
                return ["set-url", target, "https://updates.example.org"]
            if command[0] == "set-key":
                return ["set-key", target, "--none"]
            return command + [target]

        def state():
            return {n: (stat.S_IFMT(os.lstat(self.path(n)).st_mode),
                        os.readlink(self.path(n)) if os.path.islink(self.path(n)) else None)
                    for n in os.listdir(self.tmp)}

        contents = {f: self.read(f) for f in ["target", "game.wdpk"] + (["launcher"] if launcher else [])}
        for command in commands:
            for name, (make, word) in kinds.items():
                if command[0] == "embed" and name == "link-to-launcher":
                    continue  # embed's own input: refused as that (exit 2) before anything else
                with self.subTest(command=command[0], output=name):
                    output = self.path(command[0] + "-" + name)
                    make(output)
                    before = state()
                    # A FIFO that were opened would block: a short timeout ends that.
                    r = run(*args_for(command, output), timeout=30)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn("ist keine Datei, sondern", r.stderr)
                    self.assertIn(word, r.stderr)
                    self.assertEqual(r.stdout, "")
                    self.assertEqual(state(), before)
                    for f, data in contents.items():
                        self.assertEqual(self.read(f), data, f)

    @unittest.skipUnless(LAUNCHER and os.path.exists(LAUNCHER), "WL_LAUNCHER not set")
    def test_set_url_and_set_key_keep_the_mode_and_owner(self):
        """The patched launcher is a new file moved over the old one; it takes the old one's
        mode and, for root, its owner and group, whatever the umask."""
        root = os.geteuid() == 0
        # 0755 is what a new file got before: there only the owner tells.
        cases = [0o755, 0o750, 0o700, 0o775, 0o640, 0o4755]
        patches = [["set-url", "https://updates.example.org"], ["set-key", "--none"]]
        for mode in cases:
            for patch in patches:
                with self.subTest(mode=oct(mode), command=patch[0]):
                    path = self.path("launcher-%o-%s" % (mode, patch[0]))
                    shutil.copy(LAUNCHER, path)
                    if root:
                        os.chown(path, 4321, 4322)
                    os.chmod(path, mode)
                    old = os.stat(path)
                    r = run(patch[0], path, patch[1])
                    self.assertEqual(r.returncode, 0, r.stderr)
                    new = os.stat(path)
                    self.assertNotEqual(new.st_ino, old.st_ino)  # replaced, not written in place
                    self.assertEqual(stat.S_IMODE(new.st_mode), mode)
                    self.assertEqual((new.st_uid, new.st_gid), (old.st_uid, old.st_gid))
        self.assertFalse([n for n in os.listdir(self.tmp) if ".tmp-" in n])

    def test_sizes_take_units(self):
        pkg, _ = self.pack(game_bytes(5000, seed=6), "--store")
        cases = [
            ("1K", 1024), ("1KiB", 1024), ("2kB", 2000), ("2KB", 2000), ("1500B", 1500), ("1500", 1500),
            ("30M", PART_MAX), ("30MiB", PART_MAX), ("31457280", PART_MAX),
            ("31457281", None), ("31M", None), ("30MB", 30000000), ("1G", None), ("0", None),
            ("1.5K", None), ("K", None), ("1 K", None), ("1k", None), ("1KIB", None), ("-1K", None),
            ("99999999999999999999K", None),
        ]
        for text, size in cases:
            with self.subTest(text):
                out = self.path("r-" + text.replace(" ", "_").replace(".", "_"))
                r = run("release", self.path("game.exe.wdpk"), out, "--version", "19", "--name", "19.0",
                        "--part-size", text)
                if size is None:
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn("--part-size", r.stderr)
                    self.assertIn("30M", r.stderr)
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                m = parse_manifest(self.read(out, "manifest.txt"))
                sizes = [int(t.split(";")[1]) for t in m["teil"]]
                self.assertEqual(sizes[0], min(size, len(pkg)))
                self.assertEqual(sum(sizes), len(pkg))
        for text, code in (("64K", 0), ("64KiB", 0), ("8M", 0), ("64M", 0), ("65M", 2), ("63K", 2)):
            with self.subTest(block=text):
                r = run("pack", "--force", "--block-size", text, self.path("game.exe"), self.path("b.wdpk"))
                self.assertEqual(r.returncode, code, r.stderr)
                if code == 0:
                    self.assertEqual(parse_package(self.read("b.wdpk"))["block"],
                                     {"64K": 65536, "64KiB": 65536, "8M": 8388608, "64M": 67108864}[text])

    def test_progress_only_on_a_terminal(self):
        """On a terminal the long steps show how far they are on stderr; without one the
        tool says nothing there."""
        import pty
        self.write("game.exe", game_bytes(3 * 65536 + 5, seed=8))

        def on_terminal(*args):
            leader, follower = pty.openpty()
            try:
                p = subprocess.run([TOOL, *args], stdout=subprocess.PIPE, stderr=follower, timeout=300)
                os.close(follower)
                follower = None
                shown = b""
                while True:
                    try:
                        chunk = os.read(leader, 65536)
                    except OSError:
                        break
                    if not chunk:
                        break
                    shown += chunk
            finally:
                if follower is not None:
                    os.close(follower)
                os.close(leader)
            self.assertEqual(p.returncode, 0, shown)
            return shown.decode("utf-8", "replace")

        steps = [
            (["pack", "--block-size", "64K", self.path("game.exe"), self.path("t.wdpk")], ["Packen", "Paket prüfen"]),
            (["release", self.path("t.wdpk"), self.path("t-rel"), "--version", "19", "--name", "19.0",
              "--part-size", "20K"], ["Paket prüfen", "Teile schreiben: 100 %"]),
            (["verify", self.path("t-rel")], ["Teile prüfen: 100 %", "Paket prüfen"]),
        ]
        for args, expected in steps:
            with self.subTest(args[0]):
                shown = on_terminal(*args)
                for text in expected:
                    self.assertIn(text, shown)
                self.assertIn("\r", shown)
                # The line is cleared at the end: the last thing on it is blank.
                self.assertEqual(shown.rsplit("\r", 2)[-2].strip(), "")
        # The same without a terminal: nothing on stderr.
        for args, _ in steps:
            target = args[-1] if args[0] == "pack" else None
            if args[0] == "release":
                shutil.rmtree(self.path("t-rel"))
            r = run(*args, "--force") if target else run(*args)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "", args[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
