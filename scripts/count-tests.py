#!/usr/bin/env python3
"""How many test cases a ctest run passed and skipped, read from its log
(Testing/Temporary/LastTest.log, which holds every test program's output): GoogleTest
programs and Python unittest scripts. Each skipped case is listed with its reason.

    count-tests.py LOG TITLE
"""

import re
import sys


def count(log):
    ran = skipped = failed = 0
    reasons = []
    # GoogleTest: "[==========] N tests from M test suites ran." per program.
    ran += sum(int(n) for n in re.findall(r"^\[==========\] (\d+) tests? from .* ran\.", log, re.M))
    failed += sum(int(n) for n in re.findall(r"^\[  FAILED  \] (\d+) tests?, listed below", log, re.M))
    for m in re.finditer(r"^\[ RUN      \] (\S+)\n((?:(?!^\[ RUN      \]).)*?)^\[  SKIPPED \] \1 \(", log,
                         re.M | re.S):
        skipped += 1
        body = m.group(2)
        text = body.split(": Skipped\n", 1)[1] if ": Skipped\n" in body else body
        reasons.append((m.group(1), " ".join(text.split())))
    # unittest: "Ran N tests in ...", then "OK", "OK (skipped=K)" or "FAILED (...)".
    for m in re.finditer(r"^Ran (\d+) tests? in .*?\n\n(OK|FAILED)(?: \(([^)]*)\))?", log, re.M):
        ran += int(m.group(1))
        details = dict(kv.split("=") for kv in (m.group(3) or "").split(", ") if "=" in kv)
        skipped += int(details.get("skipped", 0))
        failed += int(details.get("failures", 0)) + int(details.get("errors", 0))
    for m in re.finditer(r"^(test\w+) \((\S+)\) \.\.\. skipped (['\"])(.*)\3$", log, re.M):
        reasons.append((m.group(2), m.group(4)))
    return ran, skipped, failed, reasons


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
        ran, skipped, failed, reasons = count(f.read())
    print("%s: %d test cases ran, %d passed, %d skipped, %d failed"
          % (sys.argv[2], ran, ran - skipped - failed, skipped, failed))
    for name, reason in reasons:
        print("  skipped %s: %s" % (name, reason))
    return 0


if __name__ == "__main__":
    sys.exit(main())
