#!/usr/bin/env python3
"""A modest web server, as shared hosting and parking services run them: a listen backlog of
128 (the default of every stock server on Linux before 5.4), one accept loop that takes about
400 connections a second, and 10-20 ms to answer each request. It serves every name it is
asked for. Bound to a loopback address; it ends by itself after --seconds.

    bench/modest_server.py ADDRESS PORT [--backlog 128] [--accepts 400] [--seconds 600]
"""
import argparse
import random
import socket
import threading
import time
from concurrent.futures import ThreadPoolExecutor


def answer(connection, fastest=0.010, slowest=0.020):
    """Reads one request head, works on it for fastest to slowest seconds, answers and closes."""
    try:
        connection.settimeout(10)
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 65536:
            chunk = connection.recv(4096)
            if not chunk:
                return
            head += chunk
        time.sleep(random.uniform(fastest, slowest))
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n")
    except OSError:
        pass
    finally:
        connection.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("port", type=int)
    parser.add_argument("--backlog", type=int, default=128)
    parser.add_argument("--accepts", type=float, default=400)
    parser.add_argument("--seconds", type=float, default=600)
    options = parser.parse_args()
    if not options.address.startswith("127."):
        raise SystemExit("loopback addresses only")
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((options.address, options.port))
    listener.listen(options.backlog)
    listener.settimeout(1)
    workers = ThreadPoolExecutor(max_workers=64)
    end = time.monotonic() + options.seconds
    gap = 1.0 / options.accepts
    while time.monotonic() < end:
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            continue
        workers.submit(answer, connection)
        time.sleep(gap)


if __name__ == "__main__":
    main()
