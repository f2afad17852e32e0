#!/usr/bin/env python3
"""A small mDNS responder for the tests' neighbour host: announces services
of _qwibit._tcp from the addresses it is given, once a second, until it is
ended (SIGTERM), and then says goodbye (TTL 0).

    mdns_announcer.py SPEC.json

SPEC is a list of {"name", "host", "ip", "port", "txt": [...], "ttl"}; each
is sent from a socket bound to its ip and port 5353. It runs in the
neighbour's network namespace (nsenter), where those addresses live.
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


def announcement(spec, ttl):
    # The instance label may hold dots and any UTF-8: one label, not split.
    label = spec["name"].encode()
    instance = bytes([len(label)]) + label + name(SERVICE)
    host = name(spec["host"] + ".local")
    txt = b"".join(bytes([len(t.encode())]) + t.encode() for t in spec.get("txt", ["v=1"]))
    answers = [
        record(name(SERVICE), PTR, IN, ttl, instance),
        record(instance, SRV, FLUSH, ttl, struct.pack("!HHH", 0, 0, spec["port"]) + host),
        record(instance, TXT, FLUSH, ttl, txt),
        record(host, A, FLUSH, ttl, socket.inet_aton(spec["ip"])),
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
        specs = json.load(f)
    sockets = {}
    for spec in specs:
        if spec["from"] not in sockets:
            sockets[spec["from"]] = sender(spec["from"])
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))

    def send_all(goodbye):
        for spec in specs:
            sockets[spec["from"]].sendto(announcement(spec, 0 if goodbye else spec.get("ttl", 120)), MDNS)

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
