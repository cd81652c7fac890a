#!/usr/bin/env python3
"""A name server shaped like a recursive resolver, for the checker's benchmarks.

Every name under the zone answers A with one address (AAAA: no address), after a delay of its
own, drawn once per name as a real resolver's take: 30 % 1-5 ms (cached), 65 % 50-300 ms
(recursion), 5 % 0.8-2 s (a slow authority); or, with --delay LOW-HIGH (ms), evenly in that range.
Names that begin with "nx" do not exist (NXDOMAIN, after the same delay); names that begin with
"lame" fail (SERVFAIL, after the same delay), as a name whose authorities are dead does. With --limit N it holds
at most N questions at once and drops the rest, as a small forwarder does (dnsmasq's
dns-forward-max). With --refuse-past Q/SECONDS it limits the rate as an ad-blocking home resolver
does per client: past Q questions in an interval of SECONDS (counted from its start) every question
is REFUSED at once till the interval ends, and through the next one as well when more than Q were
asked while refused. With --drop-past R it drops every question past R in a second, as another
one does. On SIGTERM or SIGINT it writes what it saw to --stats.

  paced_resolver.py ADDRESS ZONE TARGET [--limit N] [--delay LOW-HIGH] [--refuse-past Q/SECONDS]
                    [--drop-past R] [--stats FILE]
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
    parser.add_argument("--refuse-past", default="")
    parser.add_argument("--drop-past", type=int, default=0)
    parser.add_argument("--stats", default="")
    args = parser.parse_args()
    refuse_q, refuse_s = (int(x) for x in args.refuse_past.split("/")) if args.refuse_past else (0, 1)
    started = time.monotonic()
    rate = {"interval": 0, "asked": 0, "refused": 0, "blocked_through": -1, "second": -1, "in_second": 0}

    def limited(now):
        """None, "refuse" or "drop": what the rate limits make of a question now."""
        if args.drop_past:
            second = int(now - started)
            if second != rate["second"]:
                rate["second"], rate["in_second"] = second, 0
            rate["in_second"] += 1
            if rate["in_second"] > args.drop_past:
                return "drop"
        if not refuse_q:
            return None
        interval = int((now - started) / refuse_s)
        if interval != rate["interval"]:
            if interval == rate["interval"] + 1 and rate["refused"] > refuse_q:
                rate["blocked_through"] = interval
                stats["kept_on"] += 1
            rate["interval"], rate["asked"], rate["refused"] = interval, 0, 0
        rate["asked"] += 1
        if interval <= rate["blocked_through"] or rate["asked"] > refuse_q:
            rate["blocked_through"] = interval
            rate["refused"] += 1
            return "refuse"
        return None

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
    stats = {"queries": 0, "dropped": 0, "most_held": 0, "refused": 0, "kept_on": 0, "repeated": 0,
             "repeated_lame": 0}
    seen = {}  # (name, type) -> questions taken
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
            verdict = limited(time.monotonic())
            if verdict == "refuse":
                stats["refused"] += 1
                try:
                    sock.sendto(query[:2] + struct.pack("!HHHHH", 0x8185, 1, 0, 0, 0) + question, peer)
                except OSError:
                    pass
                continue
            if verdict == "drop" or (args.limit and len(held) >= args.limit):
                stats["dropped"] += 1
                continue
            seq += 1
            seen[(name, qtype)] = seen.get((name, qtype), 0) + 1
            if seen[(name, qtype)] > 1:
                stats["repeated"] += 1
                if lame:
                    stats["repeated_lame"] += 1
            heapq.heappush(held, (time.monotonic() + delay_of(name, fixed), seq, reply, peer))
            stats["most_held"] = max(stats["most_held"], len(held))
    if args.stats:
        with open(args.stats, "w") as f:
            f.write("queries %(queries)d dropped %(dropped)d most_held %(most_held)d refused %(refused)d "
                    "intervals_kept_on %(kept_on)d repeated %(repeated)d (lame %(repeated_lame)d)\n" % stats)


if __name__ == "__main__":
    sys.exit(main())
