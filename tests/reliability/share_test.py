#!/usr/bin/env python3
"""The tune-up maintains an installation on a network share as it does locally.

    share_test.py [--wine WINE PREFIX] HOST...

HOST... is the command that runs the host program (bin/cvdbrx, or the
Windows build's cvdbrx.exe under wine, whose wine and prefix --wine names). The test serves a folder of its own
temporary directory with Samba's smbd on loopback (its configuration, state
and logs in that directory too) and mounts the share with smbnetfs, the FUSE
client; both are started here and stopped at the end, whatever happens.
Then another workstation's open of a table must make the share refuse a
pack, which leaves everything as it was.

One sample installation is written on the mounted share and, with the same
seed, in a local directory, and each is tuned up by HOST. The two must leave
the same files with the same bytes (time stamps and the installation's own
path aside), the runs the same outcome, neither waiting for any file nor
leaving a temporary; the share must then hold what its mounted view showed.

smbnetfs has no port option (libsmbclient would take `smb ports` from
~/.smb/smb.conf, but a port picked free beforehand can be taken before smbd
binds it), so each test runs both servers in a network namespace of its
own, whose loopback no other test sees: the standard port, no name shared
with anyone. The share is mounted twice: this workstation's client, and
another workstation's, whose opens the server sees as another machine's.

Skipped (exit 77, with the reason) where the test cannot run them: not
root, no /dev/fuse, no network namespace, or smbd or smbnetfs missing
(scripts/deps.sh installs samba and smbnetfs); and under a wine whose own
`move` cannot rename a file on the share (wine 8.0: its server renames
through a descriptor it holds open, which the share refuses).
"""
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
STAMP = r"^[A-Z][a-z]+day, [A-Z][a-z]{2} \d{2}, \d{4} @ \d{2}:\d{2} [AP]M"
LOG_STAMP = re.compile(STAMP.encode() + rb"(\r?)$", re.M)
RUN_STAMP = re.compile(STAMP + "$")
SHARE = "data"


def skip(reason):
    print("skipped: " + reason)
    sys.exit(SKIP)


def prerequisites():
    if os.geteuid() != 0:
        skip("needs root: smbd serves the share as root, and the test makes a network namespace")
    if not os.path.exists("/dev/fuse"):
        skip("no /dev/fuse: smbnetfs cannot mount the share")
    missing = [p for p in ("smbd", "smbnetfs", "unshare", "nsenter", "umount") if shutil.which(p) is None]
    if missing:
        skip("missing " + ", ".join(missing) + " (Debian packages samba, smbnetfs, util-linux, mount;"
             " scripts/deps.sh installs them)")
    probe = subprocess.run(["unshare", "--net", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        skip("no network namespace can be made here: " + probe.stderr.decode(errors="replace").strip())


def ends_with_the_test():
    """In a child before it runs its program: SIGTERM when the test's process ends, however it ends."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def start(args, **kwargs):
    return subprocess.Popen(args, start_new_session=True, preexec_fn=ends_with_the_test, **kwargs)


class Servers:
    """smbd and smbnetfs in a network namespace of their own, on `root`/."""

    def __init__(self, root):
        self.root = root
        self.share = os.path.join(root, "served")
        self.mount = os.path.join(root, "mnt")
        self.other = os.path.join(root, "other")
        self.state = os.path.join(root, "samba")
        self.procs = []
        self.holder = None

    def start(self):
        for d in (self.share, self.mount, self.other, self.state):
            os.makedirs(d)
        for d in ("private", "lock", "state", "cache", "pid", "ncalrpc", "home/.smb"):
            os.makedirs(os.path.join(self.state, d))
        conf = os.path.join(self.state, "smb.conf")
        with open(conf, "w") as f:
            f.write(SMB_CONF.format(state=self.state, share=self.share, name=SHARE))
        # The client's settings: libsmbclient reads ~/.smb/smb.conf.
        with open(os.path.join(self.state, "home/.smb/smb.conf"), "w") as f:
            f.write(CLIENT_CONF)
        netfs_conf = os.path.join(self.state, "home/.smb/smbnetfs.conf")
        with open(netfs_conf, "w") as f:
            f.write(SMBNETFS_CONF)
        # A process that only keeps the namespace; both servers join it.
        self.holder = start(["unshare", "--net", "sleep", "600"])
        self.procs.append(self.holder)
        netns = "/proc/%d/ns/net" % self.holder.pid
        deadline = time.monotonic() + 10
        while os.readlink(netns) == os.readlink("/proc/self/ns/net"):
            if time.monotonic() > deadline:
                raise RuntimeError("the network namespace was not made")
            time.sleep(0.01)
        enter = ["nsenter", "--net=" + netns, "--"]
        subprocess.run(enter + [sys.executable, "-c", LOOPBACK_UP], check=True)
        with open(os.path.join(self.state, "smbd.out"), "wb") as out:
            self.procs.append(start(
                enter + ["smbd", "--foreground", "--no-process-group", "--debug-stdout", "--configfile=" + conf],
                stdout=out, stderr=subprocess.STDOUT))
        subprocess.run(enter + [sys.executable, "-c", WAIT_FOR_PORT], check=True)
        # Two mounts, two clients: this workstation's, and another's whose opens
        # the server sees as another machine's (this one's kernel does not).
        env = dict(os.environ, HOME=os.path.join(self.state, "home"))
        self.paths = []
        for mount in (self.mount, self.other):
            log = os.path.join(self.state, "smbnetfs-%s.out" % os.path.basename(mount))
            with open(log, "wb") as out:
                self.procs.append(start(enter + ["smbnetfs", mount, "-f", "-o", "config=" + netfs_conf],
                                        env=env, stdout=out, stderr=subprocess.STDOUT))
            self.paths.append(os.path.join(mount, "127.0.0.1", SHARE))
        deadline = time.monotonic() + 20
        for path in self.paths:
            while not os.path.isdir(path):
                if time.monotonic() > deadline:
                    raise RuntimeError("the share did not come up at %s" % path)
                time.sleep(0.05)
        self.path, self.other_path = self.paths

    def logs(self):
        out = []
        for name in ("smbd.out", "smbnetfs-mnt.out", "smbnetfs-other.out"):
            try:
                with open(os.path.join(self.state, name), "rb") as f:
                    out.append("--- %s\n%s" % (name, f.read()[-4000:].decode(errors="replace")))
            except OSError:
                pass
        return "\n".join(out)

    def stop(self):
        # As root FUSE mounts and unmounts without fusermount.
        for mount in (self.mount, self.other):
            if os.path.ismount(mount):
                subprocess.run(["umount", "-l", mount], stderr=subprocess.DEVNULL)
        # Each was started in a session of its own: its group is its own
        # children (smbd's per connection, smbnetfs's per server).
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.procs):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()


# Guests write as the test's user (root); the namespace has only loopback.
SMB_CONF = """[global]
  server role = standalone server
  workgroup = CVDBRXTEST
  netbios name = CVDBRXTEST
  disable netbios = yes
  smb ports = 445
  interfaces = 127.0.0.1
  bind interfaces only = yes
  private dir = {state}/private
  lock directory = {state}/lock
  state directory = {state}/state
  cache directory = {state}/cache
  pid directory = {state}/pid
  ncalrpc dir = {state}/ncalrpc
  log file = {state}/log.%m
  log level = 1
  passdb backend = tdbsam:{state}/private/passdb.tdb
  map to guest = Bad User
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  usershare path =
  server min protocol = SMB2

[{name}]
  path = {share}
  read only = no
  guest ok = yes
  guest only = yes
  force user = root
"""

CLIENT_CONF = """[global]
  client min protocol = SMB2
"""

SMBNETFS_CONF = """smb_query_browsers false
show_hidden_hosts true
"""

LOOPBACK_UP = r"""
import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
req = struct.pack("16sH", b"lo", 0)
flags = struct.unpack("16sH", fcntl.ioctl(s, 0x8913, req))[1]  # SIOCGIFFLAGS
fcntl.ioctl(s, 0x8914, struct.pack("16sH", b"lo", flags | 1))  # SIOCSIFFLAGS, IFF_UP
"""

WAIT_FOR_PORT = r"""
import socket, sys, time
deadline = time.monotonic() + 20
while True:
    try:
        socket.create_connection(("127.0.0.1", 445), timeout=1).close()
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("smbd did not listen on 127.0.0.1:445")
        time.sleep(0.02)
"""


def host(command, *args, check=True):
    env = dict(os.environ)
    env.pop("CVDBRX_ENCRYPTION_KEY", None)
    # A run that waits for files the share will not let go of (a minute a
    # table) fails here, not at ctest's timeout, so the servers still go.
    r = subprocess.run([*command, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if check and r.returncode != 0:
        raise SystemExit("%s %s: exit %d\n%s" % (" ".join(command), " ".join(args), r.returncode,
                                                 r.stderr.decode(errors="replace")))
    return r


def timeless(value):
    """A run-history record without its time, durations and log stamps."""
    if isinstance(value, dict):
        return {k: timeless(v) for k, v in value.items() if k not in ("time", "seconds")}
    if isinstance(value, list):
        return [timeless(v) for v in value]
    if isinstance(value, str):
        return RUN_STAMP.sub("<time stamp>", value)
    return value


ARCHIVE_RUN = re.compile(r"\.\d{8}-\d{6}\.dbf$", re.I)


def masked(relative, data, install):
    """A file's bytes, the time stamps and the installation's own path masked."""
    if "CVLOG-Archive" in relative:
        # An archive of removed records holds the run's time in each record:
        # compared by its records and its size.
        count = int.from_bytes(data[4:8], "little") if len(data) >= 8 else -1
        return b"archive table: %d records, %d bytes" % (count, len(data))
    if relative.lower().endswith(".dbf") and len(data) >= 4:
        data = data[:1] + b"\0\0\0" + data[4:]
    if os.path.basename(relative).upper() == "CLTUNEUP.TXT":
        data = LOG_STAMP.sub(rb"<time stamp>\1", data)
    if os.path.basename(relative).lower() == "cvdbrx-history.jsonl":
        data = b"".join(json.dumps(timeless(json.loads(line)), sort_keys=True).encode() + b"\n"
                        for line in data.splitlines() if line.strip())
    for form in (install, install.replace("/", "\\")):
        data = data.replace(form.encode(), b"<installation>")
    return data


def tree(root, install=None):
    """Every file under `root`, masked as the installation at `install` (root itself by default)."""
    files = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            relative = os.path.relpath(path, root)
            with open(path, "rb") as f:
                data = masked(relative, f.read(), install or root)
            # An archive's name holds its run's time.
            files[ARCHIVE_RUN.sub(".<run>.dbf", relative)] = data
    return files


def outcome(run, install):
    """What a run's JSON says, less its time and the installation's path."""
    text = run.stdout.decode(errors="replace")
    for form in (install, install.replace("/", "\\")):
        text = text.replace(form, "<installation>")
    doc = json.loads(text)
    doc.pop("seconds", None)
    doc["logEntry"] = [RUN_STAMP.sub("<time stamp>", line) if i == 0 else line
                       for i, line in enumerate(doc.get("logEntry", []))]
    return doc


# What a failed attempt left on a share before removals let go of their own
# descriptors: an index build's empty temporary, a pack's two files.
LEFTOVERS = {"EFMAIN.CDX.tmp0BADF00D.tmp": b"", "EFMAIN.DBF.pack0BADF00D.tmp": b"\x03" * 64,
             "EFMAIN.CDX.pack0BADF00D.tmp": b"\0" * 512}


def plant_leftovers(install):
    for name, data in LEFTOVERS.items():
        with open(os.path.join(install, "Clientra", name), "wb") as f:
            f.write(data)


def held_table_refuses_the_pack(command, install, elsewhere):
    """Another workstation's open of a table (no lock), at `elsewhere`, the same installation
    through another client, makes the share refuse the pack's commit: the pack fails and leaves
    the table, its index and no leftover; once it is closed the pack goes through."""
    failures = []
    clients = os.path.join(install, "Clientra")
    table = os.path.join(clients, "EFMAIN.DBF")
    before = tree(clients, install)
    with open(os.path.join(elsewhere, "Clientra", "EFMAIN.DBF"), "rb"):
        refused = host(command, "--install-dir", install, "table", "pack", table, check=False)
    if refused.returncode == 0:
        failures.append("table pack succeeded while another program had the table open on the share")
    after = tree(clients, install)
    changed = sorted(n for n in set(before) | set(after) if before.get(n) != after.get(n))
    if changed:
        failures.append("a refused pack changed the table folder: %s" % changed)
    packed = host(command, "--install-dir", install, "table", "pack", table, check=False)
    if packed.returncode != 0:
        failures.append("table pack on the share: exit %d\n%s" % (packed.returncode,
                                                                 packed.stderr.decode(errors="replace")))
    left = [n for n in os.listdir(clients) if n.lower().endswith(".tmp")]
    if left:
        failures.append("leftovers on the share: %s" % left)
    return failures


def wine_renames(wine, prefix, directory):
    """Whether wine's own `move` renames a file in `directory`: wine 8.0 cannot on this share."""
    source, target = os.path.join(directory, "wine-probe-a"), os.path.join(directory, "wine-probe-b")
    with open(source, "wb") as f:
        f.write(b"probe")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY="")
    subprocess.run([wine, "cmd", "/c", "move", "Z:" + source.replace("/", "\\"), "Z:" + target.replace("/", "\\")],
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    moved = os.path.exists(target) and not os.path.exists(source)
    for p in (source, target):
        if os.path.exists(p):
            os.unlink(p)
    return moved


def main():
    args = sys.argv[1:]
    wine = None
    if args[:1] == ["--wine"]:
        wine, args = args[1:3], args[3:]
    command = args
    if not command:
        sys.exit(__doc__)
    prerequisites()
    work = tempfile.mkdtemp(prefix="cvdbrx-share-")
    servers = Servers(work)
    failures = []
    try:
        servers.start()
        # (The servers are stopped on the way out.)
        if wine and not wine_renames(*wine, servers.path) and wine_renames(*wine, work):
            skip("wine cannot rename a file on this share (its own `move` fails): its server holds the file open"
                 " while it renames it, which the share refuses, so no Windows program can replace a file there")
        runs = {}
        trees = {}
        share_install = servers.path + "/office"
        for where, install in (("local", os.path.join(work, "local")), ("share", share_install)):
            host(command, "sample-install", install, "--records", "6", "--seed", "3")
            plant_leftovers(install)
            started = time.monotonic()
            runs[where] = host(command, "--progress", "none", "--install-dir", install, "run", "--json",
                               check=False)
            print("%s: run in %.1f s, exit %d" % (where, time.monotonic() - started, runs[where].returncode))
            trees[where] = tree(install)
        local, share = trees["local"], trees["share"]
        if sorted(local) != sorted(share):
            failures.append("the files differ: only local %s, only on the share %s"
                            % (sorted(set(local) - set(share)), sorted(set(share) - set(local))))
        for relative in sorted(set(local) & set(share)):
            if local[relative] != share[relative]:
                failures.append("%s differs (%d bytes locally, %d on the share)"
                                % (relative, len(local[relative]), len(share[relative])))
        for where, files in trees.items():
            left = [r for r in files if r.startswith("Clientra" + os.sep) and r.lower().endswith(".tmp")]
            if left:
                failures.append("temporaries left %s: %s" % ("locally" if where == "local" else "on the share", left))
        if len(local) < 20:
            failures.append("only %d files compared" % len(local))
        if runs["local"].returncode != runs["share"].returncode:
            failures.append("exit %d locally, %d on the share:\n%s" % (
                runs["local"].returncode, runs["share"].returncode, runs["share"].stderr.decode(errors="replace")))
        said = {w: outcome(runs[w], servers.path + "/office" if w == "share" else os.path.join(work, "local"))
                for w in runs}
        if said["share"].get("waits"):
            failures.append("the run on the share waited: %s" % said["share"]["waits"])
        if said["local"] != said["share"]:
            failures.append("the runs report differently:\nlocal %s\nshare %s"
                            % (json.dumps(said["local"], sort_keys=True), json.dumps(said["share"], sort_keys=True)))
        # What the mounted view showed is what the server's folder holds.
        if tree(os.path.join(servers.share, "office"), servers.path + "/office") != share:
            failures.append("the server's folder holds other bytes than the mounted share showed")
        failures += held_table_refuses_the_pack(command, share_install, servers.other_path + "/office")
    except Exception as e:  # the servers go whatever failed
        failures.append("%s: %s\n%s" % (type(e).__name__, e, servers.logs()))
    finally:
        servers.stop()
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f, file=sys.stderr)
    if failures:
        sys.exit(1)
    print("the share's installation tuned up byte for byte as the local one")


if __name__ == "__main__":
    main()
