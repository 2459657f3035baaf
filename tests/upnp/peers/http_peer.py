#!/usr/bin/python3
"""A small HTTP/1.1 server on loopback for the engine's client tests.

Prints its port on the first line of standard output, then serves one
connection at a time until killed. Every request head is written to
OUTDIR/request-N.bin (N counting from 1); OUTDIR/uname.txt holds the
"sysname/release" pair of this machine as Python sees it.

Paths:
  /length      200 with CONTENT-LENGTH
  /chunked     200 chunked, extensions and a trailer, written in small pieces
  /big         200 chunked, 300000 bytes of pattern in varying chunk sizes
  /close       200 without length, body ends when the connection closes
  /missing     404 with a body
  /continue    100 Continue, then 201 Created, in one write
  anything else: 200 "hello"
"""
import os
import socket
import sys
import time


def pattern(n):
    return bytes((i * 7) % 251 for i in range(n))


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def send_slowly(conn, data, piece):
    for i in range(0, len(data), piece):
        conn.sendall(data[i:i + piece])
        time.sleep(0.001)


def respond(conn, path):
    if path == "/length":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 14\r\n\r\n"
                     b"<root>x</root>")
    elif path == "/chunked":
        head = (b"HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                b"Transfer-Encoding: chunked\r\n\r\n")
        body = (b"5;name=value\r\nhello\r\n"
                b"1A\r\nabcdefghijklmnopqrstuvwxyz\r\n"
                b"1;x=\"quoted\"\r\n!\r\n"
                b"0\r\nX-Trailer: done\r\n\r\n")
        conn.sendall(head)
        send_slowly(conn, body, 3)
    elif path == "/big":
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        data = pattern(300000)
        sizes = [1, 4095, 4096, 65536, 7, 100000]
        pos = 0
        i = 0
        out = []
        while pos < len(data):
            n = min(sizes[i % len(sizes)], len(data) - pos)
            out.append(b"%x\r\n" % n + data[pos:pos + n] + b"\r\n")
            pos += n
            i += 1
        out.append(b"0\r\n\r\n")
        send_slowly(conn, b"".join(out), 50000)
    elif path == "/close":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end")
    elif path == "/missing":
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!")
    elif path == "/continue":
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n"
                     b"HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok")
    else:
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")


def main():
    outdir = sys.argv[1]
    u = os.uname()
    with open(os.path.join(outdir, "uname.txt"), "w") as f:
        f.write("%s/%s" % (u.sysname, u.release))
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    print(srv.getsockname()[1], flush=True)
    count = 0
    while True:
        conn, _ = srv.accept()
        with conn:
            head = read_head(conn)
            count += 1
            with open(os.path.join(outdir, "request-%d.bin" % count), "wb") as f:
                f.write(head)
            parts = head.split(b" ")
            path = parts[1].decode("latin-1") if len(parts) > 1 else "/"
            # A client may stop reading early (a refused body, an open of the head only).
            try:
                respond(conn, path)
                conn.shutdown(socket.SHUT_WR)
                # Let the client see the close before the socket goes.
                conn.settimeout(2)
                while conn.recv(4096):
                    pass
            except OSError:
                pass


if __name__ == "__main__":
    main()
