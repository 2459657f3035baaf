#!/usr/bin/python3
"""A box's screen stream for tests: serves an H.264 Annex-B file to one client
over TCP on loopback, cutting its writes at random sizes and through start codes.

Prints "listening PORT" once bound and "sent BYTES" once everything is written,
then keeps the connection open until the client closes it (or --linger runs out).
"""
import argparse
import random
import socket
import sys
import time


def cut_points(data, max_write, rng):
    points = set()
    pos = 0
    while pos < len(data):
        pos += rng.randint(1, max_write)
        points.add(min(pos, len(data)))
    # Cut inside start codes too, so the client sees 00 | 00 00 01 and the like.
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        start = i - 1 if i > 0 and data[i - 1] == 0 else i
        length = i + 3 - start
        if rng.random() < 0.5:
            points.add(start + rng.randint(1, length - 1))
        i = data.find(b"\x00\x00\x01", i + 3)
    points.add(len(data))
    return sorted(p for p in points if 0 < p <= len(data))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=9020)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--max-write", type=int, default=1500)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--linger", type=float, default=60.0)
    ap.add_argument("--close", action="store_true", help="close right after sending")
    args = ap.parse_args()

    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    with open(args.file, "rb") as f:
        data = f.read() * args.repeat

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(1)
    print("listening %d seed %d" % (listener.getsockname()[1], seed), flush=True)
    listener.settimeout(args.linger)
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        print("no client", flush=True)
        return 1
    listener.close()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    last = 0
    try:
        for p in cut_points(data, args.max_write, rng):
            conn.sendall(data[last:p])
            last = p
            if rng.random() < 0.02:
                time.sleep(0.001)
    except OSError as e:
        print("send failed %s" % e, flush=True)
        return 1
    print("sent %d" % last, flush=True)
    if args.close:
        conn.close()
        return 0
    conn.settimeout(args.linger)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass
    conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
