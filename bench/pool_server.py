#!/usr/bin/env python3
"""A dynamic site's server, as shared hosting runs them: a small pool of workers (an Apache
prefork pool, php-fpm children) behind a listen queue. Each worker takes a connection, works on
the page for a while and answers. While every worker is busy the kernel still completes new
connections into the queue, so a quick connect says nothing of room. Serves every name it is
asked for; bound to a loopback address; ends by itself after --seconds.

    bench/pool_server.py ADDRESS PORT [--workers 20] [--fastest 0.3] [--slowest 1.5]
                         [--backlog 128] [--seconds 900]
"""
import argparse
import socket
import threading
import time

from modest_server import answer


def worker(listener, fastest, slowest, end):
    while time.monotonic() < end:
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            continue
        answer(connection, fastest, slowest)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("port", type=int)
    parser.add_argument("--workers", type=int, default=20)
    parser.add_argument("--fastest", type=float, default=0.3)
    parser.add_argument("--slowest", type=float, default=1.5)
    parser.add_argument("--backlog", type=int, default=128)
    parser.add_argument("--seconds", type=float, default=900)
    options = parser.parse_args()
    if not options.address.startswith("127."):
        raise SystemExit("loopback addresses only")
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((options.address, options.port))
    listener.listen(options.backlog)
    listener.settimeout(1)
    end = time.monotonic() + options.seconds
    threads = [threading.Thread(target=worker, args=(listener, options.fastest, options.slowest, end))
               for _ in range(options.workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


if __name__ == "__main__":
    main()
