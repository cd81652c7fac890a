#!/usr/bin/env python3
"""A name server shaped like a recursive resolver, for the checker's benchmarks.

Every name under the zone answers A with one address (AAAA: no address), after a delay of its
own, drawn once per name as a real resolver's take: 30 % 1-5 ms (cached), 65 % 50-300 ms
(recursion), 5 % 0.8-2 s (a slow authority); or, with --delay LOW-HIGH (ms), evenly in that range.
Names that begin with "nx" do not exist (NXDOMAIN, after the same delay); names that begin with
"lame" fail (SERVFAIL, after the same delay), as a name whose authorities are dead does. With --limit N it holds
at most N questions at once and drops the rest, as a small forwarder does (dnsmasq's
dns-forward-max). On SIGTERM or SIGINT it writes what it saw to --stats.

  paced_resolver.py ADDRESS ZONE TARGET [--limit N] [--delay LOW-HIGH] [--stats FILE]
"""
import argparse
import hashlib
import heapq
import select
import signal
import socket
import struct
import sys
import time


def delay_of(name, fixed):
    h = int.from_bytes(hashlib.blake2b(name, digest_size=8).digest(), "big")
    u = (h % 1000003) / 1000003.0
    v = ((h >> 24) % 1000003) / 1000003.0
    if fixed:
        low, high = fixed
        return (low + u * (high - low)) / 1000.0
    if u < 0.30:
        return (1 + v * 4) / 1000.0
    if u < 0.95:
        return (50 + v * 250) / 1000.0
    return 0.8 + v * 1.2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("zone")
    parser.add_argument("target")
    parser.add_argument("--limit", type=int, default=0)
    parser.add_argument("--delay", default="")
    parser.add_argument("--stats", default="")
    args = parser.parse_args()
    fixed = tuple(float(x) for x in args.delay.split("-")) if args.delay else None
    zone = args.zone.encode().lower()
    target = socket.inet_aton(args.target)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_RCVBUFFORCE", 33), 32 << 20)
    sock.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_SNDBUFFORCE", 32), 32 << 20)
    sock.bind((args.address, 53))
    sock.setblocking(False)
    held = []  # (due, seq, reply, peer)
    seq = 0
    stats = {"queries": 0, "dropped": 0, "most_held": 0}
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    poller = select.epoll()
    poller.register(sock.fileno(), select.EPOLLIN)
    while not stop:
        now = time.monotonic()
        while held and held[0][0] <= now:
            _, _, reply, peer = heapq.heappop(held)
            try:
                sock.sendto(reply, peer)
            except OSError:
                pass
        wait = max(0.0, held[0][0] - now) if held else 0.2
        try:
            poller.poll(min(wait, 0.2))
        except InterruptedError:
            continue
        for _ in range(256):
            try:
                query, peer = sock.recvfrom(1500)
            except BlockingIOError:
                break
            if len(query) < 17:
                continue
            stats["queries"] += 1
            at, labels = 12, []
            while at < len(query) and query[at]:
                n = query[at]
                labels.append(query[at + 1:at + 1 + n])
                at += 1 + n
            if at + 5 > len(query):
                continue
            name = b".".join(labels).lower()
            qtype = struct.unpack("!H", query[at + 1:at + 3])[0]
            question = query[12:at + 5]
            inside = name == zone or name.endswith(b"." + zone)
            nx = not inside or name.startswith(b"nx")
            answers = b""
            if not nx and qtype == 1:
                answers = b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04" + target
            lame = inside and name.startswith(b"lame")
            if lame:
                answers = b""
            flags = 0x8183 if nx else 0x8182 if lame else 0x8180
            reply = query[:2] + struct.pack("!HHHHH", flags, 1, 1 if answers else 0, 0, 0) + question + answers
            if args.limit and len(held) >= args.limit:
                stats["dropped"] += 1
                continue
            seq += 1
            heapq.heappush(held, (time.monotonic() + delay_of(name, fixed), seq, reply, peer))
            stats["most_held"] = max(stats["most_held"], len(held))
    if args.stats:
        with open(args.stats, "w") as f:
            f.write("queries %(queries)d dropped %(dropped)d most_held %(most_held)d\n" % stats)


if __name__ == "__main__":
    sys.exit(main())
