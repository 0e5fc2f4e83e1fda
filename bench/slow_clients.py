#!/usr/bin/env python3
"""Holds connections the way a hostile or broken client does, until killed: `trickle`
connections send a request head one header line at a time (one line every `interval` seconds,
never the blank line that ends it), `idle` connections send one request and then keep the
connection open without a second one. A connection the server closes is opened again."""
import signal
import socket
import sys
import threading
import time

host, port, trickle, idle, interval = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
reopened = 0
lock = threading.Lock()


def connect():
    s = socket.create_connection((host, port))
    s.settimeout(30)
    return s


def trickler():
    global reopened
    while True:
        try:
            s = connect()
            s.sendall(f"GET /api/auth/status HTTP/1.1\r\nHost: {host}:{port}\r\n".encode())
            n = 0
            while True:
                time.sleep(interval)
                s.sendall(f"X-Slow-{n}: x\r\n".encode())
                n += 1
        except OSError:
            with lock:
                reopened += 1
            time.sleep(0.05)


def idler():
    global reopened
    while True:
        try:
            s = connect()
            s.sendall(f"GET /api/auth/status HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode())
            s.recv(65536)
            while s.recv(65536):  # answered; now only hold the connection
                pass
        except OSError:
            pass
        with lock:
            reopened += 1
        time.sleep(0.05)


for fn, count in ((trickler, trickle), (idler, idle)):
    for _ in range(count):
        threading.Thread(target=fn, daemon=True).start()
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
try:
    while True:
        time.sleep(1)
finally:
    print(f"slow clients: connections cut by the server and reopened: {reopened}", file=sys.stderr)
