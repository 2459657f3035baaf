#!/usr/bin/env python3
"""End-to-end tests of the DNS-SD box browser: boxctl (the phone) and boxes
published with avahi-publish, in two network namespaces joined by a veth pair.
Each namespace runs its own message bus (a socket in the test's temporary
folder) and its own mDNS daemon (own configuration, /run and service folder
private to it), so nothing touches the machine's bus or interfaces.
Run inside the private namespace of scripts/test.sh. One scenario per run."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from link_test import Proc, sh  # noqa: E402

PHONE_IP, BOX_IP = "10.78.0.1", "10.78.0.2"
SERVICE_TYPE = "_zorvan_remotecontrol._tcp"
WAIT = 20.0  # mDNS probing and announcing take a few seconds on a loaded machine

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONF = """[server]
host-name={host}
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces={iface}
enable-dbus=yes
disallow-other-stacks=no
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
[reflector]
enable-reflector=no
"""

# The daemon keeps its pid file and socket under /run/avahi-daemon and reads
# static services from /etc/avahi/services: both are made private to it.
DAEMON = """set -e
mount --bind "$1/run" /run
mkdir -p /run/avahi-daemon
if [ -d /etc/avahi/services ]; then mount --bind "$1/services" /etc/avahi/services; fi
exec avahi-daemon -f "$1/avahi.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title
"""


class Host:
    """One namespace with its own bus and mDNS daemon."""

    def __init__(self, ns, dev, ip, tmp, name):
        self.ns, self.dev, self.ip, self.name = ns, dev, ip, name
        self.dir = os.path.join(tmp, name)
        self.procs = []

    @property
    def env(self):
        env = dict(os.environ)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={self.dir}/bus"
        return env

    def start(self):
        for sub in ("run", "services"):
            os.makedirs(os.path.join(self.dir, sub))
        with open(os.path.join(self.dir, "bus.conf"), "w") as f:
            f.write(BUS_CONF.format(socket=f"{self.dir}/bus"))
        with open(os.path.join(self.dir, "avahi.conf"), "w") as f:
            f.write(AVAHI_CONF.format(host=self.name, iface=self.dev))
        bus = subprocess.Popen(["ip", "netns", "exec", self.ns, "dbus-daemon", "--nofork", "--print-address",
                                f"--config-file={self.dir}/bus.conf"], stdout=subprocess.PIPE, text=True)
        self.procs.append(bus)
        bus.stdout.readline()  # printed once it listens
        self.start_daemon()

    def start_daemon(self):
        daemon = subprocess.Popen(["ip", "netns", "exec", self.ns, "unshare", "--mount", "--propagation", "private",
                                   "bash", "-c", DAEMON, "daemon", self.dir],
                                  env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  errors="replace")
        self.procs.append(daemon)
        self.daemon = daemon
        seen = []
        for line in daemon.stdout:
            seen.append(line)
            if "Server startup complete" in line:
                break
        else:
            raise AssertionError(f"{self.name}: mDNS daemon ended: {''.join(seen)}")
        # Keep reading so the daemon never blocks on a full pipe.
        threading.Thread(target=lambda: [None for _ in daemon.stdout], daemon=True).start()

    def publish(self, name, port, txt=(), options=()):
        """avahi-publish in this namespace; arguments may be bytes (any TXT)."""
        argv = [b"ip", b"netns", b"exec", self.ns.encode(), b"avahi-publish", b"-s", *[o.encode() for o in options],
                name.encode(), SERVICE_TYPE.encode(), str(port).encode()]
        argv += [t if isinstance(t, bytes) else t.encode() for t in txt]
        p = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = p.stderr.readline().decode(errors="replace")
        assert line.startswith("Established under name"), f"avahi-publish {name!r}: {line}"
        return p

    def stop_daemon(self):
        self.daemon.terminate()
        self.daemon.wait()
        self.procs.remove(self.daemon)

    def stop(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


class World:
    def __init__(self, boxctl):
        tag = f"{os.getpid() % 100000}"
        self.tmp = tempfile.mkdtemp(prefix="castora-mdns-")
        self.phone_ns, self.box_ns = f"cmd{tag}p", f"cmd{tag}b"
        self.vp, self.vb = f"mp{tag}", f"mb{tag}"
        self.phone = Host(self.phone_ns, self.vp, PHONE_IP, self.tmp, "phone")
        self.box = Host(self.box_ns, self.vb, BOX_IP, self.tmp, "box")
        self.boxctl = boxctl
        self.publishers = []

    def __enter__(self):
        sh("ip", "netns", "add", self.phone_ns)
        sh("ip", "netns", "add", self.box_ns)
        sh("ip", "link", "add", self.vp, "type", "veth", "peer", "name", self.vb)
        sh("ip", "link", "set", self.vp, "netns", self.phone_ns)
        sh("ip", "link", "set", self.vb, "netns", self.box_ns)
        for host in (self.phone, self.box):
            sh("ip", "-n", host.ns, "addr", "add", f"{host.ip}/24", "dev", host.dev)
            sh("ip", "-n", host.ns, "link", "set", "lo", "up")
            sh("ip", "-n", host.ns, "link", "set", host.dev, "up")
        # Multicast stays on the veth: no other interface is in either namespace.
        self.phone.start()
        self.box.start()
        self.ctl = Proc(["ip", "netns", "exec", self.phone_ns, "env",
                         f"DBUS_SYSTEM_BUS_ADDRESS=unix:path={self.phone.dir}/bus", self.boxctl], "boxctl")
        self.ctl.wait(lambda e: e.get("event") == "ready", what="boxctl ready")
        return self

    def __exit__(self, *exc):
        try:
            self.ctl.close()
        except Exception:  # noqa: BLE001 - tear-down goes on
            pass
        for p in self.publishers:
            if p.poll() is None:
                p.terminate()
                p.wait()
        self.box.stop()
        self.phone.stop()
        for ns in (self.phone_ns, self.box_ns):
            sh("ip", "netns", "del", ns, check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def publish(self, name, port, txt=(), options=()):
        p = self.box.publish(name, port, txt, options)
        self.publishers.append(p)
        return p

    def cmd(self, line, timeout=10.0):
        idx = self.ctl.mark()
        self.ctl.send(line)
        reply = self.ctl.wait(lambda e: "ok" in e and e.get("cmd") == line.split()[0], timeout, idx,
                              f"reply to {line!r}")
        assert reply["ok"], reply
        return reply

    def listed(self, names, since=0):
        """Waits for a list update that holds exactly `names`."""
        want = sorted(names)
        return self.ctl.wait(lambda e: e.get("event") == "mdns_device_list"
                             and sorted(d["name"] for d in e["devices"]) == want, WAIT, since, f"list {want}")

    def prepare(self, how, arg):
        mark = self.ctl.mark()
        self.cmd(f"mdns {how} {arg}")
        return self.ctl.wait(lambda e: e.get("event") in ("mdns_prepare_success", "mdns_prepare_failed"),
                             WAIT, mark, f"prepare {arg}")


def scenario_found(w):
    """A published box is found, resolved with its TXT fields, and leaves the
    list when its publisher ends."""
    pub = w.publish("Box One", 8090, ["version=3.0.1", "feature=06", "deviceId=dev-1"])
    reply = w.cmd("mdns search")
    assert reply["started"] is True, reply
    w.ctl.wait(lambda e: e.get("event") == "mdns_search_start", WAIT, what="search start")
    assert w.cmd("mdns search")["started"] is False
    w.listed(["Box One"])
    listed = w.cmd("mdns list")["devices"]
    assert [d["ip"] for d in listed] == [None], listed  # found, not yet resolved

    ev = w.prepare("prepare", "Box One")
    assert ev["event"] == "mdns_prepare_success", ev
    d = ev["device"]
    assert (d["name"], d["ip"], d["port"]) == ("Box One", BOX_IP, 8090), d
    assert (d["version"], d["feature"], d["deviceId"]) == ("3.0.1", "06", "dev-1"), d

    # A record that has only the address takes it as its name and the rest
    # from the listed box.
    ev = w.prepare("prepareip", BOX_IP)
    assert ev["event"] == "mdns_prepare_success", ev
    d = ev["device"]
    assert (d["name"], d["ip"], d["port"], d["version"], d["feature"], d["deviceId"]) == \
        (BOX_IP, BOX_IP, 8090, "3.0.1", "06", "dev-1"), d

    mark = w.ctl.mark()
    pub.terminate()
    pub.wait()
    w.listed([], mark)
    ev = w.prepare("prepare", "Box One")
    assert ev["event"] == "mdns_prepare_failed", ev

    # Published again, it comes back.
    mark = w.ctl.mark()
    w.publish("Box One", 8091, ["version=3.0.2"])
    w.listed(["Box One"], mark)
    ev = w.prepare("prepare", "Box One")
    assert ev["event"] == "mdns_prepare_success" and ev["device"]["port"] == 8091, ev

    # A service whose host has no address is listed but does not resolve.
    mark = w.ctl.mark()
    w.publish("Nowhere", 8092, ["version=9"], ["-H", "nowhere.local"])
    w.listed(["Box One", "Nowhere"], mark)
    ev = w.prepare("prepare", "Nowhere")
    assert ev["event"] == "mdns_prepare_failed", ev
    assert (ev["device"]["name"], ev["device"]["ip"], ev["device"]["version"]) == ("Nowhere", None, None), ev

    mark = w.ctl.mark()
    w.cmd("mdns stop")
    w.ctl.wait(lambda e: e.get("event") == "mdns_search_stopped", WAIT, mark, "search stopped")
    assert w.cmd("mdns search")["started"] is True


def scenario_daemon_restart(w):
    """The phone's mDNS daemon ends during a search: the search is reported
    ended, and once the daemon is back a new search finds the box again."""
    w.publish("Box One", 8090, ["version=1"])
    w.cmd("mdns search")
    w.listed(["Box One"])
    mark = w.ctl.mark()
    w.phone.stop_daemon()
    w.ctl.wait(lambda e: e.get("event") == "mdns_search_stopped", WAIT, mark, "search stopped")
    assert w.cmd("mdns search")["started"] is True  # refused by the missing daemon: no start follows
    # The refusal is handled before a prepare asked after it answers.
    assert w.prepare("prepare", "Nobody")["event"] == "mdns_prepare_failed"
    w.phone.start_daemon()
    mark = w.ctl.mark()
    assert w.cmd("mdns search")["started"] is True
    w.ctl.wait(lambda e: e.get("event") == "mdns_search_start", WAIT, mark, "search start")
    w.listed(["Box One"], mark)
    ev = w.prepare("prepare", "Box One")
    assert ev["event"] == "mdns_prepare_success" and ev["device"]["ip"] == BOX_IP, ev


def scenario_removed_while_preparing(w):
    """A box whose service leaves the network while it is being resolved:
    every prepare asked for it still ends, once, with a failure for its own
    record. The service's host has no address, so the resolution is still
    waiting when the removal arrives."""
    pub = w.publish("Nowhere", 8092, ["version=9"], ["-H", "nowhere.local"])
    w.cmd("mdns search")
    w.listed(["Nowhere"])
    mark = w.ctl.mark()
    w.cmd("mdns prepare Nowhere")
    w.cmd("mdns prepare Nowhere")  # while the first one runs
    pub.terminate()
    pub.wait()
    w.listed([], mark)
    outcomes = [w.ctl.wait(lambda e: e.get("event") in ("mdns_prepare_success", "mdns_prepare_failed"),
                           WAIT, mark, "first prepare's outcome")]
    outcomes.append(w.ctl.wait(lambda e: e.get("event") in ("mdns_prepare_success", "mdns_prepare_failed")
                               and e is not outcomes[0], WAIT, mark, "second prepare's outcome"))
    for ev in outcomes:
        assert ev["event"] == "mdns_prepare_failed", ev
        assert ev["device"]["name"] == "Nowhere", ev
    # Nothing more: one outcome per prepare.
    w.cmd("mdns list")
    assert len(w.ctl.since(mark, lambda e: e.get("event", "").startswith("mdns_prepare_"))) == 2


# name, TXT strings as published, the fields expected after resolution
TXT_CASES = [
    ("Plain", ["version=1.0", "feature=06", "deviceId=a"], ("1.0", "06", "a")),
    ("No equals", ["feature"], (None, "", None)),
    ("Binary", [b"version=\xff\xfe\x01", b"deviceId=b\x80"], (None, None, None)),
    ("Long", ["deviceId=" + "x" * 246], (None, None, "x" * 246)),
    ("Twice", ["deviceId=first", "deviceId=second", "feature=0", "feature=6"], (None, "0", "first")),
    ("Only others", ["sw=1920", "ports=1", "=x"], (None, None, None)),
    ("Snow ☃ [10.0.0.9]", ["version=ü"], ("ü", None, None)),
]


def scenario_txt(w):
    """TXT records of every shape are read safely: fields that are not text
    stay empty, the first of repeated keys counts, long strings are whole."""
    for i, (name, txt, _) in enumerate(TXT_CASES):
        w.publish(name, 9000 + i, txt)
    w.cmd("mdns search")
    w.listed([c[0] for c in TXT_CASES])
    for i, (name, _, (version, feature, device_id)) in enumerate(TXT_CASES):
        ev = w.prepare("prepare", name)
        assert ev["event"] == "mdns_prepare_success", (name, ev)
        d = ev["device"]
        got = (d["name"], d["ip"], d["port"], d["version"], d["feature"], d["deviceId"])
        assert got == (name, BOX_IP, 9000 + i, version, feature, device_id), (name, got)


SCENARIOS = {"found": scenario_found, "txt": scenario_txt, "daemon_restart": scenario_daemon_restart,
             "removed_while_preparing": scenario_removed_while_preparing}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--boxctl", required=True)
    ap.add_argument("scenario", choices=sorted(SCENARIOS))
    a = ap.parse_args()
    with World(a.boxctl) as w:
        SCENARIOS[a.scenario](w)
    print(f"{a.scenario}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
