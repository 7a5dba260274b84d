#!/usr/bin/env python3
"""Plays the host for one list driver: starts `quorvane --driver NAME`, answers
its document request with FILE's bytes, reads the listing, then closes the
driver's input. Prints the listing's row count and the seconds from the start
of the driver to its listing (the document is encoded before the clock starts).

Usage: feed_document.py QUORVANE_BIN DRIVER_NAME FILE
"""
import base64
import subprocess
import sys
import time


def main():
    binary, driver, path = sys.argv[1:4]
    with open(path, 'rb') as f:
        doc = f.read()
    reply = b'{"data":"' + base64.b64encode(doc) + b'","size":' + str(len(doc)).encode() + b'}\n'
    start = time.perf_counter()
    p = subprocess.Popen([binary, '--driver', driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    request = p.stdout.readline()
    if b'"cmd":"range"' not in request:
        sys.exit('unexpected first message: %r' % request[:200])
    p.stdin.write(reply)
    p.stdin.flush()
    listing = p.stdout.readline()
    elapsed = time.perf_counter() - start
    p.stdin.close()
    p.wait()
    if not listing.startswith(b'{"resources":'):
        sys.exit('unexpected listing: %r' % listing[:200])
    print(listing.count(b'"kind":'), '%.3f' % elapsed)


if __name__ == '__main__':
    main()
