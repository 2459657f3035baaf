#!/usr/bin/python3
"""A pooled HTTP/1.1 control point: one http.client connection object sends
COUNT Add actions in a row to the test calculator on 127.0.0.1:PORT, with
"Connection: close" on each request (mode close) or without (mode keep). A
client like this reuses its connection unless the answer says it closes.
Prints {"ok": N, "connections": C, "errors": [...]}: C is how many TCP
connections it had to open."""
import http.client
import json
import sys

SERVICE = "urn:schemas-upnp-org:service:Calculator:1"


def body(a, b):
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            f'<u:Add xmlns:u="{SERVICE}"><A>{a}</A><B>{b}</B></u:Add></s:Body></s:Envelope>')


def main():
    port, mode, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    opened = 0
    connect = conn.connect

    def counting_connect():
        nonlocal opened
        opened += 1
        connect()

    conn.connect = counting_connect
    ok, errors = 0, []
    for i in range(count):
        headers = {"Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": f'"{SERVICE}#Add"'}
        if mode == "close":
            headers["Connection"] = "close"
        try:
            conn.request("POST", "/upnp/control/calc", body(i, 100), headers)
            r = conn.getresponse()
            data = r.read()
            if r.status == 200 and f"<Sum>{i + 100}</Sum>".encode() in data:
                ok += 1
            else:
                errors.append(f"{i}: status {r.status}")
        except (OSError, http.client.HTTPException) as e:
            errors.append(f"{i}: {e!r}")
            conn.close()
    conn.close()
    print(json.dumps({"ok": ok, "connections": opened, "errors": errors}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
