#!/usr/bin/env python3
"""The update server's folder as a studio keeps it: wendlorf-publish upload and prune,
with real launchers installing from that folder through the loopback test server while
the upload goes on; and the nginx configuration of docs/SERVER.md serving a release to
the launcher (nginx started by the test on 127.0.0.1).

WL_PUBLISH names the tool, WL_LAUNCHER the built Linux launcher, WL_SYNC_FAULTS_LIB the
preloadable library of tests/support/sync_faults.c, which stops the upload before each
of its renames.
"""

import hashlib
import http.client
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
SERVER = os.path.join(HERE, "..", "support", "http_server.py")
TOOL = os.environ.get("WL_PUBLISH", "")
LAUNCHER = os.environ.get("WL_LAUNCHER", "")
SYNC_LIB = os.environ.get("WL_SYNC_FAULTS_LIB", "")
NGINX = shutil.which("nginx") or shutil.which("nginx", path="/usr/sbin:/usr/local/sbin") or ""
NGINX_SITE = os.path.join(SOURCE, "docs", "nginx-wendlorf.conf")

for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(var, None)


def tool(*args, env=None, timeout=300):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=timeout, env=env,
                          stdin=subprocess.DEVNULL)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def named_files(folder):
    """path -> (size, sha256) of every teil=, deltateil= and launcher= line of folder's manifest."""
    files = {}
    for line in read(os.path.join(folder, "manifest.txt")).decode().split("\n"):
        if line.split("=", 1)[0] in ("teil", "deltateil", "launcher"):
            fields = line.split("=", 1)[1].split(";")
            path, size, digest = fields[-3:]
            files[path] = (int(size), digest)
    return files


def files_below(root):
    out = []
    for folder, _, names in os.walk(root):
        out += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return sorted(out)


@unittest.skipUnless(TOOL and LAUNCHER, "WL_PUBLISH and WL_LAUNCHER are needed")
class ReleaseServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wl-server-")
        cls.www = os.path.join(cls.tmp, "www")
        os.makedirs(cls.www)
        cls.key = os.path.join(cls.tmp, "release.key")
        r = tool("keygen", cls.key)
        assert r.returncode == 0, r.stderr
        cls.keyed = os.path.join(cls.tmp, "launcher-keyed")
        shutil.copy(LAUNCHER, cls.keyed)
        assert tool("set-key", cls.keyed, r.stdout.strip()).returncode == 0
        # 19, and 20 with its last tenth changed: stored, their middle parts are the same
        # bytes, which the server then holds once. 20 has a patch from 19.
        cls.games = {19: os.urandom(30000)}
        cls.games[20] = cls.games[19][:27000] + os.urandom(3000)
        cls.games[21] = cls.games[19]  # a rollback to 19's game
        for version, game in cls.games.items():
            exe = write(os.path.join(cls.tmp, "game-%d" % version, "VantorSim.exe"), game)
            r = tool("pack", "--store", exe, exe + ".pkg")
            assert r.returncode == 0, r.stderr
        cls.games[22] = cls.games[20]  # 20's release once more, as 22
        cls.releases = {}
        for version, extra in ((19, []), (20, ["--delta-from", cls.exe(19)]), (21, [])):
            cls.releases[version] = cls.release(version, *extra)
        cls.start_server()

    @classmethod
    def exe(cls, version):
        return os.path.join(cls.tmp, "game-%d" % version, "VantorSim.exe")

    @classmethod
    def release(cls, version, *extra, name=None, sign=True):
        out = os.path.join(cls.tmp, name or "r%d" % version)
        args = ["release", cls.exe(version) + ".pkg", out, "--version", str(version), "--name", "%d.0" % version,
                "--part-size", "9000", *extra]
        if sign:
            args += ["--sign", cls.key]
        r = tool(*args)
        assert r.returncode == 0, r.stderr
        return out

    @classmethod
    def start_server(cls):
        port_file = os.path.join(cls.tmp, "ports")
        cls.server = subprocess.Popen(
            [sys.executable, SERVER, "--root", cls.www, "--port-file", port_file, "--exit-with-parent",
             "--max-seconds", "900"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            if os.path.exists(port_file):
                with open(port_file) as f:
                    lines = dict(l.strip().split("=", 1) for l in f if "=" in l)
                if "http" in lines:
                    cls.port = int(lines["http"])
                    return
            time.sleep(0.05)
        raise RuntimeError("the test server did not start")

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(10)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def user_env(self):
        home = tempfile.mkdtemp(prefix="wl-home-", dir=self.tmp)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "c"), XDG_DATA_HOME=os.path.join(home, "d"),
                   XDG_CACHE_HOME=os.path.join(home, "k"), XDG_STATE_HOME=os.path.join(home, "s"))
        env.pop("DISPLAY", None)
        return env

    def start_silent(self, launcher, url, target):
        return subprocess.Popen([launcher, "--silent-install", "--noreg", "--url", url, "--dir", target],
                                env=self.user_env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def silent(self, launcher, url, target):
        p = self.start_silent(launcher, url, target)
        out, _ = p.communicate(timeout=120)
        self.assertEqual(out, b"")
        return p.returncode

    def installed(self, target):
        if not os.path.exists(os.path.join(target, "version.txt")):
            return None
        version = int(read(os.path.join(target, "version.txt")).split(b"\r\n")[0])
        self.assertEqual(read(os.path.join(target, "VantorSim.exe")), self.games[version])
        return version

    def upload(self, release, target, **kw):
        r = tool("upload", release, target, **kw)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    # ---- upload ----

    def test_an_upload_never_shows_a_launcher_half_a_release(self):
        """Release 20 goes up over 19, the upload stopped before each of its renames. At
        every stop a fresh install (keyed and unkeyed) and an update of an installed 19
        (through the patch once 20 is live) succeed and give a whole game; every file
        under its final name is whole; 19's files never change. A launcher that started
        on 19 at the slow pace of a poor line before the upload finishes 19 afterwards.
        The renames come in the order parts, archive, manifest.sig, manifest.txt, each
        from a temporary name beside its place, and the parts 19 has already are not
        written again."""
        if not SYNC_LIB:
            self.skipTest("WL_SYNC_FAULTS_LIB is needed")
        live = os.path.join(self.www, "live")
        os.makedirs(live)
        self.upload(self.releases[19], live)
        old = {p: read(os.path.join(live, p)) for p in files_below(live) if p.startswith("teile/")}
        r19, r20 = named_files(self.releases[19]), named_files(self.releases[20])
        new_parts = sorted(set(r20) - set(r19))
        shared = sorted(set(r20) & set(r19))
        self.assertTrue(shared, "the two releases share a part")
        self.assertTrue([p for p in new_parts if "/delta-" in p], "20 has a patch")
        url = "http://127.0.0.1:%d/live" % self.port

        base = os.path.join(self.tmp, "Spiel-basis")
        self.assertEqual(self.silent(LAUNCHER, url, base), 0)
        self.assertEqual(self.installed(base), 19)

        # A keyed launcher on a slow line: it reads 19's manifest, then its parts arrive slowly.
        slow_target = os.path.join(self.tmp, "Spiel-langsam")
        slow = self.start_silent(self.keyed, "http://127.0.0.1:%d/_tag-slow/_rate-3000/live" % self.port,
                                 slow_target)
        self.addCleanup(stop, slow)

        steps = os.path.join(self.tmp, "steps")
        os.makedirs(steps)
        env = dict(os.environ, LD_PRELOAD=SYNC_LIB, WL_SYNC_FAULT="step-rename:", WL_SYNC_STEPS=steps)
        uploading = subprocess.Popen([TOOL, "upload", self.releases[20], live], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.addCleanup(stop, uploading)
        renames = []
        runs = 0
        try:
            deadline = time.monotonic() + 60
            while "manifest.txt" not in read_text(url_of(self.port, "_paths-slow")) and time.monotonic() < deadline:
                time.sleep(0.02)
            step = 1
            while True:
                at = os.path.join(steps, "%d.at" % step)
                while not os.path.exists(at) and uploading.poll() is None:
                    time.sleep(0.01)
                if not os.path.exists(at):
                    break
                source, dest = read(at).decode().splitlines()
                renames.append((source, dest))
                # The state before this rename, as any launcher may find it: 19 till
                # manifest.txt is moved. Just before, the new manifest.sig is beside the
                # old manifest.txt, which a keyed launcher takes only once both are there.
                expected = 19
                signature_only = os.path.basename(dest) == "manifest.txt"
                if step == 1:
                    self.assertIsNone(slow.poll(), "the slow launcher is still downloading")
                for path in files_below(os.path.join(live, "teile")):
                    if ".tmp-" in path:
                        continue
                    data = read(os.path.join(live, "teile", path))
                    self.assertIn(hashlib.sha256(data).hexdigest(), path, "a whole part under its name")
                for path, data in old.items():
                    self.assertEqual(read(os.path.join(live, path)), data, "19's files stay as they are")
                with self.subTest(before=os.path.relpath(dest, live)):
                    for launcher in (LAUNCHER,) if signature_only else (LAUNCHER, self.keyed):
                        runs += 1
                        target = os.path.join(self.tmp, "Spiel-%d" % runs)
                        self.assertEqual(self.silent(launcher, url, target), 0, (launcher, dest))
                        self.assertEqual(self.installed(target), expected)
                    runs += 1
                    update = os.path.join(self.tmp, "Spiel-%d" % runs)
                    shutil.copytree(base, update)
                    self.assertEqual(self.silent(LAUNCHER, url, update), 0)
                    self.assertEqual(self.installed(update), expected)
                write(os.path.join(steps, "%d.go" % step), b"")
                step += 1
            out, err = uploading.communicate(timeout=60)
        finally:
            # Every held rename goes on, so that a failure above never leaves the upload waiting.
            for n in range(1, 100):
                write(os.path.join(steps, "%d.go" % n), b"")
        self.assertEqual(uploading.returncode, 0, err)
        self.assertIn("Version 20 \"20.0\" hochgeladen: %d Dateien neu" % len(new_parts), out)
        self.assertIn("%d schon da" % len(shared), out)

        # After the upload: 20 for everyone, through the patch from 19.
        for launcher in (LAUNCHER, self.keyed):
            runs += 1
            target = os.path.join(self.tmp, "Spiel-%d" % runs)
            self.assertEqual(self.silent(launcher, url, target), 0)
            self.assertEqual(self.installed(target), 20)
        update = os.path.join(self.tmp, "Spiel-patched")
        shutil.copytree(base, update)
        self.assertEqual(self.silent(LAUNCHER, "http://127.0.0.1:%d/_tag-patched/live" % self.port, update), 0)
        self.assertEqual(self.installed(update), 20)
        fetched = read_text(url_of(self.port, "_paths-patched")).split()
        self.assertTrue(fetched and all("/delta-" in p or p.endswith("/manifest.txt") for p in fetched), fetched)

        out, _ = slow.communicate(timeout=120)
        self.assertEqual((slow.returncode, out), (0, b""))
        self.assertEqual(self.installed(slow_target), 19)

        # The order, and every file moved from a new name beside its place.
        names = [os.path.relpath(dest, live) for _, dest in renames]
        archived = [n for n in names if n.startswith("manifeste/")]
        self.assertEqual(len(archived), 1)
        self.assertEqual(sorted(names[:len(new_parts)]), new_parts, names)
        self.assertEqual(names[len(new_parts):], archived + ["manifest.sig", "manifest.txt"])
        for source, dest in renames:
            self.assertRegex(source, "^" + re.escape(dest) + r"\.tmp-[0-9a-f]{16}$")
        self.assertEqual(read(os.path.join(live, archived[0])), read(os.path.join(self.releases[20], "manifest.txt")))
        self.assertEqual(read(os.path.join(live, "manifest.sig")), read(os.path.join(self.releases[20], "manifest.sig")))
        self.assertFalse([p for p in files_below(live) if ".tmp-" in p])

    def test_upload_checks_the_release_and_the_target_first(self):
        """A broken release, or a target that holds something else under a name it
        needs, fails before anything is written; a damaged part in the target is written
        anew, a whole one is left alone; an unsigned release over a signed one takes the
        old signature away; the same upload again changes nothing."""
        def spoiled(what):
            folder = os.path.join(self.tmp, "spoiled-" + what)
            shutil.copytree(self.releases[20], folder)
            part = sorted(named_files(folder))[0]
            if what == "missing":
                os.remove(os.path.join(folder, part))
            elif what == "digest":
                data = bytearray(read(os.path.join(folder, part)))
                data[0] ^= 1
                write(os.path.join(folder, part), bytes(data))
            elif what == "signature":
                write(os.path.join(folder, "manifest.sig"), b"keine Signatur\n")
            elif what == "manifest":
                write(os.path.join(folder, "manifest.txt"), b"version=20\n")
            return folder, part

        cases = [
            # what, release, what the target holds first, the message
            ("a part missing", "missing", None, "Im Release fehlt"),
            ("a part of other bytes", "digest", None, "hat nicht die SHA-256-Prüfsumme"),
            ("no signature of the right form", "signature", None, "nicht die Form einer Signatur"),
            ("no manifest the launcher takes", "manifest", None, "kein Manifest, das der Launcher nimmt"),
            ("a link where a part goes", None, "link", "ist keine Datei (ein symbolischer Link)"),
            ("a folder where manifest.txt goes", None, "folder", "ist keine Datei (ein Ordner)"),
        ]
        for what, spoil, planted, message in cases:
            with self.subTest(what):
                target = os.path.join(self.www, "check-%d" % len(os.listdir(self.www)))
                os.makedirs(target)
                self.upload(self.releases[19], target)
                release = self.releases[20]
                if spoil:
                    release, _ = spoiled(spoil)
                elsewhere = write(os.path.join(self.tmp, "elsewhere"), b"not a part")
                if planted == "link":
                    part = sorted(set(named_files(release)) - set(named_files(self.releases[19])))[0]
                    os.symlink(elsewhere, os.path.join(target, part))
                elif planted == "folder":
                    os.remove(os.path.join(target, "manifest.txt"))
                    os.makedirs(os.path.join(target, "manifest.txt"))
                before = {p: read(os.path.join(target, p)) for p in files_below(target)
                          if not os.path.islink(os.path.join(target, p))}
                r = tool("upload", release, target)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, "")
                after = {p: read(os.path.join(target, p)) for p in files_below(target)
                         if not os.path.islink(os.path.join(target, p))}
                self.assertEqual(after, before, "nothing written")
                self.assertEqual(read(elsewhere), b"not a part")

        target = os.path.join(self.www, "check-repair")
        os.makedirs(target)
        self.upload(self.releases[19], target)
        parts = sorted(named_files(self.releases[19]))
        damaged, whole = os.path.join(target, parts[0]), os.path.join(target, parts[1])
        data = bytearray(read(damaged))
        data[5] ^= 1
        write(damaged, bytes(data))
        inode = os.stat(whole).st_ino
        r = self.upload(self.releases[19], target)
        self.assertIn("1 Datei neu", r.stdout)
        self.assertIn("manifest.txt war schon dieses", r.stdout)
        self.assertEqual(read(damaged), read(os.path.join(self.releases[19], parts[0])))
        self.assertEqual(os.stat(whole).st_ino, inode, "a whole part is left alone")

        unsigned = self.release(21, name="r21-unsigned", sign=False)
        r = self.upload(unsigned, target)
        self.assertIn("0 Dateien neu", r.stdout, "21 is 19's game: its parts are there")
        self.assertIn("die alte manifest.sig gelöscht", r.stdout)
        self.assertFalse(os.path.exists(os.path.join(target, "manifest.sig")))
        url = "http://127.0.0.1:%d/check-repair" % self.port
        self.assertEqual(self.silent(LAUNCHER, url, os.path.join(self.tmp, "Spiel-unsigned")), 0)
        self.assertEqual(self.installed(os.path.join(self.tmp, "Spiel-unsigned")), 21)

        for args, code in (([self.releases[19], os.path.join(self.tmp, "kein-ziel")], 1),
                           ([self.releases[19], self.releases[19]], 1), ([self.releases[19]], 2)):
            self.assertEqual(tool("upload", *args).returncode, code, args)

    # ---- prune ----

    def test_prune_keeps_what_the_live_and_the_newest_manifests_name(self):
        """Four releases uploaded, beside a parts folder of the layout before and files
        of others: prune lists (and with --force deletes) exactly the parts no manifest
        of the newest N and not the live one names, and the archive's older copies;
        the live release installs afterwards."""
        target = os.path.join(self.www, "prune")
        os.makedirs(target)
        # A release of the layout before: its own folder, teil_NN.bin; and one of its
        # folders that someone put a file of their own into.
        legacy = os.path.join(target, "18-0123456789abcdef")
        write(os.path.join(legacy, "teil_01.bin"), b"alt" * 100)
        write(os.path.join(legacy, "delta-" + "a" * 64 + ".bin"), b"alt")
        mixed = os.path.join(target, "17-fedcba9876543210")
        write(os.path.join(mixed, "teil_01.bin"), b"alt" * 10)
        write(os.path.join(mixed, "notizen.txt"), b"unsere")
        foreign = [write(os.path.join(target, "index.html"), b"<p>Hallo</p>"),
                   write(os.path.join(target, "teile", "liesmich.txt"), b"nicht von release"),
                   write(os.path.join(target, "beta", "teile", "teil-" + "b" * 64 + ".bin"), b"ein Kanal")]
        os.symlink(os.path.join(target, "index.html"), os.path.join(target, "teile", "teil-" + "c" * 64 + ".bin"))
        for version in (19, 20):
            self.upload(self.releases[version], target)
        # 22: 20's package once more under another version, without the patch, and with a
        # launcher for the players' launchers to replace themselves with.
        r = tool("release", self.exe(20) + ".pkg", os.path.join(self.tmp, "r22"), "--version", "22", "--name",
                 "22.0", "--part-size", "9000", "--sign", self.key, "--launcher", self.keyed)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.upload(self.releases[21], target)
        self.upload(os.path.join(self.tmp, "r22"), target)
        # A part left behind by an upload that was stopped.
        stray = write(os.path.join(target, "teile", "teil-" + "d" * 64 + ".bin.tmp-0011223344556677"), b"halb")
        stray_manifest = write(os.path.join(target, "manifest.txt.tmp-8899aabbccddeeff"), b"version=2")
        stray_launcher = write(os.path.join(target, "teile", "launcher-linux-x64-" + "e" * 64 + ".bin"), b"alt")

        r19, r20, r21, r22 = (named_files(self.releases[19]), named_files(self.releases[20]),
                              named_files(self.releases[21]), named_files(os.path.join(self.tmp, "r22")))
        self.assertEqual(set(r21), set(r19), "a rollback names 19's parts")
        self.assertEqual([p for p in r22 if "/launcher-" in p],
                         ["teile/launcher-linux-x64-%s.bin" % hashlib.sha256(read(self.keyed)).hexdigest()])
        archive = sorted(os.listdir(os.path.join(target, "manifeste")))
        self.assertEqual([n.split("-")[0] for n in archive], ["19", "20", "21", "22"])

        def listed(out, prefix):
            return sorted(l[len(prefix):].split(" (")[0] for l in out.splitlines() if l.startswith(prefix))

        everything = set(r19) | set(r20) | set(r22)
        cases = [
            # keep, what stays named
            (1, set(r22)),
            (2, set(r22) | set(r21)),
            (3, set(r22) | set(r21) | set(r20)),
            (10, everything),
        ]
        for keep, kept in cases:
            with self.subTest(keep=keep):
                r = tool("prune", target, "--keep", str(keep))
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                expected = sorted((everything - kept) |
                                  {os.path.relpath(p, target) for p in (stray, stray_manifest, stray_launcher)} |
                                  {"18-0123456789abcdef/teil_01.bin", "18-0123456789abcdef/delta-" + "a" * 64 + ".bin",
                                   "18-0123456789abcdef/", "17-fedcba9876543210/teil_01.bin"} |
                                  {"manifeste/" + n for n in archive[:max(0, 4 - keep)]})
                self.assertEqual(listed(r.stdout, "zu löschen: "), expected)
                self.assertIn("nichts gelöscht (Probelauf)", r.stdout)
                self.assertIn("bleibt: 17-fedcba9876543210/", r.stdout)
                self.assertIn("bleibt: teile/liesmich.txt", r.stdout)
                self.assertIn("manifest.txt (Version 22)", r.stdout)
        # Only listed: nothing is gone.
        self.assertEqual(len(os.listdir(os.path.join(target, "manifeste"))), 4)

        r = tool("prune", target, "--keep", "2", "--force")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for path in (set(r22) | set(r21)):
            self.assertTrue(os.path.isfile(os.path.join(target, path)), path)
        for path in set(r20) - set(r22) - set(r21):
            self.assertFalse(os.path.exists(os.path.join(target, path)), path)
        self.assertFalse(os.path.exists(legacy))
        self.assertEqual(sorted(os.listdir(mixed)), ["notizen.txt"])
        self.assertFalse([p for p in (stray, stray_manifest, stray_launcher) if os.path.exists(p)])
        for path in foreign:
            self.assertTrue(os.path.isfile(path), path)
        self.assertTrue(os.path.islink(os.path.join(target, "teile", "teil-" + "c" * 64 + ".bin")))
        self.assertEqual(sorted(os.listdir(os.path.join(target, "manifeste"))), archive[2:])
        for launcher in (LAUNCHER, self.keyed):
            where = os.path.join(self.tmp, "Spiel-pruned-" + os.path.basename(launcher))
            self.assertEqual(self.silent(launcher, "http://127.0.0.1:%d/prune" % self.port, where), 0)
            self.assertEqual(self.installed(where), 22)
        r = tool("prune", target, "--keep", "2")
        self.assertIn("nichts zu löschen", r.stdout)

        # Without a live manifest the launcher takes, or with an archived copy that is none,
        # nothing is deleted; wrong arguments are usage errors.
        for what, spoil in (("no manifest.txt", "manifest.txt"), ("a broken copy", "manifeste/" + archive[3])):
            with self.subTest(what):
                broken = os.path.join(self.www, "prune-" + what.replace(" ", "-"))
                shutil.copytree(target, broken, symlinks=True)
                before = files_below(broken)
                write(os.path.join(broken, spoil), b"kaputt")
                r = tool("prune", broken, "--keep", "1", "--force")
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("löscht", r.stderr)
                self.assertEqual(files_below(broken), before)
        for args in ([target], [target, "--keep", "0"], [target, "--keep", "zwei"], ["--keep", "1"]):
            self.assertEqual(tool("prune", *args).returncode, 2, args)

    # ---- nginx with the guide's configuration ----

    def test_nginx_with_the_guides_configuration_serves_a_release_to_the_launcher(self):
        """docs/nginx-wendlorf.conf, with only its five lines marked "yours" set to this
        machine, inside an http block as Debian's nginx.conf has it plus compression of
        everything (which the site must undo). Its certificate comes from an
        intermediate of a test authority, which the launcher is told to trust alone. A
        keyed launcher installs the release, an installed 19 updates through the
        patch, both over HTTP/2; verify --launcher passes; the headers are the guide's."""
        if not NGINX:
            self.skipTest("nginx is not installed (scripts/apt-packages.txt has it)")
        work = os.path.join(self.tmp, "nginx")
        os.makedirs(work)
        root_ca, chain, key = make_certificates(os.path.join(work, "tls"))
        www = os.path.join(work, "www")
        os.makedirs(www)
        self.upload(self.releases[19], www)
        self.upload(self.releases[20], www)
        os.makedirs(os.path.join(www, "beta"))
        self.upload(self.releases[21], os.path.join(www, "beta"))
        # The workers (nobody, run as root) read the release.
        for folder in (self.tmp, work):
            os.chmod(folder, 0o755)

        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        with open(NGINX_SITE, encoding="utf-8") as f:
            site = f.read()
        # The first value of each line marked "yours"; what follows it (ssl http2) stays.
        yours = {"listen": "127.0.0.1:%d" % port, "server_name": "127.0.0.1", "ssl_certificate": chain,
                 "ssl_certificate_key": key, "root": www}
        lines = site.split("\n")
        for directive, value in yours.items():
            marked = [i for i, l in enumerate(lines) if l.strip().startswith(directive + " ") and l.endswith("# yours")]
            self.assertEqual(len(marked), 1, directive)
            lines[marked[0]] = re.sub(r"^(\s*%s\s+)[^\s;]+" % directive, lambda m: m.group(1) + value,
                                      lines[marked[0]].rsplit("#", 1)[0].rstrip())
        self.assertEqual(sum(l.endswith("# yours") for l in lines), 0, "five lines to set, no more")
        write(os.path.join(work, "site.conf"), "\n".join(lines).encode())
        temp = " ".join("%s_temp_path %s/%s;" % (kind, work, kind) for kind in
                        ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        write(os.path.join(work, "nginx.conf"), ("""
worker_processes 1;
pid %(w)s/nginx.pid;
error_log %(w)s/error.log;
events { worker_connections 64; }
http {
    sendfile on;
    tcp_nopush on;
    types_hash_max_size 2048;
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    ssl_protocols TLSv1 TLSv1.1 TLSv1.2 TLSv1.3;
    ssl_prefer_server_ciphers on;
    log_format wendlorf '$connection $server_protocol $status $request_method $request_uri';
    access_log %(w)s/access.log wendlorf;
    %(temp)s
    gzip on;
    gzip_types *;
    gzip_min_length 1;
    gzip_proxied any;
    include %(w)s/site.conf;
}
""" % {"w": work, "temp": temp}).encode())
        nginx = subprocess.Popen([NGINX, "-p", work, "-c", os.path.join(work, "nginx.conf"), "-e",
                                  os.path.join(work, "error.log"), "-g", "daemon off;"],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop_nginx():
            # TERM: the master stops its workers, then itself.
            if nginx.poll() is None:
                nginx.terminate()
            nginx.wait(30)

        self.addCleanup(stop_nginx)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if nginx.poll() is not None or time.monotonic() > deadline:
                    log = read(os.path.join(work, "error.log")) if os.path.exists(os.path.join(work, "error.log")) else b""
                    self.fail("nginx did not start: %r" % log)
                time.sleep(0.05)

        address = "https://127.0.0.1:%d" % port
        trusted = dict(os.environ, SSL_CERT_FILE=root_ca)
        trusted.pop("SSL_CERT_DIR", None)

        def silent(launcher, target):
            p = subprocess.run([launcher, "--silent-install", "--noreg", "--url", address, "--dir", target],
                               env=dict(self.user_env(), SSL_CERT_FILE=root_ca), capture_output=True, timeout=120)
            self.assertEqual(p.stdout + p.stderr, b"")
            return p.returncode

        def logged():
            return [l.split(" ") for l in read(os.path.join(work, "access.log")).decode().splitlines()]

        fresh = os.path.join(self.tmp, "Spiel-nginx")
        self.assertEqual(silent(self.keyed, fresh), 0)
        self.assertEqual(self.installed(fresh), 20)
        older = os.path.join(self.tmp, "Spiel-nginx-19")
        self.assertEqual(self.silent(LAUNCHER, "http://127.0.0.1:%d/check-19" % self.port, older), 1,
                         "no release there yet")
        shutil.copytree(self.releases[19], os.path.join(self.www, "check-19"))
        self.assertEqual(self.silent(LAUNCHER, "http://127.0.0.1:%d/check-19" % self.port, older), 0)
        before = len(logged())
        self.assertEqual(silent(LAUNCHER, older), 0)
        self.assertEqual(self.installed(older), 20)
        # The manifest and the patch's parts (besides the HEADs that set up connections ahead).
        patched = [uri for _, _, _, method, uri in logged()[before:] if method == "GET"]
        self.assertEqual(patched[0], "/manifest.txt")
        self.assertTrue(patched[1:] and all(u.startswith("/teile/delta-") for u in patched[1:]), patched)
        # Every request over HTTP/2; a part may come in ranges (206) when a connection takes
        # over half of another's.
        self.assertEqual({proto for _, proto, _, _, _ in logged()}, {"HTTP/2.0"})
        self.assertLessEqual({status for _, _, status, _, _ in logged()}, {"200", "206"})

        program = os.path.join(self.tmp, "launcher-nginx")
        shutil.copy(self.keyed, program)
        self.assertEqual(tool("set-url", program, address).returncode, 0)
        r = tool("verify", "--launcher", program, env=trusted)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Signatur gültig", r.stdout)

        # What the guide asks of any server, seen from a client that takes gzip gladly.
        context = ssl.create_default_context(cafile=root_ca)

        def get(path, headers=None, tls=context):
            connection = http.client.HTTPSConnection("127.0.0.1", port, context=tls, timeout=10)
            try:
                connection.request("GET", path, headers=dict({"Accept-Encoding": "gzip, deflate, br"}, **(headers or {})))
                response = connection.getresponse()
                return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read(), \
                    connection.sock.version()
            finally:
                connection.close()

        part = sorted(named_files(self.releases[20]))[0]
        beta_part = sorted(named_files(self.releases[21]))[0]
        files = [("manifest.txt", "no-cache, no-transform"), ("manifest.sig", "no-cache, no-transform"),
                 ("beta/manifest.txt", "no-cache, no-transform"),
                 (part, "public, max-age=31536000, immutable, no-transform"),
                 ("beta/" + beta_part, "public, max-age=31536000, immutable, no-transform")]
        for path, cache in files:
            with self.subTest(path=path):
                status, headers, body, _ = get("/" + path)
                self.assertEqual(status, 200)
                self.assertNotIn("content-encoding", headers)
                self.assertEqual(headers.get("cache-control"), cache)
                self.assertEqual(body, read(os.path.join(www, path)))
                self.assertEqual(int(headers["content-length"]), len(body))
        data = read(os.path.join(www, part))
        for asked, first, end in (("bytes=100-", 100, len(data)), ("bytes=100-1099", 100, 1100)):
            status, headers, body, _ = get("/" + part, {"Range": asked})
            self.assertEqual((status, headers.get("content-range"), body),
                             (206, "bytes %d-%d/%d" % (first, end - 1, len(data)), data[first:end]), asked)
        archived = os.listdir(os.path.join(www, "manifeste"))[0]
        self.assertEqual(get("/manifeste/" + archived)[0], 404)
        tls12 = ssl.create_default_context(cafile=root_ca)
        tls12.maximum_version = ssl.TLSVersion.TLSv1_2
        self.assertEqual(get("/manifest.txt", tls=tls12)[3], "TLSv1.2")



def stop(process):
    if process.poll() is None:
        process.kill()
    process.communicate()


def make_certificates(folder):
    """A test authority, an intermediate it signed, and a certificate for 127.0.0.1 the
    intermediate signed: the authority's file, the chain (certificate, intermediate) and
    the key."""
    os.makedirs(folder)
    p = lambda name: os.path.join(folder, name)

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    def new_key(name):
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", p(name))

    for name in ("root.key", "intermediate.key", "server.key"):
        new_key(name)
    openssl("req", "-x509", "-new", "-key", p("root.key"), "-days", "2", "-subj", "/CN=Wendlorf Test Authority",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-out", p("root.pem"))
    for name, signer, subject, extensions in (
            ("intermediate", "root", "/CN=Wendlorf Test Intermediate",
             "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n"),
            ("server", "intermediate", "/CN=127.0.0.1",
             "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
             "extendedKeyUsage=serverAuth\n")):
        write(p(name + ".ext"), extensions.encode())
        openssl("req", "-new", "-key", p(name + ".key"), "-subj", subject, "-out", p(name + ".csr"))
        openssl("x509", "-req", "-in", p(name + ".csr"), "-CA", p(signer + ".pem"), "-CAkey", p(signer + ".key"),
                "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "2", "-extfile", p(name + ".ext"),
                "-out", p(name + ".pem"))
    write(p("chain.pem"), read(p("server.pem")) + read(p("intermediate.pem")))
    return p("root.pem"), p("chain.pem"), p("server.key")


def url_of(port, path):
    return "http://127.0.0.1:%d/%s" % (port, path)


def read_text(url):
    with urllib.request.urlopen(url, timeout=10) as r:
        return r.read().decode()


if __name__ == "__main__":
    unittest.main()
