"""How the scripted UPnP devices of the tests make themselves found on the
test's loopback: one round of ssdp:alive NOTIFYs when they start, then an
answer to every M-SEARCH that names them, so a control point that starts later
finds them by its own search instead of waiting for a repeated announcement."""
import socket
import struct
import threading

GROUP, PORT = "239.255.255.250", 1900
LOOPBACK = "127.0.0.1"


def _headers(datagram):
    lines = datagram.decode("utf-8", "replace").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if sep:
            fields[name.strip().upper()] = value.strip()
    return lines[0], fields


class Device:
    def __init__(self, udn, device_type, location, server):
        self.location, self.server = location, server
        # (NT or ST, USN) of each resource the device is found as.
        self.resources = [(udn, udn), ("upnp:rootdevice", udn + "::upnp:rootdevice"),
                          (device_type, udn + "::" + device_type)]
        self.tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(LOOPBACK))
        self.tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
        self.rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        self.rx.bind(("", PORT))
        self.rx.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                           struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(LOOPBACK)))

    def announce(self):
        for nt, usn in self.resources:
            msg = ("NOTIFY * HTTP/1.1\r\nHOST: %s:%d\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: %s\r\nNT: %s\r\n"
                   "NTS: ssdp:alive\r\nSERVER: %s\r\nUSN: %s\r\n\r\n" % (GROUP, PORT, self.location, nt, self.server, usn))
            self.tx.sendto(msg.encode(), (GROUP, PORT))

    def answer_searches(self):
        while True:
            data, sender = self.rx.recvfrom(8192)
            start, fields = _headers(data)
            if not start.startswith("M-SEARCH ") or fields.get("MAN", "").strip('"') != "ssdp:discover":
                continue
            st = fields.get("ST", "")
            for target, usn in self.resources:
                if st not in ("ssdp:all", target):
                    continue
                msg = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: %s\r\nSERVER: %s\r\n"
                       "ST: %s\r\nUSN: %s\r\n\r\n" % (self.location, self.server, target, usn))
                self.tx.sendto(msg.encode(), sender)


def serve(udn, device_type, location, server):
    """Announces the device once and answers searches for it on a thread of its own."""
    device = Device(udn, device_type, location, server)
    threading.Thread(target=device.answer_searches, daemon=True).start()
    device.announce()
    return device
