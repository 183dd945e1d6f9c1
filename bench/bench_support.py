"""What the Python benchmarks share: the environment they are given, running a program
for its time and peak memory, and the figure lines scripts/bench.sh gathers into its
table."""

import os
import signal
import subprocess
import sys
import threading
import time


def need(var, how):
    """The value of an environment variable the benchmark cannot run without; how says
    where it is set (the script is meant to run from there)."""
    v = os.environ.get(var)
    if not v:
        sys.exit("%s: %s is not set (run it through %s)" % (os.path.basename(sys.argv[0])[:-3], var, how))
    return v


def measured(args, env=None, stdout=subprocess.DEVNULL, timeout=None, poll=None):
    """Runs a program to its end: (wall seconds, its peak resident set in bytes, exit
    code). A program still running after timeout seconds is killed (exit code -9); poll,
    when given, is called about ten times a second while it runs."""
    t0 = time.perf_counter()
    p = subprocess.Popen(args, env=env, stdout=stdout, stdin=subprocess.DEVNULL)
    ended = threading.Event()
    reaped = threading.Lock()

    def kill():
        with reaped:  # never a process id that is no longer this child's
            if not ended.is_set():
                os.kill(p.pid, signal.SIGKILL)

    def watch():
        while not ended.wait(0.1):
            poll()

    helpers = ([threading.Timer(timeout, kill)] if timeout else []) + \
        ([threading.Thread(target=watch, daemon=True)] if poll else [])
    for h in helpers:
        h.start()
    # Waited for without reaping it first, so that the kill above cannot reach another process.
    os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
    seconds = time.perf_counter() - t0
    with reaped:
        ended.set()
    # wait4 and not Popen.wait: its rusage is the child's peak.
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    for h in helpers:
        if isinstance(h, threading.Timer):
            h.cancel()
        h.join()
    return seconds, usage.ru_maxrss * 1024, p.returncode


def figure(key, what, value, goal, detail, higher=False):
    """One line of scripts/bench.sh's table; the goal is an upper bound unless higher."""
    ok = value >= goal if higher else value <= goal
    print("figure: %s | %s | %.3f | %s %.2f | %s | %s"
          % (key, what, value, ">=" if higher else "<=", goal, "ok" if ok else "MISSED", detail), flush=True)
