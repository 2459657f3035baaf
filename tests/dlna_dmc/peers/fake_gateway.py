"""A device that is neither renderer nor media server: an Internet gateway
description served over HTTP, announced by SSDP alive NOTIFYs on loopback, and
answering M-SEARCH. It counts the description downloads.

  fake_gateway.py HTTP_PORT COUNT_FILE NOTIFIES INTERVAL_MS

The UDN carries none of the router words, so only the description tells what
the device is.
"""
import http.server
import socket
import struct
import sys
import threading
import time

UDN = "uuid:0badcafe-1234-5678-9abc-def012345678"
TYPE = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
DESC = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>%s</deviceType>
<friendlyName>Fake Gateway</friendlyName>
<manufacturer>Nobody</manufacturer>
<modelName>Gateway</modelName>
<UDN>%s</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>
<serviceId>urn:upnp-org:serviceId:L3Forwarding1</serviceId>
<SCPDURL>/l3f.xml</SCPDURL><controlURL>/l3f/ctl</controlURL><eventSubURL>/l3f/evt</eventSubURL>
</service></serviceList>
</device>
</root>
""" % (TYPE, UDN)

count = 0
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        global count
        if self.path == "/desc.xml":
            with lock:
                count += 1
                with open(COUNT_FILE, "w") as f:
                    f.write(str(count))
            body = DESC.encode()
            self.send_response(200)
            self.send_header("Content-Type", 'text/xml; charset="utf-8"')
        else:
            body = b""
            self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def notify(sock, location):
    for nt, usn in ((UDN, UDN), ("upnp:rootdevice", UDN + "::upnp:rootdevice"), (TYPE, UDN + "::" + TYPE)):
        msg = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
               "LOCATION: %s\r\nNT: %s\r\nNTS: ssdp:alive\r\nSERVER: Linux/1 UPnP/1.0 fake/1\r\nUSN: %s\r\n\r\n"
               % (location, nt, usn))
        sock.sendto(msg.encode(), ("239.255.255.250", 1900))


def main():
    global COUNT_FILE
    port, COUNT_FILE = int(sys.argv[1]), sys.argv[2]
    notifies, interval = int(sys.argv[3]), int(sys.argv[4]) / 1000.0
    with open(COUNT_FILE, "w") as f:
        f.write("0")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    location = "http://127.0.0.1:%d/desc.xml" % port
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
    print("ready", flush=True)
    # The case is a device that announces itself again and again over time,
    # not in one burst: the rounds go out at a set pace on purpose.
    for _ in range(notifies):
        notify(sock, location)
        time.sleep(interval)
    print("done", flush=True)
    threading.Event().wait()  # serves its description until the test ends it


if __name__ == "__main__":
    main()
