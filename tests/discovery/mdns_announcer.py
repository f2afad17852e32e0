#!/usr/bin/env python3
"""A small mDNS responder for the tests' neighbour host: announces services
of _qwibit._tcp from the addresses it is given, once a second, until it is
ended (SIGTERM), and then says goodbye (TTL 0).

    mdns_announcer.py ANNOUNCEMENTS.json

ANNOUNCEMENTS is a list of {"name", "host", "ip", "from", "port", "txt": [...],
"ttl"}: "ip" is the address the A record gives, "from" the one it is sent
from (a socket bound to it and port 5353). It runs in the neighbour's network
namespace (nsenter), where the "from" addresses live.
"""
import json
import signal
import socket
import struct
import sys
import time

SERVICE = "_qwibit._tcp.local"
MDNS = ("224.0.0.251", 5353)
IN, FLUSH = 1, 0x8001
PTR, SRV, TXT, A = 12, 33, 16, 1


def name(text):
    out = b""
    for label in text.split("."):
        raw = label.encode()
        out += bytes([len(raw)]) + raw
    return out + b"\0"


def record(owner, rtype, rclass, ttl, data):
    return owner + struct.pack("!HHIH", rtype, rclass, ttl, len(data)) + data


def announcement(entry, ttl):
    # The instance label may hold dots and any UTF-8: one label, not split.
    label = entry["name"].encode()
    instance = bytes([len(label)]) + label + name(SERVICE)
    host = name(entry["host"] + ".local")
    txt = b"".join(bytes([len(t.encode())]) + t.encode() for t in entry.get("txt", ["v=1"]))
    answers = [
        record(name(SERVICE), PTR, IN, ttl, instance),
        record(instance, SRV, FLUSH, ttl, struct.pack("!HHH", 0, 0, entry["port"]) + host),
        record(instance, TXT, FLUSH, ttl, txt),
        record(host, A, FLUSH, ttl, socket.inet_aton(entry["ip"])),
    ]
    return struct.pack("!HHHHHH", 0, 0x8400, 0, len(answers), 0, 0) + b"".join(answers)


def sender(ip):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ip))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.bind((ip, 5353))
    return s


def main():
    with open(sys.argv[1]) as f:
        entries = json.load(f)
    sockets = {}
    for entry in entries:
        if entry["from"] not in sockets:
            sockets[entry["from"]] = sender(entry["from"])
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))

    def send_all(goodbye):
        for entry in entries:
            sockets[entry["from"]].sendto(announcement(entry, 0 if goodbye else entry.get("ttl", 120)), MDNS)

    print("announcing", flush=True)
    while not stop:
        send_all(False)
        for _ in range(10):
            if stop:
                break
            time.sleep(0.1)
    send_all(True)


if __name__ == "__main__":
    main()
