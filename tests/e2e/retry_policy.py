"""The launcher's retry policies as update/retry.h declares them for the build, for the
tests that count the tries a real launcher makes or wait for its pauses: a test that
spelled out "three tries" would turn a failure case into a success once a part is
tried more often.

    from retry_policy import PART_RETRY
    PART_RETRY.attempts       # tries in all, the first included
    PART_RETRY.wait_step      # seconds; the wait before try k (from 0) is k times this
    PART_RETRY.waits(n)       # the waits of a transfer that fails n times
"""

import os
import re
from typing import NamedTuple

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "update", "retry.h")


class Policy(NamedTuple):
    attempts: int
    wait_step: float

    def waits(self, failures):
        """In seconds, the waits before the tries after the first of a transfer that
        fails `failures` times (at most all its tries)."""
        return [k * self.wait_step for k in range(1, min(failures, self.attempts - 1) + 1)] if self.wait_step else []


def _read():
    with open(HEADER, encoding="utf-8") as f:
        text = f.read()
    found = {}
    for m in re.finditer(r"RetryPolicy\s+(\w+)\s*\{\s*(\d+)\s*,\s*std::chrono::milliseconds\(\s*(\d+)\s*\)\s*\}", text):
        found[m.group(1)] = Policy(int(m.group(2)), int(m.group(3)) / 1000.0)
    for name in ("kPartRetry", "kManifestRetry"):
        if name not in found:
            raise RuntimeError("%s not found in %s as 'RetryPolicy %s{N, std::chrono::milliseconds(MS)}'"
                               % (name, HEADER, name))
    return found


_POLICIES = _read()
PART_RETRY = _POLICIES["kPartRetry"]
MANIFEST_RETRY = _POLICIES["kManifestRetry"]
