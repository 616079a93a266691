#!/usr/bin/env python3
"""The Linux and the Windows builds write the same bytes.

    same_bytes_test.py LINUX_HOST WINDOWS_HOST

LINUX_HOST is the Linux build's bin/cvdbrx, WINDOWS_HOST a command that runs
the Windows build's cvdbrx.exe under wine. One sample installation is
written by one build, copied, and tuned up by each build from the same
copy; every file the two runs leave must be the same bytes, time stamps
aside. Each build writes the installation once, and the two sample
installations must be the same too. Encrypted tables and indexes written
by either build open in the other with the installation's key, and a wrong
key is the same error in both.

The time stamps, the only bytes masked:
  - a table's header bytes 1 to 3, the date of its last update (UTC);
  - the tune-up log's (Common/CLTUNEUP.TXT) time-stamp line that starts each
    entry, "Friday, Dec 25, 2026 @ 02:31 PM" (local time, to the minute);
  - the run history (Common/cvdbrx-history.jsonl), whose records hold times
    and paths: compared by each run's entry point, exit code, result and
    number of tables.
The log's detail line a Linux run without a display gives ("    --Main
program not looked for: no display: ...") is dropped: Windows always looks.
Paths are written with each system's separator ('\\' on Windows, as the
suite's own programs write them there): in the main settings file and the
tune-up log, the only files that hold paths, '\\' is read as '/'.
An encrypted index is a new file with a fresh random salt each time it is
written, so two runs never give its bytes twice: encrypted installations
are compared by what their tables and tags hold, read by the other build.
The Linux build's encrypted installation is written by its test copy of the
program (bin/cvdbrx-crash beside LINUX_HOST) with few key derivation
rounds, which each file records: the shipped rounds cost seconds a run
under wine, where every file's keys are derived again at each open. The
shipped rounds are still read across: each build's tune-up writes its new
files with them, and the other build reads those.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

LOG_STAMP = re.compile(rb"^[A-Z][a-z]+day, [A-Z][a-z]{2} \d{2}, \d{4} @ \d{2}:\d{2} [AP]M(\r?)$", re.M)
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def host(program, *args, key=None, check=True, env_extra=None):
    env = dict(os.environ)
    env.pop("CVDBRX_ENCRYPTION_KEY", None)
    env.update(env_extra or {})
    if key is not None:
        env["CVDBRX_ENCRYPTION_KEY"] = key
    r = subprocess.run([program, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and r.returncode != 0:
        raise SystemExit("%s %s: exit %d\n%s" % (program, " ".join(args), r.returncode, r.stderr.decode(errors="replace")))
    return r


# The archive of removed records names its files after the run's time and
# holds it in each record: those are masked, the rest is compared.
ARCHIVE_STAMP = re.compile(r"\.\d{8}-\d{6}(-\d+)?(\.pending)?\.dbf$", re.I)
ARCHIVE_TIME = re.compile(rb"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z")


def archive_name(relative):
    if "cvlog-archive" not in relative.lower():
        return relative
    return ARCHIVE_STAMP.sub(lambda m: ".<run>" + (m.group(2) or "") + ".dbf", relative)


def masked(relative, data):
    if "cvlog-archive" in relative.lower():
        data = ARCHIVE_TIME.sub(b"<run time stamp...>", data)
    if relative.lower().endswith(".dbf") and len(data) >= 4:
        return data[:1] + b"\0\0\0" + data[4:]
    if os.path.basename(relative).upper() == "CLTUNEUP.TXT":
        data = re.sub(rb"    --Main program not looked for: [^\r\n]*\r\n", b"", data)
        return LOG_STAMP.sub(rb"<time stamp>\1", data).replace(b"\\", b"/")
    if os.path.basename(relative) == "cvdbrx-history.jsonl":
        # Each run's record holds its times and the installation's paths:
        # compared by what each run did.
        runs = [json.loads(line) for line in data.splitlines()]
        return json.dumps([(r.get("entryPoint"), r.get("exitCode"), r.get("result"), len(r.get("tables", [])))
                           for r in runs]).encode()
    if os.path.basename(relative).upper() == "CORVANTIS.INI":
        return data.replace(b"\\", b"/")
    return data


def tree(root):
    files = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            relative = os.path.relpath(path, root)
            with open(path, "rb") as f:
                files[archive_name(relative)] = masked(relative, f.read())
    return files


def compare(what, a_root, b_root, skip=lambda relative: False):
    a, b = tree(a_root), tree(b_root)
    if sorted(a) != sorted(b):
        fail("%s: the files differ: only in the first %s, only in the second %s"
             % (what, sorted(set(a) - set(b)), sorted(set(b) - set(a))))
    compared = 0
    for relative in sorted(set(a) & set(b)):
        if skip(relative):
            continue
        compared += 1
        if a[relative] != b[relative]:
            at = next((i for i, (x, y) in enumerate(zip(a[relative], b[relative])) if x != y),
                      min(len(a[relative]), len(b[relative])))
            fail("%s: %s differs from byte %d (%d and %d bytes)"
                 % (what, relative, at, len(a[relative]), len(b[relative])))
    if compared < 20:
        fail("%s: only %d files compared" % (what, compared))


def tune(tuner, pristine, install, result):
    """Tunes up a copy of `pristine` at `install` (the path its settings name) and moves it to `result`."""
    shutil.copytree(pristine, install, symlinks=True)
    host(tuner, "--progress", "none", "--install-dir", install, "run")
    os.rename(install, result)


def table_json(program, install, key, *args):
    """A table command's JSON; the table's path as the Linux build shows it (the Windows build uses '\\')."""
    j = json.loads(host(program, "--install-dir", install, "table", *args, key=key).stdout)
    for name in ("table", "index"):
        if isinstance(j.get(name), str):
            j[name] = j[name].replace("\\", "/")
    return j


def table_contents(program, install, table, key):
    """What a table and its index hold, as `program` reads them."""
    info = table_json(program, install, key, "info", "--json", table)
    listing = table_json(program, install, key, "list", "--json", table)
    walks = {}
    for tag in info["tags"]:
        walks[tag["tag"]] = table_json(program, install, key, "walk", table, "--tag", tag["tag"], "--json")
    return info, listing, walks


def main():
    linux, windows = sys.argv[1], sys.argv[2]
    builds = {"Linux": linux, "Windows": windows}
    work = tempfile.mkdtemp(prefix="cvdbrx-same-bytes-")
    try:
        install = os.path.join(work, "office")
        pristine = {}
        # One installation written by each build; the same seed, the same bytes.
        for name, program in builds.items():
            host(program, "sample-install", install, "--records", "6", "--seed", "3")
            pristine[name] = os.path.join(work, "written-by-" + name)
            os.rename(install, pristine[name])
        compare("sample installations written by Linux and by Windows", pristine["Linux"], pristine["Windows"])

        # Each written installation tuned up by both builds.
        for writer in builds:
            results = {}
            for tuner, program in builds.items():
                results[tuner] = os.path.join(work, "written-by-%s-tuned-by-%s" % (writer, tuner))
                tune(program, pristine[writer], install, results[tuner])
            compare("written by %s, tuned up by Linux and by Windows" % writer, results["Linux"], results["Windows"])

        # Encrypted: written by one build, tuned up by the other, read back by both.
        table = os.path.join(install, "Clientra", "EFMAIN.DBF")
        for writer, other in (("Linux", "Windows"), ("Windows", "Linux")):
            shutil.rmtree(install, ignore_errors=True)
            if writer == "Linux":
                host(os.path.join(os.path.dirname(linux), "cvdbrx-crash"), "sample-install", install,
                     "--records", "6", "--encrypt", env_extra={"CVDBRX_CRASH_KEY_ROUNDS": "10"})
            else:
                host(builds[writer], "sample-install", install, "--records", "6", "--encrypt")
            encrypted = os.path.join(work, "encrypted-by-" + writer)
            shutil.copytree(install, encrypted, symlinks=True)
            contents = {name: table_contents(program, install, table, None) for name, program in builds.items()}
            if contents["Linux"] != contents["Windows"]:
                fail("encrypted by %s: %s reads differently in the two builds" % (writer, table))
            if not contents["Linux"][0]["encrypted"] or not contents["Linux"][0]["indexEncrypted"]:
                fail("encrypted by %s: the table or its index is not encrypted" % writer)

            wrong = {name: host(program, "table", "info", table, key="ABCDEFGHIJKLMNOP", check=False)
                     for name, program in builds.items()}
            # The engine's message names the file as each system writes paths.
            said = {name: r.stderr.replace(b"\\", b"/") for name, r in wrong.items()}
            if (wrong["Linux"].returncode, said["Linux"]) != (wrong["Windows"].returncode, said["Windows"]):
                fail("encrypted by %s: a wrong key gives exit %d %r on Linux, exit %d %r on Windows"
                     % (writer, wrong["Linux"].returncode, wrong["Linux"].stderr,
                        wrong["Windows"].returncode, wrong["Windows"].stderr))
            if wrong["Linux"].returncode == 0 or b"does not open" not in wrong["Linux"].stderr:
                fail("encrypted by %s: a wrong key is not refused clearly: %r" % (writer, wrong["Linux"].stderr))

            shutil.rmtree(install)
            tune(builds[other], encrypted, install, install + ".tuned")
            os.rename(install + ".tuned", install)
            tuned = {name: table_contents(program, install, table, None) for name, program in builds.items()}
            if tuned["Linux"] != tuned["Windows"]:
                fail("encrypted by %s, tuned up by %s: %s reads differently in the two builds" % (writer, other, table))
            if tuned["Linux"] == contents["Linux"]:
                fail("encrypted by %s, tuned up by %s: the tune-up changed nothing in %s" % (writer, other, table))
            shutil.rmtree(install)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit(1)
    print("the same bytes from both builds")


if __name__ == "__main__":
    main()
