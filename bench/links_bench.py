#!/usr/bin/env python3
"""The update check, the download, the install and the update through a patch on emulated
internet links, against the usual download tools in the same run.

Two network namespaces, each with a tap device of a `vde_switch --hub`; `wirefilter`
joins the two switches with the link's delay (each way half the round trip, a little
jitter, order kept), loss (each way) and rate, with a queue of one bandwidth-delay
product. nginx serves, over HTTPS with HTTP/2 in the server's namespace, a release of
incompressible data as `wendlorf-publish release` writes it (`manifest.txt` beside the
folder `<version>-<digest>/` of the parts, the product's default part size unless
WL_LINKS_PART_SIZE names another). In the client's namespace, interleaved in each of
ROUNDS rounds per link (the order turns each round):

  launcher        fetchManifest + downloadParts over one session, as the install job
                  runs them (bench/links_fetch.cpp)
  curl1           curl: the manifest and the parts one after the other over one
                  connection (HTTP/2)
  curl6           curl --parallel --parallel-max 6 --http1.1: six connections
  aria2c          aria2c -j6 -x1 on the list of the manifest and the parts: six
                  connections, one per file

The server's namespace once uses BBR and once Reno (a namespace here may choose only
those two; CUBIC behaves like Reno under loss). The floor of a link is the bytes on its
wire (the payload and its framing: Ethernet, IP, TCP and TLS, measured as the least that
the client's tap received for it in any whole transfer on that link, else estimated at
4.9 %) at the link's rate, plus 4 round trips (TCP, TLS, the manifest, the parts).

  BBR:    launcher time <= 1.0 x the best peer's and <= 1.07 x the floor, on every link
  Reno:   launcher >= 5 x curl1's rate on the lossy links, both measured over the first
          RENO_SECONDS of a transfer (a whole release would take an hour there); on the
          clean link its time <= 1.0 x curl1's. Only curl1 runs beside it (all peers with
          WL_LINKS_RENO_PEERS=all).
  limit:  a second nginx server that takes two connections per client (`limit_conn`,
          503 to a third) on the LIMIT link: the launcher's silent install must succeed,
          in <= 1.2 x the time of the same install job with at most two connections
          (links_fetch --install --in-flight 2)
  patch:  a game-like pair (scripts/make-game-pair.py) published as version 19 and as
          version 20 with a patch from 19 (`release --delta-from`); the launcher
          installs 19 (`--silent-install` on the worst link, which must succeed) and,
          from that same state on every link, updates to 20 through the patch: its time
          and the bytes the server sent

Also: the round trip under load (ping beside curl1 in the first round), the requests,
connections and HTTP versions nginx saw. Everything it makes (namespaces, processes,
files, /etc/netns/NAME) is removed when it ends, also after a failure.

Root only. Environment (scripts/bench.sh sets them): WL_LINKS_FETCH, WL_LAUNCHER,
WL_PUBLISH, WL_DEMO_GAME. Optional: WL_LINKS_MIB (165: a package of about 159 MiB, six
parts of the default size), WL_LINKS_PART_SIZE (e.g. "8M"), WL_LINKS_ROUNDS (3),
WL_LINKS_RENO_SECONDS (30), WL_LINKS_RENO_PEERS ("curl1", or "all"), WL_LINKS_LIMIT
(the link of the limit test, "80ms"), WL_LINKS_PATCH_MIB (the pair's size, 165; at least 20),
WL_LINKS_SWEEP ("1 2 4 6": also the launcher alone with that many parts at once on
every link, over SWEEP_SECONDS), WL_LINKS_ONLY (names of the links to run, e.g.
"80ms"), WL_LINKS_NO_INSTALL=1 (no limit and no patch test).
"""

import hashlib
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PAIR = os.path.join(HERE, "..", "scripts", "make-game-pair.py")
MIB = 1 << 20
SERVER, CLIENT = "10.77.0.1", "10.77.0.2"
LIMIT_PORT = 8443          # the server that takes two connections per client
FRAMING_ESTIMATE = 0.049   # when no whole transfer on the link measured it
FLOOR_ROUND_TRIPS = 4

# name, round trip in ms, loss in percent (each way), rate in Mbit/s
LINKS = [("20ms", 20, 0.0, 200), ("80ms", 80, 0.5, 100), ("200ms", 200, 1.0, 50)]

PEERS = {"curl1": "curl, one connection", "curl6": "curl --parallel, HTTP/1.1", "aria2c": "aria2c -j6"}


def need(var):
    return bench_support.need(var, "scripts/bench.sh links")


FETCH, LAUNCHER = need("WL_LINKS_FETCH"), need("WL_LAUNCHER")
PUBLISH, DEMO_GAME = need("WL_PUBLISH"), need("WL_DEMO_GAME")
GAME_MIB = int(os.environ.get("WL_LINKS_MIB", "165"))
PART_SIZE = os.environ.get("WL_LINKS_PART_SIZE", "")
ROUNDS = int(os.environ.get("WL_LINKS_ROUNDS", "3"))
RENO_SECONDS = float(os.environ.get("WL_LINKS_RENO_SECONDS", "30"))
RENO_PEERS = list(PEERS) if os.environ.get("WL_LINKS_RENO_PEERS", "curl1") == "all" else ["curl1"]
LIMIT_LINK = os.environ.get("WL_LINKS_LIMIT", "80ms")
PATCH_MIB = int(os.environ.get("WL_LINKS_PATCH_MIB", "165"))
SWEEP = [int(n) for n in os.environ.get("WL_LINKS_SWEEP", "").split()]
SWEEP_SECONDS = float(os.environ.get("WL_LINKS_SWEEP_SECONDS", "25"))
ONLY = os.environ.get("WL_LINKS_ONLY", "").split()
NO_INSTALL = bool(os.environ.get("WL_LINKS_NO_INSTALL"))

for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"):
    os.environ.pop(var, None)


class Interrupted(Exception):
    pass


def on_signal(signum, _frame):
    raise Interrupted("signal %d" % signum)


def run(*args, check=True, quiet=True, **kw):
    out = subprocess.DEVNULL if quiet else None
    return subprocess.run(list(args), check=check, stdout=kw.pop("stdout", out), stderr=kw.pop("stderr", out), **kw)


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            h.update(block)
    return h.hexdigest()


def manifest_files(folder, key):
    """The paths and sizes of the manifest's `key` lines (teil, deltateil), in its order."""
    with open(os.path.join(folder, "manifest.txt"), encoding="utf-8") as f:
        lines = [line.rstrip("\r") for line in f.read().split("\n")]
    fields = [line[len(key) + 1:].split(";") for line in lines if line.startswith(key + "=")]
    # teil=path;size;sha256, deltateil=base;path;size;sha256
    return [(f[-3], int(f[-2])) for f in fields]


class Transfer:
    """One measured transfer: its time, the bytes it got, the bytes the client's tap
    received meanwhile, and what nginx saw of it."""

    def __init__(self, seconds, got, wire, lines, result="ok"):
        self.seconds, self.got, self.wire, self.result = seconds, got, wire, result
        fields = [line.split() for line in lines]
        self.requests = len(fields)
        self.connections = len(set(f[0] for f in fields))
        self.protocols = "/".join(sorted(set(f[2] for f in fields)))
        self.refused = sum(1 for f in fields if f[4] in ("503", "429"))
        self.sent = sum(int(f[5]) for f in fields)

    def seen(self):
        text = "%d requests over %d connections, %s" % (self.requests, self.connections, self.protocols or "-")
        return text + (", %d answered 503" % self.refused if self.refused else "")


class Bench:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="wl-links-")
        tag = "%d" % os.getpid()
        self.ns_s, self.ns_c = "wl-links-s" + tag, "wl-links-c" + tag
        self.netns_etc = "/etc/netns/" + self.ns_c
        self.had_netns_etc = os.path.isdir("/etc/netns")
        self.processes = []   # started here, ended by their id
        self.namespaces = []
        self.wire = None
        self.log_offset = 0
        self.homes = 0

    # ---- set-up and clean-up ----

    def cleanup(self):
        self.stop_wire()
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for pid_file in ("nginx.pid", "sw-s.pid", "sw-c.pid"):
            path = os.path.join(self.tmp, pid_file)
            try:
                pid = int(open(path).read().strip())
                os.kill(pid, signal.SIGTERM)
                for _ in range(50):
                    os.kill(pid, 0)
                    time.sleep(0.1)
            except (OSError, ValueError):
                pass
        for ns in reversed(self.namespaces):
            run("ip", "netns", "del", ns, check=False)
        shutil.rmtree(self.netns_etc, ignore_errors=True)
        if not self.had_netns_etc:
            try:
                os.rmdir("/etc/netns")  # made here, and nothing else is in it
            except OSError:
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)

    def in_ns(self, ns, *args):
        return ["ip", "netns", "exec", ns] + list(args)

    def publish(self, package, folder, version, *more):
        args = [PUBLISH, "release", package, folder, "--version", str(version), "--name", "%d.0" % version,
                "--date", "03.01.2027"]
        if PART_SIZE:
            args += ["--part-size", PART_SIZE]
        run(*args, *more)

    def make_releases(self):
        self.www = os.path.join(self.tmp, "www")
        game = os.path.join(self.tmp, "game.exe")
        rng = random.Random(7)
        code = bytes(rng.randrange(32, 128) for _ in range(64 * 1024))
        with open(DEMO_GAME, "rb") as f, open(game, "wb") as out:
            out.write(f.read())
            for i in range(GAME_MIB):
                # mostly noise, as packed assets are
                out.write(code * 16 if i % 25 == 0 else os.urandom(MIB))
        package = os.path.join(self.tmp, "game.pkg")
        run(PUBLISH, "pack", game, package)
        self.publish(package, self.www, 19)
        os.remove(game)
        os.remove(package)
        self.parts = [path for path, _ in manifest_files(self.www, "teil")]
        self.payload = os.path.getsize(os.path.join(self.www, "manifest.txt")) + \
            sum(size for _, size in manifest_files(self.www, "teil"))
        print("release: %.1f MiB in %d parts of at most %s in %s/" % (
            self.payload / MIB, len(self.parts), PART_SIZE or "the default size",
            os.path.dirname(self.parts[0])), flush=True)
        if not NO_INSTALL:
            self.make_patch_releases()
        # nginx's workers run as www-data: every folder on the way enterable, every file readable.
        os.chmod(self.tmp, 0o755)
        for folder, dirs, files in os.walk(self.www):
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)

    def make_patch_releases(self):
        """Version 19 of a game-like pair in www/first, version 20 with a patch from 19 in
        www/second."""
        old, new = os.path.join(self.tmp, "old.exe"), os.path.join(self.tmp, "new.exe")
        run(sys.executable, PAIR, old, new, "--mib", str(PATCH_MIB))
        for exe, version, folder, more in ((old, 19, "first", []), (new, 20, "second", ["--delta-from", old])):
            run(PUBLISH, "pack", exe, exe + ".pkg")
            self.publish(exe + ".pkg", os.path.join(self.www, folder), version, *more)
            os.remove(exe + ".pkg")
        self.new_game_sha = sha256_file(new)
        second = os.path.join(self.www, "second")
        self.patch_bytes = sum(size for _, size in manifest_files(second, "deltateil"))
        self.package_bytes = sum(size for _, size in manifest_files(second, "teil"))
        self.update_payload = os.path.getsize(os.path.join(second, "manifest.txt")) + self.patch_bytes
        if not self.patch_bytes:
            raise RuntimeError("release --delta-from wrote no patch")
        print("patch: version 19 (%.1f MiB game) to 20: a patch of %.1f MiB, the package %.1f MiB" % (
            os.path.getsize(old) / MIB, self.patch_bytes / MIB, self.package_bytes / MIB), flush=True)
        os.remove(old)
        os.remove(new)

    def make_certificate(self):
        self.cert = os.path.join(self.tmp, "cert.pem")
        self.key = os.path.join(self.tmp, "key.pem")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + SERVER,
            "-addext", "subjectAltName=IP:" + SERVER, "-keyout", self.key, "-out", self.cert)
        # `ip netns exec` puts /etc/netns/NAME/ssl over /etc/ssl: the launcher in the
        # client's namespace trusts the test certificate alone, as the system's store.
        certs = os.path.join(self.netns_etc, "ssl", "certs")
        os.makedirs(certs)
        shutil.copy(self.cert, os.path.join(certs, "ca-certificates.crt"))

    def make_network(self):
        for ns in (self.ns_s, self.ns_c):
            run("ip", "netns", "add", ns)
            self.namespaces.append(ns)
            run("ip", "-n", ns, "link", "set", "lo", "up")
        macs = {}
        for ns, tap, sock, pid, addr in ((self.ns_s, "wls0", "sw-s", "sw-s.pid", SERVER),
                                         (self.ns_c, "wlc0", "sw-c", "sw-c.pid", CLIENT)):
            log = open(os.path.join(self.tmp, sock + ".log"), "w")
            run(*self.in_ns(ns, "vde_switch", "--daemon", "--hub", "--tap", tap, "--sock",
                            os.path.join(self.tmp, sock), "--pidfile", os.path.join(self.tmp, pid)),
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            for _ in range(50):
                if run("ip", "-n", ns, "link", "show", tap, check=False).returncode == 0:
                    break
                time.sleep(0.1)
            run("ip", "-n", ns, "addr", "add", addr + "/24", "dev", tap)
            run("ip", "-n", ns, "link", "set", tap, "up")
            show = subprocess.run(["ip", "-n", ns, "link", "show", tap], capture_output=True, text=True).stdout
            macs[addr] = re.search(r"link/ether ([0-9a-f:]+)", show).group(1)
        # Static neighbours: no ARP through a lossy link.
        run("ip", "-n", self.ns_s, "neigh", "replace", CLIENT, "lladdr", macs[CLIENT], "dev", "wls0", "nud", "permanent")
        run("ip", "-n", self.ns_c, "neigh", "replace", SERVER, "lladdr", macs[SERVER], "dev", "wlc0", "nud", "permanent")

    def start_nginx(self):
        conf = os.path.join(self.tmp, "nginx.conf")
        t = self.tmp
        with open(conf, "w") as f:
            f.write("""
worker_processes 2;
daemon on;
pid %(t)s/nginx.pid;
error_log %(t)s/nginx-error.log;
events { worker_connections 256; }
http {
    log_format links '$connection $connection_requests $server_protocol $request_uri $status $body_bytes_sent';
    access_log %(t)s/access.log links;
    client_body_temp_path %(t)s/body; proxy_temp_path %(t)s/proxy; fastcgi_temp_path %(t)s/fcgi;
    uwsgi_temp_path %(t)s/uwsgi; scgi_temp_path %(t)s/scgi;
    sendfile on;
    keepalive_requests 1000;
    types { }
    default_type application/octet-stream;
    ssl_certificate %(t)s/cert.pem;
    ssl_certificate_key %(t)s/key.pem;
    limit_conn_zone $binary_remote_addr zone=perip:1m;
    server {
        listen %(s)s:443 ssl http2;
        root %(t)s/www;
    }
    # A server that takes two connections (requests, over HTTP/2) per client at a time.
    server {
        listen %(s)s:%(limit)d ssl http2;
        limit_conn perip 2;
        root %(t)s/www;
    }
}
""" % {"t": t, "s": SERVER, "limit": LIMIT_PORT})
        run(*self.in_ns(self.ns_s, "nginx", "-c", conf))

    def stop_wire(self):
        if self.wire and self.wire.poll() is None:
            self.wire.terminate()
            try:
                self.wire.wait(5)
            except subprocess.TimeoutExpired:
                self.wire.kill()
                self.wire.wait()
        self.wire = None

    def set_link(self, rtt, loss, mbit):
        self.stop_wire()
        one_way = rtt / 2.0
        rate = int(mbit * 1e6 / 8)
        queue = max(64 * 1024, int(rate * rtt / 1000.0))  # one bandwidth-delay product
        args = ["wirefilter", "-v", "%s/sw-s:%s/sw-c" % (self.tmp, self.tmp),
                "-d", "%g+%g" % (one_way, max(0.5, one_way * 0.02)), "-b", str(rate), "-c", str(queue)]
        if loss > 0:
            args += ["-l", "%g" % loss]
        log = open(os.path.join(self.tmp, "wirefilter.log"), "a")
        # Its standard input stays open (it ends at end of input); never through dpipe.
        self.wire = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=log, stderr=log)
        self.processes.append(self.wire)
        for _ in range(100):
            if run(*self.in_ns(self.ns_c, "ping", "-c", "1", "-W", "1", SERVER), check=False).returncode == 0:
                return
        raise RuntimeError("the link does not carry pings")

    def set_congestion_control(self, cc):
        run(*self.in_ns(self.ns_s, "sysctl", "-q", "-w", "net.ipv4.tcp_congestion_control=" + cc))

    # ---- what one transfer measures ----

    def received(self):
        """The bytes the client's tap has received (whole Ethernet frames, as the link
        carries them)."""
        out = subprocess.run(["ip", "-n", self.ns_c, "-s", "-j", "link", "show", "wlc0"],
                             capture_output=True, text=True, check=True).stdout
        return json.loads(out)[0]["stats64"]["rx"]["bytes"]

    def access_log(self):
        """nginx's lines since the last call."""
        path = os.path.join(self.tmp, "access.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            f.seek(self.log_offset)
            text = f.read()
        self.log_offset += len(text.encode())
        return text.splitlines()

    def measured(self, do):
        """Runs do() -> (seconds, bytes, result) and makes a Transfer of it."""
        self.access_log()
        before = self.received()
        seconds, got, result = do()
        wire = self.received() - before
        time.sleep(0.2)  # nginx logs a request when it has ended
        return Transfer(seconds, got, wire, self.access_log(), result)

    def home_env(self):
        """A fresh home (settings, part cache, log) for one run of the launcher."""
        self.homes += 1
        home = os.path.join(self.tmp, "home-%d" % self.homes)
        os.makedirs(home)
        return home, ["env", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/c", "XDG_DATA_HOME=" + home + "/d",
                      "XDG_CACHE_HOME=" + home + "/cache", "XDG_STATE_HOME=" + home + "/s"]

    # ---- the launcher and its peers ----

    def fetch(self, url, seconds=0, in_flight=None, install=None, env=()):
        args = [FETCH, "--url", url, "--ca", self.cert]
        if seconds:
            args += ["--seconds", str(seconds)]
        if in_flight:
            args += ["--in-flight", str(in_flight)]
        if install:
            args += ["--install", install]
        # Its parts' folder in TMPDIR: in ours, also when --seconds stops it.
        out = subprocess.run(self.in_ns(self.ns_c, "env", "TMPDIR=" + self.tmp, *env, *args),
                             capture_output=True, text=True, timeout=3600).stdout
        m = re.search(r"seconds=([\d.]+) bytes=(\d+) result=(.*)", out)
        if not m:
            raise RuntimeError("links_fetch said: %r" % out)
        return float(m.group(1)), int(m.group(2)), m.group(3)

    def launcher(self, seconds=0, in_flight=None):
        secs, got, result = self.fetch("https://" + SERVER, seconds, in_flight)
        if not seconds and result != "ok":
            raise RuntimeError("the launcher's download failed: " + result)
        return secs, got, result

    def peer(self, who, seconds=0, ping=None):
        dest = os.path.join(self.tmp, "peer")
        os.makedirs(dest, exist_ok=True)
        names = ["manifest.txt"] + self.parts
        urls = ["https://%s/%s" % (SERVER, name) for name in names]
        if who == "aria2c":
            listing = os.path.join(self.tmp, "aria2c.list")
            with open(listing, "w") as f:
                for i, url in enumerate(urls):
                    f.write("%s\n  out=%d\n" % (url, i))
            args = ["aria2c", "-j6", "-x1", "-i", listing, "-d", dest, "--ca-certificate=" + self.cert,
                    "--file-allocation=none", "--allow-overwrite=true", "--auto-file-renaming=false",
                    "--summary-interval=0", "--console-log-level=error", "--quiet=true",
                    "--no-netrc=true", "--remote-time=false", "--async-dns=false"]
        else:
            args = ["curl", "--cacert", self.cert, "-s", "--no-progress-meter", "-f", "--noproxy", "*"]
            if who == "curl1":
                args += ["--http2"]
            else:
                args += ["--http1.1", "--parallel", "--parallel-max", "6", "--parallel-immediate"]
            for i, url in enumerate(urls):
                args += ["-o", os.path.join(dest, "%d" % i), url]
        pinger = None
        if ping is not None:
            pinger = subprocess.Popen(self.in_ns(self.ns_c, "ping", "-n", "-i", "0.2", SERVER),
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.processes.append(pinger)
        t0 = time.perf_counter()
        p = subprocess.Popen(self.in_ns(self.ns_c, *args), stdout=subprocess.DEVNULL)
        self.processes.append(p)
        result = "ok"
        try:
            p.wait(timeout=seconds if seconds else 3600)
            elapsed = time.perf_counter() - t0
            if p.returncode != 0:
                raise RuntimeError("%s failed with %d" % (who, p.returncode))
        except subprocess.TimeoutExpired:
            elapsed = time.perf_counter() - t0
            p.kill()
            p.wait()
            result = "stopped"
        got = sum(os.path.getsize(os.path.join(dest, f)) for f in os.listdir(dest) if not f.endswith(".aria2"))
        shutil.rmtree(dest)
        if pinger:
            pinger.send_signal(signal.SIGINT)
            text, _ = pinger.communicate(timeout=10)
            ping.extend(float(x) for x in re.findall(r"time=([\d.]+) ms", text))
        return elapsed, got, result

    # ---- the runs ----

    def links(self):
        return [link for link in LINKS if not ONLY or link[0] in ONLY]

    def floor(self, payload, framing, rtt, mbit):
        return payload * (1 + framing) * 8 / (mbit * 1e6) + FLOOR_ROUND_TRIPS * rtt / 1000.0

    def measure(self):
        self.framing = {}
        for cc in ("bbr", "reno"):
            self.set_congestion_control(cc)
            for name, rtt, loss, mbit in self.links():
                self.set_link(rtt, loss, mbit)
                self.measure_link(cc, name, rtt, loss, mbit)

    def measure_link(self, cc, name, rtt, loss, mbit):
        lossy = loss > 0
        capped = RENO_SECONDS if cc == "reno" and lossy else 0
        out = subprocess.run(self.in_ns(self.ns_c, "ping", "-n", "-c", "5", "-i", "0.2", SERVER),
                             capture_output=True, text=True).stdout
        idle = [float(x) for x in re.findall(r"time=([\d.]+) ms", out)]
        loaded = []
        who_all = ["launcher"] + (RENO_PEERS if cc == "reno" else list(PEERS))
        runs = {who: [] for who in who_all}
        for r in range(ROUNDS):
            for who in who_all[r % len(who_all):] + who_all[:r % len(who_all)]:
                if who == "launcher":
                    t = self.measured(lambda: self.launcher(capped))
                else:
                    ping = loaded if r == 0 and who == "curl1" else None
                    t = self.measured(lambda: self.peer(who, capped, ping))
                runs[who].append(t)
                wire = "" if capped else ", wire +%.1f %%" % (100.0 * (t.wire / self.payload - 1))
                print("  %s %s round %d %-8s %6.2f s, %5.1f MiB%s, %s" % (
                    cc, name, r + 1, who, t.seconds, t.got / MIB, wire, t.seen()), flush=True)
        rtt_text = "rtt idle %.0f ms, under load median %.0f max %.0f ms" % (
            statistics.median(idle) if idle else -1, statistics.median(loaded) if loaded else -1,
            max(loaded) if loaded else -1)
        label = "%s, %g%% loss, %d Mbit/s, %s" % (name, loss, mbit, cc.upper())
        median = {who: statistics.median(t.seconds for t in ts) for who, ts in runs.items()}
        if capped:
            rate = {who: statistics.median(t.got * 8 / t.seconds / 1e6 for t in ts) for who, ts in runs.items()}
            print("  %s %s, medians of %d over the first %g s: %s; %s" % (
                cc, name, ROUNDS, capped, ", ".join("%s %.1f Mbit/s" % (w, rate[w]) for w in who_all), rtt_text),
                flush=True)
            bench_support.figure("links-%s-reno" % name, "launcher / curl one connection (speed, first %g s), %s" % (
                capped, label), rate["launcher"] / rate["curl1"], 5.0,
                "%.1f vs %.1f Mbit/s of %d, medians of %d" % (rate["launcher"], rate["curl1"], mbit, ROUNDS), True)
            return
        # Framing: the least any whole transfer on this link needed beyond its payload
        # (the link drops the frames it loses before the client sees them).
        measured_framing = min(t.wire for ts in runs.values() for t in ts) / self.payload - 1
        framing = measured_framing if 0.01 < measured_framing < 0.2 else FRAMING_ESTIMATE
        self.framing[name] = framing
        floor = self.floor(self.payload, framing, rtt, mbit)
        print("  %s %s, medians of %d: %s | floor %.2f s (framing %.1f %%%s, %d round trips); %s" % (
            cc, name, ROUNDS, " | ".join("%s %.2f s" % (w, median[w]) for w in who_all), floor, 100 * framing,
            "" if framing == measured_framing else " estimated", FLOOR_ROUND_TRIPS, rtt_text), flush=True)
        print("  %s %s: %s" % (cc, name, "; ".join("%s: %s" % (w, runs[w][-1].seen()) for w in who_all)), flush=True)
        t_ours = median["launcher"]
        if cc == "reno":
            bench_support.figure("links-%s-reno" % name, "launcher / curl one connection (time), " + label,
                                 t_ours / median["curl1"], 1.0, "%.2f s vs %.2f s, floor %.2f s" % (
                                     t_ours, median["curl1"], floor))
            return
        best = min(PEERS, key=lambda w: median[w])
        print("  %s %s: launcher / best peer (%s) %.3f, launcher / floor %.3f" % (
            cc, name, best, t_ours / median[best], t_ours / floor), flush=True)
        bench_support.figure("links-%s-peer" % name, "launcher / the best peer (time), " + label,
                             t_ours / median[best], 1.0, "%.2f s vs %.2f s (%s), medians of %d" % (
                                 t_ours, median[best], PEERS[best], ROUNDS))
        bench_support.figure("links-%s-floor" % name, "launcher / the floor (time), " + label, t_ours / floor, 1.07,
                             "%.2f s vs %.2f s: %.1f MiB + %.1f %% framing at %d Mbit/s + %d round trips" % (
                                 t_ours, floor, self.payload / MIB, 100 * framing, mbit, FLOOR_ROUND_TRIPS))
        for n in SWEEP:
            t = self.measured(lambda: self.launcher(SWEEP_SECONDS, in_flight=n))
            print("  sweep %s %s: %d at once: %.1f Mbit/s over %.0f s" % (
                cc, name, n, t.got * 8 / t.seconds / 1e6, t.seconds), flush=True)

    def silent_install(self, url, folder, env):
        """The real launcher's --silent-install: (seconds, bytes downloaded, exit code)."""
        t0 = time.perf_counter()
        code = subprocess.run(self.in_ns(self.ns_c, *env, LAUNCHER, "--silent-install", "--noreg", "--url", url,
                                         "--dir", folder),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=3600).returncode
        return time.perf_counter() - t0, 0, code

    def limit(self):
        """A server that takes two connections per client: the launcher's silent install
        against the same install job with at most two connections, interleaved."""
        chosen = [link for link in self.links() if link[0] == LIMIT_LINK]
        if not chosen:
            return
        name, rtt, loss, mbit = chosen[0]
        self.set_congestion_control("bbr")
        self.set_link(rtt, loss, mbit)
        url = "https://%s:%d" % (SERVER, LIMIT_PORT)
        ours, two = [], []
        for r in range(ROUNDS):
            for who in (("launcher", "two") if r % 2 == 0 else ("two", "launcher")):
                home, env = self.home_env()
                folder = os.path.join(home, "Spiel")
                if who == "launcher":
                    t = self.measured(lambda: self.silent_install(url, folder, env))
                    t.result = "exit %d" % t.result
                    ours.append(t)
                else:
                    t = self.measured(lambda: self.fetch(url, in_flight=2, install=folder, env=env))
                    two.append(t)
                shutil.rmtree(home)
                print("  limit %s round %d %-8s %6.2f s, %s, %s" % (name, r + 1, who, t.seconds, t.result, t.seen()),
                      flush=True)
        codes = [int(t.result.split()[1]) for t in ours]
        t_ours = statistics.median(t.seconds for t in ours)
        t_two = statistics.median(t.seconds for t in two)
        label = "%s, %g%% loss, %d Mbit/s, BBR" % (name, loss, mbit)
        bench_support.figure("links-limit-ok", "silent install, server taking 2 connections, %s: exit code" % label,
                             max(codes, key=abs), 0, "exit codes %s, %.2f s" % (
                                 " ".join(str(c) for c in codes), t_ours))
        # A failed install is no time to compare.
        failed = any(codes) or any(t.result != "ok" for t in two)
        bench_support.figure("links-limit", "silent install / one limited to 2 connections (time), server taking "
                             "2, " + label, float("inf") if failed else t_ours / t_two, 1.2,
                             "%.2f s vs %.2f s, medians of %d; the launcher's 503s: %s; limited to 2: %s" % (
                                 t_ours, t_two, ROUNDS, " ".join(str(t.refused) for t in ours),
                                 ", ".join(t.result for t in two)))

    def patch_updates(self):
        """Version 19 installed by the launcher on the worst link, then on every link the
        update from that same state to 20 through its patch."""
        links = self.links()
        self.set_congestion_control("bbr")
        home, env = self.home_env()
        folder = os.path.join(home, "Spiel")
        worst = links[-1]
        self.set_link(*worst[1:])
        t = self.measured(lambda: self.silent_install("https://%s/first" % SERVER, folder, env))
        bench_support.figure("links-install", "silent install on the %s %g%% loss link, BBR: exit code" % (
            worst[0], worst[2]), t.result, 0, "%.1f s, %.1f MiB sent, %s" % (t.seconds, t.sent / MIB, t.seen()))
        if t.result != 0:
            return
        kept = home + ".kept"
        shutil.copytree(home, kept, symlinks=True)
        log = os.path.join(home, "s", "Wendlorf-Simulator", "launcher.log")
        for name, rtt, loss, mbit in [worst] + links[:-1]:
            self.set_link(rtt, loss, mbit)
            shutil.rmtree(home)
            shutil.copytree(kept, home, symlinks=True)
            with open(log, "a"):
                pass
            logged = os.path.getsize(log)
            t = self.measured(lambda: self.silent_install("https://%s/second" % SERVER, folder, env))
            with open(log, encoding="utf-8", errors="replace") as f:
                f.seek(logged)
                through = "patch applied" in f.read()
            game_ok = os.path.exists(os.path.join(folder, "VantorSim.exe")) and \
                sha256_file(os.path.join(folder, "VantorSim.exe")) == self.new_game_sha
            bad = t.result != 0 or not through or not game_ok
            # What an update through the patch needs: the manifest and the patch, once.
            floor = self.floor(self.update_payload, self.framing.get(name, FRAMING_ESTIMATE), rtt, mbit)
            detail = "%.2f s, %.1f MiB sent (the patch %.1f MiB), wire %.1f MiB, its floor %.2f s; %s" % (
                t.seconds, t.sent / MIB, self.patch_bytes / MIB, t.wire / MIB, floor, t.seen())
            if bad:
                detail += "; exit %d, %s, %s" % (t.result, "through the patch" if through else "not through the patch",
                                                 "the new game" if game_ok else "not the new game")
            print("  patch update %s: %s" % (name, detail), flush=True)
            bench_support.figure("links-patch-%s" % name, "update 19 to 20 through the patch, %s, %g%% loss, "
                                 "%d Mbit/s, BBR: failed" % (name, loss, mbit), int(bad), 0, detail)
        shutil.rmtree(kept)
        shutil.rmtree(home)


def main():
    if os.geteuid() != 0:
        sys.exit("links_bench: needs root (network namespaces)")
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    started = time.perf_counter()
    b = Bench()
    try:
        b.make_releases()
        b.make_certificate()
        b.make_network()
        b.start_nginx()
        b.measure()
        if not NO_INSTALL:
            b.limit()
            b.patch_updates()
    finally:
        b.cleanup()
    print("links: %.0f s in all" % (time.perf_counter() - started), flush=True)


if __name__ == "__main__":
    main()
