#!/usr/bin/env python3
"""The closing summary of scripts/test.sh: one line a pass, then the whole.

Reads the passes file test.sh writes (one line a pass: name, state, build
seconds, test seconds, result file) and each pass's result file: ctest's
JUnit report for the test passes, fuzz.sh's summary for the fuzz pass.
Exits 1 when any pass failed or was not run whole.
"""
import sys
import xml.etree.ElementTree as ET


def ctest_counts(path):
    """(passed, failed, skipped, failed names) of a ctest JUnit report."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
    passed = failed = skipped = 0
    failures = []
    for case in root.iter("testcase"):
        status = case.get("status", "")
        if status == "run":
            passed += 1
        elif status in ("notrun", "disabled") or case.find("skipped") is not None:
            skipped += 1
        else:
            failed += 1
            failures.append(case.get("name", "?"))
    return passed, failed, skipped, failures


def fuzz_counts(path):
    """(build seconds, [(target, runs, state)]) of fuzz.sh's summary."""
    build, targets = None, []
    try:
        with open(path) as f:
            for line in f:
                words = line.split()
                if len(words) == 2 and words[0] == "build":
                    build = int(words[1])
                elif len(words) == 3:
                    targets.append((words[0], words[1], words[2]))
    except OSError:
        pass
    return build, targets


def seconds(text):
    return f"{int(text):>5} s" if text.isdigit() else f"{'-':>5}  "


def main(passes_file, elapsed=None):
    total_passed = total_failed = 0
    bad = []
    lines = []
    with open(passes_file) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    for name, state, build, tests, result in rows:
        head = f"{name:<11} build {seconds(build)}  tests {seconds(tests)}  "
        if state == "skipped":
            lines.append(head + "skipped (" + result + ")")
            continue
        if name == "fuzz":
            fuzz_build, targets = fuzz_counts(result)
            if fuzz_build is None and state == "ok":
                lines.append(head + "skipped (no clang)")
                continue
            if fuzz_build is not None:
                head = f"{name:<11} build {seconds(str(fuzz_build))}  tests {seconds(tests)}  "
            ran = [t for t in targets if t[2] != "skipped"]
            found = [t for t in ran if t[2] == "1"]
            runs = sum(int(t[1]) for t in ran if t[1].isdigit())
            passed, failed = len(ran) - len(found), len(found)
            text = (f"{len(ran)} targets, {runs} runs, {len(found)} finding{'' if len(found) == 1 else 's'}"
                    + (f", {len(targets) - len(ran)} skipped" if len(targets) != len(ran) else ""))
            if found:
                text += ": " + ", ".join(t[0] for t in found)
        else:
            counts = ctest_counts(result) if state != "build failed" else None
            if counts is None:
                passed = failed = 0
                text = state if state != "ok" else "no test report"
            else:
                passed, failed, skipped, failures = counts
                text = f"{passed} passed, {failed} failed, {skipped} skipped"
                if state != "ok" and not failed:
                    text += f" ({state})"
                if failures:
                    more = f" and {len(failures) - 10} more" if len(failures) > 10 else ""
                    text += ": " + ", ".join(failures[:10]) + more
        if state != "ok" or failed:
            bad.append(name)
        total_passed += passed
        total_failed += failed
        lines.append(head + text)
    print("== test summary ==")
    for line in lines:
        print(line)
    if elapsed is not None:
        print(f"whole command {elapsed} s")
    if bad:
        print("failed passes: " + ", ".join(bad))
    print(f"{total_passed} passed, {total_failed} failed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None))
