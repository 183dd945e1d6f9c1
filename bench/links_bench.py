#!/usr/bin/env python3
"""The update check and download on emulated internet links, against curl in the same run.

Two network namespaces, each with a tap device of a `vde_switch --hub`; `wirefilter`
joins the two switches with the link's delay (each way half the round trip, a little
jitter, order kept), loss (each way) and rate, with a queue of one bandwidth-delay
product. nginx serves a release of incompressible data in 8 parts over HTTPS with
HTTP/2 in the server's namespace; the launcher's download (bench/links_fetch.cpp:
fetchManifest + downloadParts over one session, as the install job runs them) and curl
fetching the manifest and the same parts over one connection run in the other,
interleaved, ROUNDS times per link. The server's namespace once uses BBR and once Reno
(a namespace here may choose only those two; CUBIC behaves like Reno under loss).

  BBR:  launcher time <= 0.9 x curl's on the lossy links, <= 1.0 on the clean one, and
        >= 0.85 of the link's rate on all three
  Reno: >= 3 x curl's rate on the lossy links, both measured over the first
        RENO_SECONDS of a transfer (a whole release would take an hour there)

Also: the round trip under load (ping beside curl), the HTTP version and connections
nginx saw, and one silent install of the launcher on the worst link with BBR, which
must succeed. Everything it makes (namespaces, processes, files, /etc/netns/NAME) is
removed when it ends, also after a failure.

Root only. Environment (scripts/bench.sh sets them): WL_LINKS_FETCH, WL_LAUNCHER,
WL_PUBLISH, WL_DEMO_GAME. Optional: WL_LINKS_MIB (200), WL_LINKS_ROUNDS (3),
WL_LINKS_RENO_SECONDS (30), WL_LINKS_SWEEP ("1 2 4 6": also the launcher alone with
that many parts at once on every link, over SWEEP_SECONDS), WL_LINKS_ONLY (names of
the links to run, e.g. "80ms"), WL_LINKS_NO_INSTALL=1.
"""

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

MIB = 1 << 20
SERVER, CLIENT = "10.77.0.1", "10.77.0.2"
PARTS = 8

# name, round trip in ms, loss in percent (each way), rate in Mbit/s
LINKS = [("20ms", 20, 0.0, 200), ("80ms", 80, 0.5, 100), ("200ms", 200, 1.0, 50)]


def need(var):
    return bench_support.need(var, "scripts/bench.sh links")


FETCH, LAUNCHER = need("WL_LINKS_FETCH"), need("WL_LAUNCHER")
PUBLISH, DEMO_GAME = need("WL_PUBLISH"), need("WL_DEMO_GAME")
GAME_MIB = int(os.environ.get("WL_LINKS_MIB", "200"))
ROUNDS = int(os.environ.get("WL_LINKS_ROUNDS", "3"))
RENO_SECONDS = float(os.environ.get("WL_LINKS_RENO_SECONDS", "30"))
SWEEP = [int(n) for n in os.environ.get("WL_LINKS_SWEEP", "").split()]
SWEEP_SECONDS = float(os.environ.get("WL_LINKS_SWEEP_SECONDS", "25"))
ONLY = os.environ.get("WL_LINKS_ONLY", "").split()

for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"):
    os.environ.pop(var, None)


class Interrupted(Exception):
    pass


def on_signal(signum, _frame):
    raise Interrupted("signal %d" % signum)


def run(*args, check=True, quiet=True, **kw):
    out = subprocess.DEVNULL if quiet else None
    return subprocess.run(list(args), check=check, stdout=kw.pop("stdout", out), stderr=kw.pop("stderr", out), **kw)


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
        self.figures = []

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

    def make_release(self):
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
        self.www = os.path.join(self.tmp, "www")
        size = os.path.getsize(package)
        run(PUBLISH, "release", package, self.www, "--version", "19", "--name", "19.0",
            "--part-size", str(size // PARTS + 1))
        os.remove(game)
        os.remove(package)
        # nginx's workers run as www-data.
        os.chmod(self.tmp, 0o755)
        for folder, _, names in os.walk(self.www):
            os.chmod(folder, 0o755)
            for name in names:
                os.chmod(os.path.join(folder, name), 0o644)
        with open(os.path.join(self.www, "manifest.txt"), encoding="utf-8") as f:
            self.parts = [l[len("teil="):].split(";")[0] for l in f.read().split("\n") if l.startswith("teil=")]
        self.release_bytes = sum(os.path.getsize(os.path.join(self.www, p)) for p in self.parts)
        print("release: %.1f MiB in %d parts" % (self.release_bytes / MIB, len(self.parts)), flush=True)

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
    server {
        listen %(s)s:443 ssl http2;
        ssl_certificate %(t)s/cert.pem;
        ssl_certificate_key %(t)s/key.pem;
        root %(t)s/www;
    }
}
""" % {"t": t, "s": SERVER})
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

    # ---- the measured transfers ----

    def launcher(self, seconds=0, in_flight=None):
        args = [FETCH, "--url", "https://" + SERVER, "--ca", self.cert]
        if seconds:
            args += ["--seconds", str(seconds)]
        if in_flight:
            args += ["--in-flight", str(in_flight)]
        out = subprocess.run(self.in_ns(self.ns_c, *args), capture_output=True, text=True, timeout=3600).stdout
        m = re.search(r"seconds=([\d.]+) bytes=(\d+) result=(.*)", out)
        if not m:
            raise RuntimeError("links_fetch said: %r" % out)
        if not seconds and m.group(3) != "ok":
            raise RuntimeError("the launcher's download failed: " + m.group(3))
        return float(m.group(1)), int(m.group(2))

    def curl(self, seconds=0, ping=None):
        dest = os.path.join(self.tmp, "curl")
        os.makedirs(dest, exist_ok=True)
        args = ["curl", "--http2", "--cacert", self.cert, "-s", "-f", "--noproxy", "*",
                "-w", "%{http_version} %{num_connects}\\n"]
        for i, name in enumerate(["manifest.txt"] + self.parts):
            args += ["-o", os.path.join(dest, "%d" % i), "https://%s/%s" % (SERVER, name)]
        pinger = None
        if ping is not None:
            pinger = subprocess.Popen(self.in_ns(self.ns_c, "ping", "-n", "-i", "0.2", SERVER),
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.processes.append(pinger)
        t0 = time.perf_counter()
        p = subprocess.Popen(self.in_ns(self.ns_c, *args), stdout=subprocess.PIPE, text=True)
        self.processes.append(p)
        try:
            out, _ = p.communicate(timeout=seconds if seconds else 3600)
            elapsed = time.perf_counter() - t0
            if p.returncode != 0:
                raise RuntimeError("curl failed with %d" % p.returncode)
        except subprocess.TimeoutExpired:
            elapsed = time.perf_counter() - t0
            p.kill()
            out, _ = p.communicate()
        got = sum(os.path.getsize(os.path.join(dest, f)) for f in os.listdir(dest))
        shutil.rmtree(dest)
        if pinger:
            pinger.send_signal(signal.SIGINT)
            text, _ = pinger.communicate(timeout=10)
            rtts = [float(x) for x in re.findall(r"time=([\d.]+) ms", text)]
            if rtts:
                ping.extend(rtts)
        connections = sum(int(line.split()[1]) for line in out.splitlines() if len(line.split()) == 2)
        versions = sorted(set(line.split()[0] for line in out.splitlines() if len(line.split()) == 2))
        return elapsed, got, connections, versions

    def access_log_since(self, offset):
        path = os.path.join(self.tmp, "access.log")
        with open(path) as f:
            f.seek(offset)
            lines = f.read().splitlines()
        return lines, os.path.getsize(path)

    def figure(self, key, what, value, goal, higher, detail):
        bench_support.figure(key, what, value, goal, detail, higher)

    def measure(self):
        log_offset = 0
        for cc in ("bbr", "reno"):
            self.set_congestion_control(cc)
            for name, rtt, loss, mbit in LINKS:
                if ONLY and name not in ONLY:
                    continue
                self.set_link(rtt, loss, mbit)
                lossy = loss > 0
                capped = RENO_SECONDS if cc == "reno" and lossy else 0
                idle = []
                out = subprocess.run(self.in_ns(self.ns_c, "ping", "-n", "-c", "5", "-i", "0.2", SERVER),
                                     capture_output=True, text=True).stdout
                idle = [float(x) for x in re.findall(r"time=([\d.]+) ms", out)]
                ours, theirs, loaded = [], [], []
                seen = ""
                for r in range(ROUNDS):
                    order = ("launcher", "curl") if r % 2 == 0 else ("curl", "launcher")
                    for who in order:
                        if who == "launcher":
                            secs, got = self.launcher(capped)
                            lines, log_offset = self.access_log_since(log_offset)
                            conns = len(set(line.split()[0] for line in lines))
                            protos = sorted(set(line.split()[2] for line in lines))
                            seen = "launcher: %d requests over %d connections, %s" % (len(lines), conns, "/".join(protos))
                            ours.append((secs, got))
                        else:
                            secs, got, conns, versions = self.curl(capped, loaded if r == 0 else None)
                            _, log_offset = self.access_log_since(log_offset)
                            theirs.append((secs, got))
                            curl_seen = "curl: %d connection(s), HTTP %s" % (conns, "/".join(versions))
                        print("  %s %s round %d %s: %.2f s, %.1f MiB" % (cc, name, r + 1, who, secs, got / MIB),
                              flush=True)
                rate = lambda xs: statistics.median(g * 8 / s / 1e6 for s, g in xs)  # Mbit/s
                t_ours = statistics.median(s for s, _ in ours)
                t_curl = statistics.median(s for s, _ in theirs)
                floor = self.release_bytes * 8 / (mbit * 1e6)
                rtt_text = "rtt idle %.0f ms, under load median %.0f max %.0f ms" % (
                    statistics.median(idle) if idle else -1, statistics.median(loaded) if loaded else -1,
                    max(loaded) if loaded else -1)
                print("  %s %s: %s; %s; %s" % (cc, name, seen, curl_seen, rtt_text), flush=True)
                label = "%s, %g%% loss, %d Mbit/s, %s" % (name, loss, mbit, cc.upper())
                if cc == "bbr":
                    goal = 0.9 if lossy else 1.0
                    self.figure("links-%s-bbr" % name, "launcher / curl one connection (time), " + label,
                                t_ours / t_curl, goal, False,
                                "%.1f s vs %.1f s, link rate %.1f s, medians of %d; %s" % (
                                    t_ours, t_curl, floor, ROUNDS, rtt_text))
                    self.figure("links-%s-rate" % name, "launcher / the link's rate (speed), " + label,
                                floor / t_ours, 0.85, True, "%.1f Mbit/s of %d" % (rate(ours), mbit))
                elif lossy:
                    self.figure("links-%s-reno" % name, "launcher / curl one connection (speed, first %g s), %s" % (
                        capped, label), rate(ours) / rate(theirs), 3.0, True,
                        "%.1f vs %.1f Mbit/s of %d, medians of %d; %s" % (rate(ours), rate(theirs), mbit, ROUNDS,
                                                                          rtt_text))
                else:
                    self.figure("links-%s-reno" % name, "launcher / curl one connection (time), " + label,
                                t_ours / t_curl, 1.0, False, "%.1f s vs %.1f s, link rate %.1f s; %s" % (
                                    t_ours, t_curl, floor, rtt_text))
                for n in SWEEP:
                    secs, got = self.launcher(SWEEP_SECONDS, in_flight=n)
                    _, log_offset = self.access_log_since(log_offset)
                    print("  sweep %s %s: %d at once: %.1f Mbit/s over %.0f s" % (
                        cc, name, n, got * 8 / secs / 1e6, secs), flush=True)

    def silent_install(self):
        name, rtt, loss, mbit = LINKS[-1]
        self.set_congestion_control("bbr")
        self.set_link(rtt, loss, mbit)
        home = os.path.join(self.tmp, "home")
        folder = os.path.join(self.tmp, "Spiel")
        env = ["env", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/c", "XDG_DATA_HOME=" + home + "/d",
               "XDG_CACHE_HOME=" + home + "/cache", "XDG_STATE_HOME=" + home + "/s"]
        t0 = time.perf_counter()
        code = subprocess.run(self.in_ns(self.ns_c, *env, LAUNCHER, "--silent-install", "--noreg", "--url",
                                         "https://" + SERVER, "--dir", folder),
                              stdin=subprocess.DEVNULL, timeout=3600).returncode
        secs = time.perf_counter() - t0
        self.figure("links-install", "silent install on the %s %g%% loss link, BBR: exit code" % (name, loss),
                    code, 0, False, "%.1f s" % secs)


def main():
    if os.geteuid() != 0:
        sys.exit("links_bench: needs root (network namespaces)")
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    b = Bench()
    try:
        b.make_release()
        b.make_certificate()
        b.make_network()
        b.start_nginx()
        b.measure()
        if not os.environ.get("WL_LINKS_NO_INSTALL"):
            b.silent_install()
    finally:
        b.cleanup()


if __name__ == "__main__":
    main()
