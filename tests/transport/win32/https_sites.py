#!/usr/bin/env python3
"""HTTPS sites on 127.0.0.1 for the Windows transport's tests under wine.

Makes a certificate chain with the openssl command (a root, an intermediate
and server certificates), serves each site below on a port of its own,
records what every connection sent, and runs the given command with the
sites' ports and the directory of their files in its environment. A wine
program cannot start this server itself, so the server starts it.

Files in the directory (the command sees it as CVDBRX_TEST_HTTPS_DIR, a
Windows path): root.pem and otherroot.pem, the two roots; SITE.N.req, the
bytes connection N of SITE sent (head and body), written before the answer;
SITE.N.refused, connection N ended in its TLS handshake. The command steers
a site with SITE.response (the whole HTTP answer; else a QuickBase success)
and SITE.delay (milliseconds to wait before answering).

Usage: https_sites.py [--dir DIR] -- COMMAND [ARG...]; exits with the
command's status. Without --dir the files go to a temporary directory of
the run's own, removed at its end.
"""
import argparse
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import warnings

OK_BODY = (b'<?xml version="1.0" ?>\n<qdbapi>\n<action>API_AddRecord</action>\n<errcode>0</errcode>\n'
           b'<errtext>No error</errtext>\n<rid>1</rid>\n</qdbapi>\n')
IO_TIMEOUT = 5.0


def openssl(*args, cwd):
    subprocess.run(['openssl', *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def issue(cwd, name, subject, issuer, extensions, serial=None):
    """name.key and name.pem, signed by issuer (a name) or self-signed."""
    with open(os.path.join(cwd, name + '.ext'), 'w') as f:
        f.write(extensions + '\n')
    openssl('req', '-new', '-newkey', 'rsa:2048', '-nodes', '-keyout', name + '.key', '-out', name + '.csr',
            '-subj', subject, cwd=cwd)
    sign = ['-CA', issuer + '.pem', '-CAkey', issuer + '.key'] if issuer else ['-signkey', name + '.key']
    if serial is None:
        serial = str(int.from_bytes(os.urandom(8), 'big'))
    openssl('x509', '-req', '-in', name + '.csr', *sign, '-days', '2', '-set_serial', serial,
            '-extfile', name + '.ext', '-out', name + '.pem', cwd=cwd)


def make_pki(cwd):
    ca = 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign'
    server = ('basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n'
              'extendedKeyUsage=serverAuth\nsubjectAltName=')
    issue(cwd, 'root', '/CN=CVDBRX Test Root', None, ca)
    issue(cwd, 'intermediate', '/CN=CVDBRX Test Intermediate', 'root', ca)
    issue(cwd, 'server', '/CN=localhost', 'intermediate', server + 'DNS:localhost')
    issue(cwd, 'othername', '/CN=realm.example.com', 'intermediate', server + 'DNS:realm.example.com')
    issue(cwd, 'otherroot', '/CN=CVDBRX Other Root', None, ca)
    issue(cwd, 'stranger', '/CN=localhost', 'otherroot', server + 'DNS:localhost')
    # A root that copies the real root's name and serial number, with a key
    # of its own.
    serial = subprocess.run(['openssl', 'x509', '-in', 'root.pem', '-noout', '-serial'], cwd=cwd, check=True,
                            capture_output=True, text=True).stdout.strip().split('=')[1]
    issue(cwd, 'fakeroot', '/CN=CVDBRX Test Root', None, ca, serial='0x' + serial)
    issue(cwd, 'impostor', '/CN=localhost', 'fakeroot', server + 'DNS:localhost')

    def chain(out, *names):
        with open(os.path.join(cwd, out), 'wb') as f:
            for n in names:
                with open(os.path.join(cwd, n + '.pem'), 'rb') as p:
                    f.write(p.read())
    chain('good-chain.pem', 'server', 'intermediate')
    chain('wrongname-chain.pem', 'othername', 'intermediate')
    chain('wrongroot-chain.pem', 'stranger')
    chain('impostor-chain.pem', 'impostor', 'fakeroot')


class Site:
    def __init__(self, name, directory, chain, key, tls11_only=False):
        self.name = name
        self.dir = directory
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if tls11_only:
            # Deliberately old: the client must refuse it.
            warnings.simplefilter('ignore', DeprecationWarning)
            self.ctx.set_ciphers('DEFAULT:@SECLEVEL=0')
            self.ctx.minimum_version = ssl.TLSVersion.TLSv1_1
            self.ctx.maximum_version = ssl.TLSVersion.TLSv1_1
        self.ctx.load_cert_chain(os.path.join(directory, chain), os.path.join(directory, key))
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.count = 0
        threading.Thread(target=self.accept, daemon=True).start()

    def path(self, suffix):
        return os.path.join(self.dir, self.name + '.' + suffix)

    def note(self, suffix, data):
        tmp = self.path(suffix + '.tmp')
        with open(tmp, 'wb') as f:
            f.write(data)
        os.replace(tmp, self.path(suffix))

    def accept(self):
        while True:
            conn, _ = self.sock.accept()
            self.count += 1
            threading.Thread(target=self.serve, args=(conn, self.count), daemon=True).start()

    def serve(self, conn, n):
        conn.settimeout(IO_TIMEOUT)
        try:
            tls = self.ctx.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError):
            self.note('%d.refused' % n, b'')
            conn.close()
            return
        data = b''
        complete = False
        try:
            while True:
                head_end = data.find(b'\r\n\r\n')
                if head_end >= 0:
                    length = 0
                    for line in data[:head_end].split(b'\r\n')[1:]:
                        key, _, value = line.partition(b':')
                        if key.strip().lower() == b'content-length':
                            length = int(value.strip())
                    if len(data) >= head_end + 4 + length:
                        complete = True
                        break
                chunk = tls.recv(65536)
                if not chunk:
                    break
                data += chunk
        except (ssl.SSLError, OSError):
            pass
        self.note('%d.req' % n, data)
        if complete:
            try:
                delay = int(open(self.path('delay')).read()) if os.path.exists(self.path('delay')) else 0
                time.sleep(delay / 1000.0)
                if os.path.exists(self.path('response')):
                    reply = open(self.path('response'), 'rb').read()
                else:
                    reply = (b'HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n'
                             b'Connection: close\r\n\r\n' % len(OK_BODY)) + OK_BODY
                tls.sendall(reply)
                tls.unwrap()
            except (ssl.SSLError, OSError):
                pass
        tls.close()


def closed_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def windows_path(path):
    # Wine's drive Z: is the Unix root.
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def start(directory):
    """Makes the certificates and starts the sites; the environment the
    command gets."""
    os.makedirs(directory, exist_ok=True)
    for f in os.listdir(directory):
        os.remove(os.path.join(directory, f))
    make_pki(directory)
    sites = [Site('good', directory, 'good-chain.pem', 'server.key'),
             Site('wrongname', directory, 'wrongname-chain.pem', 'othername.key'),
             Site('wrongroot', directory, 'wrongroot-chain.pem', 'stranger.key'),
             Site('impostor', directory, 'impostor-chain.pem', 'impostor.key'),
             Site('tls11', directory, 'good-chain.pem', 'server.key', tls11_only=True)]
    env = dict(os.environ)
    env['CVDBRX_TEST_HTTPS_DIR'] = windows_path(directory) + '\\'
    for s in sites:
        env['CVDBRX_TEST_HTTPS_' + s.name.upper()] = str(s.port)
    env['CVDBRX_TEST_HTTPS_CLOSED'] = str(closed_port())
    return env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--dir', help='where the files go, kept; else a temporary directory of the run\'s own')
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ['--'] else args.command
    if args.dir:
        return subprocess.run(command, env=start(args.dir)).returncode
    with tempfile.TemporaryDirectory(prefix='cvdbrx-test-') as directory:
        return subprocess.run(command, env=start(directory)).returncode


if __name__ == '__main__':
    sys.exit(main())
