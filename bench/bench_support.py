"""What the Python benchmarks share: the environment they are given and the figure
lines scripts/bench.sh gathers into its table."""

import os
import sys


def need(var, how):
    """The value of an environment variable the benchmark cannot run without; how says
    where it is set (the script is meant to run from there)."""
    v = os.environ.get(var)
    if not v:
        sys.exit("%s: %s is not set (run it through %s)" % (os.path.basename(sys.argv[0])[:-3], var, how))
    return v


def figure(key, what, value, goal, detail, higher=False):
    """One line of scripts/bench.sh's table; the goal is an upper bound unless higher."""
    ok = value >= goal if higher else value <= goal
    print("figure: %s | %s | %.3f | %s %.2f | %s | %s"
          % (key, what, value, ">=" if higher else "<=", goal, "ok" if ok else "MISSED", detail), flush=True)
