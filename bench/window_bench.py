#!/usr/bin/env python3
"""Window benchmarks on a private Xvfb (the launcher offline, nothing installed):

1. Idle CPU of the open window over 10 s, as a fraction of one core (target <= 0.1):
   the launcher's own process, and the X server that takes its frames.
2. Time from process start to the first frame on screen, the launcher against a
   minimal GTK window of the same size in the same run: medians and their ratio.

    WL_LAUNCHER=... WL_FIRST_FRAME_PROBE=... WL_MINIMAL_GTK=... python3 bench/window_bench.py
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from window_support import Display, Launcher, user_env  # noqa: E402

LAUNCHER = os.environ["WL_LAUNCHER"]
PROBE = os.environ["WL_FIRST_FRAME_PROBE"]
MINIMAL = os.environ["WL_MINIMAL_GTK"]
TICKS = os.sysconf("SC_CLK_TCK")


def figure(key, what, value, goal, detail):
    """One line of scripts/bench.sh's table; the goal is an upper bound."""
    print(f"figure: {key} | {what} | {value:.3f} | <= {goal:.2f} | {'ok' if value <= goal else 'MISSED'} | {detail}",
          flush=True)


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def idle_cpu(display, env, seconds=10.0):
    launcher = Launcher(LAUNCHER, display, ["--url", "http://127.0.0.1:1", "--dir", env["HOME"] + "/Spiel"], env)
    try:
        time.sleep(2.0)  # the update check is over, the window is idle
        p0, x0, t0 = cpu_ticks(launcher.proc.pid), cpu_ticks(display.proc.pid), time.monotonic()
        time.sleep(seconds)
        p1, x1, t1 = cpu_ticks(launcher.proc.pid), cpu_ticks(display.proc.pid), time.monotonic()
    finally:
        launcher.close()
    wall = t1 - t0
    return (p1 - p0) / TICKS / wall, (x1 - x0) / TICKS / wall


def first_frame(display, env, command, x, y):
    r = subprocess.run([PROBE, str(x), str(y), "F5F2EB", "10000", "--", *command],
                       env={**env, **display.env()}, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise RuntimeError(f"{command[0]}: {r.stderr.strip()}")
    return float(r.stdout)


def main():
    display = Display(1600, 1000)
    home = tempfile.mkdtemp(prefix="wl-window-bench-")
    env = user_env(home)
    try:
        own, server = idle_cpu(display, env)
        figure("idle-cpu", "idle CPU of the open window over 10 s, of one core", own, 0.1,
               f"Xvfb {server:.3f} of a core")

        # A pixel of the left panel, the same screen point for both windows (centred).
        x, y = (1600 - 1120) // 2 + 20, (1000 - 660) // 2 + 300
        launcher_cmd = [LAUNCHER, "--url", "http://127.0.0.1:1", "--dir", home + "/Spiel"]
        ours, minimal = [], []
        for _ in range(9):
            ours.append(first_frame(display, env, launcher_cmd, x, y))
            minimal.append(first_frame(display, env, [MINIMAL], x, y))
        a, b = statistics.median(ours), statistics.median(minimal)
        figure("first-frame", "first frame on screen / a minimal GTK window (time)", a / b, 2.0,
               f"{a:.1f} ms vs {b:.1f} ms, medians of {len(ours)}")
    finally:
        display.close()
        subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    main()
