#!/usr/bin/env python3
"""The Linux launcher replacing itself by a newer one, end to end: a launcher of the
build's version (A) and one a version up (B, the same objects linked with another
version), each given a key with set-key, signed releases that offer B made with
release --launcher, served by the loopback test server, and the silent install and the
window (Xvfb) as a player runs them, with home and XDG folders of their own.

Environment: WL_LAUNCHER (A), WL_NEWER_LAUNCHER (B), WL_PUBLISH, WL_DEMO_GAME (the game
the releases carry), WL_SYNC_FAULTS_LIB (tests/support/sync_faults.c: a launcher held
at a flush, to be killed there).
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import self_update_support as su  # noqa: E402
from retry_policy import PART_RETRY  # noqa: E402
from window_support import (PRIMARY_BUTTON, STATUS_LINE, Display, have_tools, similar, user_env,  # noqa: E402
                            wait_until)

SERVER = os.path.join(HERE, "..", "support", "http_server.py")
LAUNCHER = os.environ.get("WL_LAUNCHER", "")
NEWER = os.environ.get("WL_NEWER_LAUNCHER", "")
PUBLISH = os.environ.get("WL_PUBLISH", "")
DEMO_GAME = os.environ.get("WL_DEMO_GAME", "")
SYNC_FAULTS_LIB = os.environ.get("WL_SYNC_FAULTS_LIB", "")
# The Windows build's launcher, where there is one beside this build: show reads its
# version from the record and from VERSIONINFO.
WINDOWS_LAUNCHER = os.environ.get("WL_WINDOWS_LAUNCHER", "")

for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(var, None)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def gone(pid):
    """Whether the process has ended (a zombie of a parent that went too)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def version_of(program):
    return subprocess.run([program, "--version"], capture_output=True, text=True, timeout=30).stdout.split()[-1]


@unittest.skipUnless(LAUNCHER and NEWER and PUBLISH and DEMO_GAME,
                     "WL_LAUNCHER, WL_NEWER_LAUNCHER, WL_PUBLISH and WL_DEMO_GAME are needed")
class SelfUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wl-self-update-")
        tmp = cls.tmp
        www = cls.www = os.path.join(tmp, "www")
        os.makedirs(www)
        cls.version_a, cls.version_b = version_of(LAUNCHER), version_of(NEWER)
        # The old key that the players' launchers carry and the new one the studio moves
        # them to; a third that signed nothing.
        cls.keys = {}
        for name in ("old", "new", "third"):
            cls.keys[name] = su.keygen(PUBLISH, os.path.join(tmp, name + ".key"))
        cls.key_file = {name: os.path.join(tmp, name + ".key") for name in cls.keys}
        both = [cls.key_file["old"], cls.key_file["new"]]
        cls.a = {name: su.keyed_copy(PUBLISH, LAUNCHER, key, os.path.join(tmp, "a-" + name))
                 for name, key in cls.keys.items()}
        cls.a[None] = su.keyed_copy(PUBLISH, LAUNCHER, None, os.path.join(tmp, "a-none"))
        cls.b = su.keyed_copy(PUBLISH, NEWER, cls.keys["new"], os.path.join(tmp, "b-new"))
        cls.game = read(DEMO_GAME) + b"\0WENDLORF-DEMO-VERSION-19\0"
        with open(os.path.join(tmp, "game.exe"), "wb") as f:
            f.write(cls.game)
        package = os.path.join(tmp, "game.pkg")
        su.tool(PUBLISH, "pack", "--store", os.path.join(tmp, "game.exe"), package)
        # The key rotation: B carries the new key, the release is signed with both.
        su.signed_release(PUBLISH, package, os.path.join(www, "r"), 19, [cls.b], both)
        b_bytes = read(cls.b)
        damaged = bytearray(b_bytes)
        damaged[len(damaged) // 2] ^= 0x55
        changes = {
            "digest": None,  # the file changed on the server, its line not
            "platform": dict(data=su.other_machine(b_bytes)),
            "carries": dict(version="3.0.0"),
            "older": dict(version="0.9"),
            "same": dict(version=cls.version_a),
            "elsewhere": dict(platform="windows-x64"),
        }
        for name, change in changes.items():
            folder = su.copy_release(www, "r", name)
            if change is None:
                with open(su.launcher_file(folder), "wb") as f:
                    f.write(bytes(damaged))
            else:
                su.change_launcher(folder, both, **change)
        su.copy_release(www, "r", "slow")
        # Every request of a release counted under its name; the slow one's launcher
        # takes seconds to come, so that the window shows what it does meanwhile.
        faults = []
        for name in ["r", "slow", *changes]:
            folder = os.path.join(www, name)
            launcher = su.launcher_lines(folder)[0].split(";")[2]
            faults.append("%s/%s=_tag-%s%s" % (name, launcher, name, "/_delay-4000" if name == "slow" else ""))
        port_file = os.path.join(tmp, "ports")
        cls.server = subprocess.Popen([sys.executable, SERVER, "--root", www, "--port-file", port_file,
                                       "--exit-with-parent", "--max-seconds", "600",
                                       *[a for f in faults for a in ("--fault", f)]],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ports = wait_until(lambda: os.path.exists(port_file) and
                           [int(l[5:]) for l in open(port_file) if l.startswith("http=")], 30)
        if not ports:
            raise RuntimeError("the test server did not start")
        cls.port = ports[0]

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(10)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def url(self, release):
        return "http://127.0.0.1:%d/%s" % (self.port, release)

    def fetched(self, release):
        """How often the release's launcher file was fetched from its first byte: a
        download may take its later bytes in ranges over other connections."""
        import urllib.request
        with urllib.request.urlopen("http://127.0.0.1:%d/_ranges-%s" % (self.port, release), timeout=10) as r:
            return sum(1 for l in r.read().decode().split("\n")[:-1] if l == "" or l.startswith("bytes=0-"))

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="wl-self-user-", dir=self.tmp)
        self.env = user_env(self.home)
        self.env["XDG_STATE_HOME"] = os.path.join(self.home, ".local", "state")
        for var in ("DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD"):
            self.env.pop(var, None)
        self.folder = os.path.join(self.home, "Spiel")
        # The launcher where a player keeps it: a folder of its own, in the home.
        self.bin = os.path.join(self.home, "launcher-folder")
        os.makedirs(self.bin)
        self.program = os.path.join(self.bin, "wendlorf-launcher")

    def place(self, launcher):
        shutil.copy(launcher, self.program)
        os.chmod(self.program, 0o755)
        return read(self.program)

    def log(self):
        path = os.path.join(self.env["XDG_STATE_HOME"], "Wendlorf-Simulator", "launcher.log")
        return read(path).decode(errors="replace") if os.path.exists(path) else ""

    def silent(self, release, *args, env=None):
        r = subprocess.run([self.program, "--silent-install", "--noreg", "--url", self.url(release),
                            "--dir", self.folder, *args], env=env or self.env, capture_output=True, timeout=120)
        self.assertEqual(r.stdout + r.stderr, b"", "console output")
        return r.returncode

    def assert_game_installed(self):
        self.assertEqual(read(os.path.join(self.folder, "VantorSim.exe")), self.game)

    def assert_no_leftovers(self):
        self.assertEqual(sorted(os.listdir(self.bin)), ["wendlorf-launcher"])

    def starts(self):
        return [l for l in self.log().splitlines() if " start: launcher " in l]

    def test_a_silent_install_updates_the_launcher_first_and_the_new_one_installs(self):
        self.place(self.a["old"])
        before = self.fetched("r")
        self.assertEqual(self.silent("r"), 0)
        # B is in A's place, with its key: the new one took the release the old key
        # signed together with the new one, and installed the game.
        self.assertEqual(read(self.program), read(self.b))
        self.assertEqual(os.stat(self.program).st_mode & 0o777, 0o755)
        self.assert_game_installed()
        self.assert_no_leftovers()
        starts = self.starts()
        self.assertEqual(len(starts), 2, starts)
        self.assertIn(" start: launcher %s (linux-x64)" % self.version_a, starts[0])
        self.assertIn(" start: launcher %s (linux-x64)" % self.version_b, starts[1])
        self.assertIn("launcher: the new launcher ended with code 0", self.log())
        # Once: the new launcher does not fetch itself again.
        self.assertEqual(self.fetched("r") - before, 1)
        # The next start finds nothing newer, and the game up to date.
        self.assertEqual(self.silent("r"), 0)
        self.assertEqual(self.fetched("r") - before, 1)
        self.assertIn("launcher: version %s offered, this is %s: kept" % (self.version_b, self.version_b),
                      self.log())

    def test_the_exit_code_is_the_new_launchers(self):
        self.place(self.a["old"])
        # A folder that cannot be made: the new launcher fails the install with 1.
        with open(os.path.join(self.home, "datei"), "wb") as f:
            f.write(b"a file")
        self.folder = os.path.join(self.home, "datei", "Spiel")
        self.assertEqual(self.silent("r"), 1)
        self.assertEqual(read(self.program), read(self.b))
        self.assertIn("launcher: the new launcher ended with code 1", self.log())

    def test_refused_offers_leave_the_old_launcher_which_installs_the_game(self):
        cases = [
            # what, release, launcher, how it is set up, times the file was fetched, the
            # log's reason
            ("a file of another digest", "digest", "old", None, PART_RETRY.attempts,
             "not replaced: download: digest mismatch"),
            ("a program of another platform", "platform", "old", None, 1, "its file is no program for linux-x64"),
            ("a file that carries another version than offered", "carries", "old", None, 1,
             "its file carries version %s, not the 3.0.0 offered" % self.version_b),
            ("an older version", "older", "old", None, 0, "version 0.9 offered, this is %s: kept" % self.version_a),
            ("the same version", "same", "old", None, 0, "this is %s: kept" % self.version_a),
            ("only another platform's launcher", "elsewhere", "old", None, 0, None),
            ("a program file the player cannot write", "r", "old", "read-only", 0,
             "is not writable by the player: the package manager updates it"),
            ("--noselfupdate", "r", "old", "--noselfupdate", 0, "not replaced: --noselfupdate"),
            ("a launcher without a key", "r", None, None, 0,
             "it has no key, and it replaces itself only from a signed manifest"),
        ]
        for what, release, key, how, asked, reason in cases:
            with self.subTest(what):
                self.setUp()
                old = self.place(self.a[key])
                if how == "read-only":
                    su.read_only(self.program)
                before = self.fetched(release)
                self.assertEqual(self.silent(release, *([how] if how and how.startswith("--") else [])), 0)
                self.assertEqual(read(self.program), old)
                self.assert_game_installed()
                self.assert_no_leftovers()
                self.assertEqual(self.fetched(release) - before, asked)
                self.assertEqual(len(self.starts()), 1)
                if reason:
                    self.assertIn(reason, self.log())

    def test_a_manifest_signed_with_two_keys_is_taken_with_either_and_refused_with_a_third(self):
        for key, code in (("old", 0), ("new", 0), ("third", 1)):
            with self.subTest(key):
                self.setUp()
                self.place(self.a[key])
                # The offer aside: only whether the manifest is taken.
                self.assertEqual(self.silent("r", "--noselfupdate"), code)
                self.assertEqual(os.path.exists(os.path.join(self.folder, "VantorSim.exe")), code == 0)
                if code:
                    self.assertIn("manifest: signature not valid for the launcher's key, again: no manifest",
                                  self.log())

    @unittest.skipUnless(SYNC_FAULTS_LIB, "WL_SYNC_FAULTS_LIB is needed")
    def test_a_launcher_killed_on_the_way_leaves_one_that_starts(self):
        b_size = os.path.getsize(self.b)
        cases = [
            # what, where it is held (the flush of the new file, of its folder after the
            # move), when it has got there, what the program file is then, the leftover
            ("after the new file is written", "/launcher-folder/wendlorf-launcher.neu",
             lambda inode: os.path.exists(self.program + ".neu") and os.path.getsize(self.program + ".neu") == b_size,
             "a", ".neu"),
            ("after it is moved in place", "/launcher-folder",
             lambda inode: os.path.exists(self.program + ".alt") and os.stat(self.program).st_ino != inode,
             "b", ".alt"),
        ]
        for what, held, there, left, leftover in cases:
            with self.subTest(what):
                self.setUp()
                self.place(self.a["old"])
                env = dict(self.env, LD_PRELOAD=SYNC_FAULTS_LIB, WL_SYNC_FAULT="hold-fsync:" + held,
                           WL_SYNC_RELEASE=os.path.join(self.home, "never"))
                proc = subprocess.Popen([self.program, "--silent-install", "--noreg", "--url", self.url("r"),
                                         "--dir", self.folder], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                extra = self.program + leftover
                inode = os.stat(self.program).st_ino
                self.assertTrue(wait_until(lambda: there(inode) or proc.poll() is not None, 60),
                                "the launcher did not get there")
                time.sleep(0.3)  # at the flush that holds it
                self.assertIsNone(proc.poll(), "the launcher was not held")
                proc.send_signal(signal.SIGKILL)
                proc.wait(30)
                self.assertEqual(read(self.program), read(self.a["old"] if left == "a" else self.b))
                self.assertEqual(read(extra), read(self.b if left == "a" else self.a["old"]))
                # The next start is of whichever is there; it removes the leftover, and
                # without an update on the way installs the game.
                self.assertEqual(self.silent("r", "--noselfupdate"), 0)
                self.assert_no_leftovers()
                self.assert_game_installed()
                self.assertIn("launcher: removed %s, left by an update" % extra, self.log())
                self.assertIn(" start: launcher %s " % (self.version_a if left == "a" else self.version_b),
                              self.starts()[-1])

    @unittest.skipUnless(have_tools("Xvfb", "xdotool", "import", "tesseract"), "Xvfb, xdotool, import, tesseract")
    def test_the_window_says_so_then_the_new_launcher_opens_where_the_old_one_was(self):
        self.place(self.a["old"])
        display = Display(1600, 1000)
        self.addCleanup(display.close)
        env = dict(self.env, **display.env())
        # A window placed as a replaced launcher's would be: the old one opens there too.
        env["WENDLORF_LAUNCHER_WINDOW"] = "210,130"
        # (A file, not a pipe: the new launcher keeps what it inherits open.)
        said = tempfile.TemporaryFile()
        self.addCleanup(said.close)
        old = subprocess.Popen([self.program, "--noreg", "--url", self.url("slow"), "--dir", self.folder], env=env,
                               stdout=said, stderr=said)
        self.addCleanup(lambda: old.poll() is None and old.kill())

        def window_of(pid):
            ids = display.xdotool("search", "--onlyvisible", "--class", "WendlorfLauncher", check=False).split()
            for wid in ids:
                if display.xdotool("getwindowpid", wid, check=False).strip() == str(pid):
                    return wid
            return None

        def origin(wid):
            geo = dict(l.split("=", 1) for l in display.xdotool("getwindowgeometry", "--shell", wid).split()
                       if "=" in l)
            return int(geo["X"]), int(geo["Y"])

        wid = wait_until(lambda: window_of(old.pid), 30)
        self.assertTrue(wid, "no window of the old launcher")
        self.assertEqual(origin(wid), (210, 130))

        def status():
            x, y = origin(wid)
            return display.read_text(x + STATUS_LINE[0], y + STATUS_LINE[1], STATUS_LINE[2], STATUS_LINE[3])
        seen = wait_until(lambda: similar(status(), "Launcher wird aktualisiert …"), 10, 0.2)
        self.assertTrue(seen, "the status line reads %r" % status())
        # The old launcher leaves once the new one runs, with nothing on the console.
        self.assertEqual(old.wait(30), 0)
        self.assertEqual(read(self.program), read(self.b))

        def new_window():
            ids = display.xdotool("search", "--onlyvisible", "--class", "WendlorfLauncher", check=False).split()
            return ids[0] if ids else None
        wid = wait_until(new_window, 30)
        self.assertTrue(wid, "no window of the new launcher")
        self.assertEqual(origin(wid), (210, 130))
        seen = wait_until(lambda: similar(status(), "Bereit zur Installation"), 20, 0.2)
        self.assertTrue(seen, "the new window's status line reads %r" % status())
        # The new launcher installs the game.
        x, y = origin(wid)
        display.xdotool("mousemove", x + PRIMARY_BUTTON[0], y + PRIMARY_BUTTON[1])
        time.sleep(0.1)
        display.xdotool("click", "1")
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.folder, "version.txt")), 30),
                        "the new launcher did not install the game")
        self.assert_game_installed()
        self.assert_no_leftovers()
        starts = self.starts()
        self.assertIn(" start: launcher %s (linux-x64) without a package, mode window" % self.version_b, starts[-1])
        # Done: the new launcher is no child of this test, it is ended by its process id.
        pid = int(display.xdotool("getwindowpid", wid).strip())
        os.kill(pid, signal.SIGTERM)
        self.assertTrue(wait_until(lambda: gone(pid), 15), "the new launcher did not end")
        said.seek(0)
        self.assertEqual(said.read(), b"", "console output of the old or the new launcher")


@unittest.skipUnless(LAUNCHER and NEWER and PUBLISH and DEMO_GAME,
                     "WL_LAUNCHER, WL_NEWER_LAUNCHER, WL_PUBLISH and WL_DEMO_GAME are needed")
class PublishLaunchers(unittest.TestCase):
    """What the publisher says and refuses about the launchers a release offers."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wl-publish-launchers-")
        cls.keys = {n: su.keygen(PUBLISH, os.path.join(cls.tmp, n + ".key")) for n in ("old", "new", "third")}
        cls.key = {n: os.path.join(cls.tmp, n + ".key") for n in cls.keys}
        cls.b = su.keyed_copy(PUBLISH, NEWER, cls.keys["new"], os.path.join(cls.tmp, "b-new"))
        game = os.path.join(cls.tmp, "game.exe")
        shutil.copy(DEMO_GAME, game)
        cls.game = game
        cls.package = os.path.join(cls.tmp, "game.pkg")
        su.tool(PUBLISH, "pack", "--store", game, cls.package)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def publish(self, *args):
        return subprocess.run([PUBLISH, *args], capture_output=True, text=True, timeout=300)

    def release(self, name, *args):
        return self.publish("release", self.package, os.path.join(self.tmp, name), "--version", "19", "--name",
                            "19.0", *args)

    def test_a_release_offers_a_launcher_signed_with_two_keys(self):
        import json
        r = self.release("two", "--launcher", self.b, "--sign", self.key["old"], "--sign", self.key["new"], "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        made = json.loads(r.stdout)
        self.assertEqual([(l["platform"], l["version"], l["size"]) for l in made["launchers"]],
                         [("linux-x64", version_of(NEWER), os.path.getsize(self.b))])
        self.assertEqual(made["signature"]["keys"], [self.keys["old"], self.keys["new"]])
        folder = os.path.join(self.tmp, "two")
        line = su.launcher_lines(folder)[0]
        self.assertTrue(line.startswith("launcher=linux-x64;%s;%s/launcher-linux-x64-%s.bin;" %
                                        (version_of(NEWER), made["parts_folder"].rsplit("/", 1)[1],
                                         version_of(NEWER))), line)
        self.assertEqual(read(su.launcher_file(folder)), read(self.b))
        self.assertEqual(len(read(os.path.join(folder, "manifest.sig")).split(b"\n")), 3)  # two lines
        for key, good in (("old", True), ("new", True), ("third", False)):
            with self.subTest(key):
                r = self.publish("verify", folder, self.keys[key])
                self.assertEqual(r.returncode, 0 if good else 1, r.stdout)
                if good:
                    self.assertIn(", Launcher linux-x64 %s, Signatur gültig" % version_of(NEWER), r.stdout)
                else:
                    self.assertIn("manifest.sig passt nicht zu manifest.txt und diesem Schlüssel.", r.stdout)

    def test_refused_launchers(self):
        keyless = su.keyed_copy(PUBLISH, NEWER, None, os.path.join(self.tmp, "b-none"))
        cases = [
            ("unsigned", ["--launcher", self.b], "braucht ein signiertes Release (--sign)"),
            ("no key", ["--launcher", keyless, "--sign", self.key["new"]], "trägt keinen Schlüssel"),
            ("another key", ["--launcher", self.b, "--sign", self.key["old"]],
             "mit dem dieses Release nicht signiert ist"),
            ("two for a platform", ["--launcher", self.b, "--launcher", self.b, "--sign", self.key["new"]],
             "Zwei Launcher für linux-x64"),
            ("no launcher", ["--launcher", self.game, "--sign", self.key["new"]], "ist kein Launcher"),
            ("no program", ["--launcher", self.package, "--sign", self.key["new"]], "ist kein Launcher-Programm"),
        ]
        for name, args, said in cases:
            with self.subTest(name):
                r = self.release(name, *args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(said, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, name)), "nothing is written")

    def test_show_names_the_version_and_platform(self):
        import json
        for program, version in ((LAUNCHER, version_of(LAUNCHER)), (self.b, version_of(NEWER))):
            r = self.publish("show", "--json", program)
            self.assertEqual(r.returncode, 0, r.stderr)
            shown = json.loads(r.stdout)
            self.assertEqual((shown["version"], shown["platform"], shown["file_version"]),
                             (version, "linux-x64", None))
            self.assertIn("  Version: %s (linux-x64)\n" % version, self.publish("show", program).stdout)
        if WINDOWS_LAUNCHER and os.path.exists(WINDOWS_LAUNCHER):
            shown = json.loads(self.publish("show", "--json", WINDOWS_LAUNCHER).stdout)
            # The version the build gave, the same in the record and in VERSIONINFO.
            self.assertEqual(shown["version"], version_of(LAUNCHER))
            self.assertEqual(shown["platform"], "windows-x64")
            parts = version_of(LAUNCHER).split(".")
            self.assertEqual(shown["file_version"], ".".join(parts + ["0"] * (4 - len(parts))))

    def test_verify_checks_the_launcher_lines_and_files(self):
        both = [self.key["old"], self.key["new"]]
        good = os.path.join(self.tmp, "verify-good")
        r = self.release("verify-good", "--launcher", self.b, "--sign", self.key["old"], "--sign", self.key["new"])
        self.assertEqual(r.returncode, 0, r.stderr)
        other = su.keyed_copy(PUBLISH, NEWER, self.keys["third"], os.path.join(self.tmp, "b-third"))
        cases = [
            ("another version", dict(version="9.0"), "trägt die Version %s, die Zeile nennt 9.0." % version_of(NEWER)),
            ("another platform's program", dict(data=su.other_machine(read(self.b))),
             "ist kein Launcher-Programm für linux-x64."),
            ("a key the release is not signed with", dict(data=read(other)),
             "trägt einen Schlüssel, mit dem manifest.txt nicht signiert ist"),
            ("a line the launcher passes over", dict(version="1..0"), "1 launcher=-Zeile(n) ungültig"),
        ]
        for name, change, said in cases:
            with self.subTest(name):
                folder = su.copy_release(self.tmp, "verify-good", "verify-" + name.replace(" ", "-"))
                su.change_launcher(folder, both, **change)
                r = self.publish("verify", folder, self.keys["new"])
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(said, r.stdout)
        with self.subTest("a file of another digest"):
            folder = su.copy_release(self.tmp, "verify-good", "verify-digest")
            with open(su.launcher_file(folder), "ab") as f:
                f.write(b"x")
            r = self.publish("verify", folder)
            self.assertEqual(r.returncode, 1, r.stdout)
            self.assertIn("Bytes; manifest.txt nennt", r.stdout)
        self.assertEqual(self.publish("verify", good).returncode, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
