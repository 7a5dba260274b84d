#!/usr/bin/env python3
"""Plays the host for one list driver: answers its document request with a file,
reads the listing, and prints the seconds until the listing arrived, the number
of rows and the driver's peak resident set in bytes (tab-separated)."""
import base64
import json
import os
import resource
import subprocess
import sys
import time


def main():
    binary, driver, path = sys.argv[1:4]
    with open(path, "rb") as f:
        data = f.read()
    reply = b'{"data":"' + base64.b64encode(data) + b'","size":' + str(len(data)).encode() + b"}\n"
    del data

    start = time.perf_counter()
    p = subprocess.Popen([binary, "--driver", driver], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    request = json.loads(p.stdout.readline())
    assert request == {"cmd": "range", "offset": 0, "length": -1}, request
    p.stdin.write(reply)
    p.stdin.flush()
    listing = p.stdout.readline()
    elapsed = time.perf_counter() - start
    p.stdin.close()
    p.wait()
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024  # KiB on Linux
    rows = json.loads(listing)["resources"] or []
    if len(rows) == 1 and rows[0]["kind"] == "error":
        sys.exit("driver failed: " + rows[0]["name"][:200])
    print(f"{elapsed:.3f}\t{len(rows)}\t{peak}")


if __name__ == "__main__":
    main()
