#!/usr/bin/env python3
"""The usage report end to end on Windows, under wine: the host program
(cvdbrx.exe) makes a sample installation, whose client tables repeat keys
in unique tags, and runs the direct reindex on it with [QuickBase] naming a
local HTTPS site and CaFile naming the root of the site's chain. The site
must receive exactly the request the report makes; a site whose certificate
does not verify, or no site at all, must leave the run ending cleanly, and
the unverified site must never see the body.

Usage: reindex_report_e2e.py [--dir DIR] WINE... CVDBRX_EXE; without --dir
the sites and installations go to a temporary directory of the run's own,
removed at its end.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import https_sites  # noqa: E402

TOKEN = 'b2k9xq7mzp4rt8wn3cvh6jd5fya'
TABLE_ID = 'bqx7a2mzk'
SAMPLE_ACCOUNT = 'CV100482'  # the sample installation's fake account

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print('FAILED: ' + what, file=sys.stderr)


def reindex(program, env, root, install, realm):
    subprocess.run(program + ['sample-install', https_sites.windows_path(install)], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(install, 'cvdbrx.conf'), 'a') as f:
        f.write('[QuickBase]\nRealmHost=%s\nAppToken=%s\nUsageReportTableId=%s\nCaFile=%s\n'
                % (realm, TOKEN, TABLE_ID, https_sites.windows_path(os.path.join(root, 'root.pem'))))
    run = subprocess.run(program + ['--install-dir', https_sites.windows_path(install), '--progress', 'none',
                                    'reindex'], env=env, capture_output=True, text=True)
    check(run.returncode == 0, '%s: exit code %d: %s' % (realm, run.returncode, run.stderr))
    m = re.search(r'(\d+) duplicate records deleted; (\d+) deleted records packed away', run.stdout)
    check(m is not None and int(m.group(1)) > 0, '%s: no duplicates deleted: %s' % (realm, run.stdout))
    return run.stdout, (int(m.group(1)), int(m.group(2))) if m else (0, 0)


def seen(root, site):
    """The heads and bodies the site received, connection by connection."""
    out = []
    n = 1
    while True:
        base = os.path.join(root, '%s.%d' % (site, n))
        if os.path.exists(base + '.req'):
            raw = open(base + '.req', 'rb').read()
            head, _, body = raw.partition(b'\r\n\r\n')
            out.append((head.decode('latin-1'), body))
        elif os.path.exists(base + '.refused'):
            out.append(('', b''))
        else:
            return out
        n += 1


def check_reports(program, directory):
    root = os.path.join(directory, 'sites')
    env = https_sites.start(root)
    for d in ('good', 'unverified', 'absent'):
        subprocess.run(['rm', '-rf', os.path.join(directory, d)], check=True)

    # The exact request, as the report builds it.
    out, (duplicates, packed) = reindex(program, env, root, os.path.join(directory, 'good'),
                           'localhost:' + env['CVDBRX_TEST_HTTPS_GOOD'])
    requests = seen(root, 'good')
    check(len(requests) == 1, 'good: %d requests' % len(requests))
    if requests:
        head, body = requests[0]
        lines = head.split('\r\n')
        check(lines[0] == 'POST /db/%s HTTP/1.1' % TABLE_ID, 'good: request line ' + lines[0])
        headers = {k.strip().lower(): v.strip() for k, _, v in (line.partition(':') for line in lines[1:])}
        check(headers.get('host') == 'localhost:' + env['CVDBRX_TEST_HTTPS_GOOD'], 'good: Host %s' % headers)
        check(headers.get('content-type') == 'application/xml-urlencoded', 'good: Content-Type %s' % headers)
        check(headers.get('quickbase-action') == 'API_AddRecord', 'good: QUICKBASE-ACTION %s' % headers)
        check(headers.get('content-length') == str(len(body)), 'good: Content-Length %s' % headers)
        # Clientra_Size: the record count of the last table a duplicate
        # was deleted from; the sample's tables all hold the same count.
        text = body.decode('utf-8')
        size = re.findall(r"<field name='Clientra_Size'>(\d+)</field>", text)
        check(len(size) == 1 and size[0] in re.findall(r'(\d+) records', out), 'good: Clientra_Size %s' % size)
        # Records_Impacted: the library's count of deletions, which the host
        # program's summary counts too (against every record the file holds).
        impacted = re.findall(r"<field name='Records_Impacted'>(\d+)</field>", text)
        check(len(impacted) == 1 and int(impacted[0]) == duplicates,
              'good: Records_Impacted %s for %d duplicates' % (impacted, duplicates))
        expected = ("<qdbapi><apptoken>%s</apptoken><field name='CAN'>%s</field>"
                    "<field name='Tax_Year'>2018</field><field name='Engine_Version'>2018210012</field>"
                    "<field name='Clientra_Size'>%s</field><field name='WorkStationID'></field>"
                    "<field name='Records_Impacted'>%s</field></qdbapi>"
                    % (TOKEN, SAMPLE_ACCOUNT, size[0] if size else '?', impacted[0] if impacted else '?'))
        check(text == expected, 'good: body\n  %s\nexpected\n  %s' % (body, expected))

    # A server whose certificate does not chain to the CA file: the run
    # still ends cleanly and the token never reaches it.
    reindex(program, env, root, os.path.join(directory, 'unverified'),
            'localhost:' + env['CVDBRX_TEST_HTTPS_WRONGROOT'])
    requests = seen(root, 'wrongroot')
    check(len(requests) == 1 and requests[0][1] == b'', 'unverified: %s' % requests)
    check(all(TOKEN.encode() not in body for _, body in requests), 'unverified: the token went out')

    # Nothing listens.
    reindex(program, env, root, os.path.join(directory, 'absent'),
            'localhost:' + env['CVDBRX_TEST_HTTPS_CLOSED'])
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--dir', help='where the sites and installations go, kept; else a temporary directory '
                        'of the run\'s own')
    parser.add_argument('program', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.dir:
        return check_reports(args.program, args.dir)
    with tempfile.TemporaryDirectory(prefix='cvdbrx-test-') as directory:
        return check_reports(args.program, directory)


if __name__ == '__main__':
    sys.exit(main())
