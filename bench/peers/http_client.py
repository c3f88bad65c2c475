#!/usr/bin/python3
"""Python's http.client doing what bench/http/http_get does, for the ratio:

    http_client.py URL          the body into memory (one read of the whole body)
    http_client.py URL FILE     the body into FILE in 64 KiB pieces

Prints "memory|file <bytes> <seconds> s"; the time runs from the request to
the last byte, connect included.
"""
import http.client
import shutil
import sys
import time
import urllib.parse


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: http_client.py URL [FILE]")
    url = urllib.parse.urlsplit(sys.argv[1])
    start = time.monotonic()
    conn = http.client.HTTPConnection(url.hostname, url.port or 80)
    conn.request("GET", url.path or "/")
    resp = conn.getresponse()
    if len(sys.argv) == 3:
        with open(sys.argv[2], "wb") as f:
            shutil.copyfileobj(resp, f, 65536)
            size = f.tell()
        mode = "file"
    else:
        size = len(resp.read())
        mode = "memory"
    conn.close()
    print("%s %d %.4f s" % (mode, size, time.monotonic() - start))
    return 0 if resp.status == 200 else 1


if __name__ == "__main__":
    sys.exit(main())
