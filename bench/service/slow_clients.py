#!/usr/bin/env python3
"""Slow clients for bench/service.sh: COUNT connections to 127.0.0.1:PORT, half of
which send a request head one header line every 2 s and half of which send nothing,
for SECONDS. A connection the service closes is opened again, so COUNT stay attached.

Usage: slow_clients.py PORT COUNT SECONDS
"""
import socket
import sys
import time

port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])


def attach(i):
    s = socket.create_connection(("127.0.0.1", port))
    if i % 2 == 0:
        s.sendall(b"GET /api/downloads HTTP/1.1\r\nHost: x\r\n")
    return s


clients = [attach(i) for i in range(count)]
reopened = 0
until = time.monotonic() + seconds
while time.monotonic() < until:
    time.sleep(2)
    for i, s in enumerate(clients):
        try:
            if i % 2 == 0:
                s.sendall(b"X-Trickle: 1\r\n")
            s.setblocking(False)
            try:
                if s.recv(1, socket.MSG_PEEK) == b"":
                    raise ConnectionError
            except BlockingIOError:
                pass
            s.setblocking(True)
        except (ConnectionError, OSError):
            s.close()
            clients[i] = attach(i)
            reopened += 1
print(f"slow clients: {count} attached for {seconds:.0f} s, {reopened} reopened after the service closed them")
