#!/usr/bin/env python3
"""Plays the host for one list driver: starts `quorvane --driver NAME`, answers
its document request with FILE's bytes, reads the listing, then closes the
driver's input. Prints the listing's row count and the seconds from the start
of the driver to its listing (the document is encoded before the clock starts).
Given CHILD, the name of a listed row, it then asks for that row's bytes whole
and prints, third, the seconds from the request to the last byte of the reply.

Usage: feed_document.py QUORVANE_BIN DRIVER_NAME FILE [CHILD]
"""
import base64
import json
import os
import subprocess
import sys
import time


def read_line(fd, pending):
    """The pieces of the next line from fd, the last holding its newline and
    what was read past it. Read in large pieces and joined by the caller off
    the clock: a listing line can be tens of MiB, and a buffered readline takes
    it in 8 KiB reads, slower than the driver writes it."""
    parts = [pending]
    while b'\n' not in parts[-1]:
        piece = os.read(fd, 1 << 20)
        if not piece:
            break
        parts.append(piece)
    return parts


def split_line(parts):
    line, _, rest = b''.join(parts).partition(b'\n')
    return line, rest


def main():
    binary, driver, path = sys.argv[1:4]
    child = sys.argv[4] if len(sys.argv) > 4 else None
    with open(path, 'rb') as f:
        doc = f.read()
    reply = b'{"data":"' + base64.b64encode(doc) + b'","size":' + str(len(doc)).encode() + b'}\n'
    start = time.perf_counter()
    p = subprocess.Popen([binary, '--driver', driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    fd = p.stdout.fileno()
    request, rest = split_line(read_line(fd, b''))
    if b'"cmd":"range"' not in request:
        sys.exit('unexpected first message: %r' % request[:200])
    p.stdin.write(reply)
    p.stdin.flush()
    parts = read_line(fd, rest)
    elapsed = time.perf_counter() - start
    listing, rest = split_line(parts)
    if not listing.startswith(b'{"resources":'):
        sys.exit('unexpected listing: %r' % listing[:200])
    result = [str(listing.count(b'"kind":')), '%.3f' % elapsed]
    if child is not None:
        result.append('%.4f' % serve(p, fd, rest, listing, child))
    p.stdin.close()
    p.wait()
    print(*result)


def serve(p, fd, rest, listing, child):
    """Seconds to receive the listed row CHILD whole; its bytes are checked
    against the row's size off the clock."""
    rows = json.loads(listing)['resources'] or []
    size = next((r['size'] for r in rows if r['name'] == child), None)
    if size is None:
        sys.exit('no row %r in the listing' % child)
    request = json.dumps({'cmd': 'range', 'offset': 0, 'length': size, 'child': child}).encode() + b'\n'
    start = time.perf_counter()
    p.stdin.write(request)
    p.stdin.flush()
    parts = read_line(fd, rest)
    elapsed = time.perf_counter() - start
    reply = json.loads(split_line(parts)[0])
    got = len(base64.b64decode(reply.get('data', '')))
    if reply.get('error') or got != size:
        sys.exit('row %r: %d of %d bytes, error %r' % (child, got, size, reply.get('error')))
    return elapsed


if __name__ == '__main__':
    main()
