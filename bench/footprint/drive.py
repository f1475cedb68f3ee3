#!/usr/bin/env python3
"""drive.py REQUESTS -- PLUGIN COMMAND...

Inside the sandbox: answers the plug-in's calls to PluginCenter and DataCenter with {"code":0},
starts PLUGIN COMMAND (the plug-in, or the emulator running it), waits for its endpoint, and
prints the resident memory of the process once idle and again after REQUESTS requests to its
endpoint, one connection each as the router makes them, as JSON on one line. With --baseline,
the command is no plug-in: its memory is read once it has started, without requests.
"""
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

PLUGIN_CENTER_PORT = 9091
DATA_CENTER_PORT = 9090
ENDPOINT_PORT = 10000
CALL, REPLY = 1, 2
STRING, STOP = 11, 0


def message(kind, name, sequence, fields):
    """A strict binary-protocol message in a frame: `fields` are (id, text) string fields."""
    body = struct.pack(">I", 0x80010000 | kind)
    body += struct.pack(">I", len(name)) + name + struct.pack(">i", sequence)
    for field, text in fields:
        body += struct.pack(">bhI", STRING, field, len(text)) + text
    body += struct.pack(">b", STOP)
    return struct.pack(">I", len(body)) + body


def read_exactly(connection, size):
    data = b""
    while len(data) < size:
        piece = connection.recv(size - len(data))
        if not piece:
            raise ConnectionError("closed")
        data += piece
    return data


def read_frame(connection):
    (size,) = struct.unpack(">I", read_exactly(connection, 4))
    return read_exactly(connection, size)


def call_name_and_sequence(frame):
    (name_size,) = struct.unpack(">I", frame[4:8])
    name = frame[8 : 8 + name_size]
    (sequence,) = struct.unpack(">i", frame[8 + name_size : 12 + name_size])
    return name, sequence


def serve_router(port):
    """A router service that answers every call with the success text {"code":0}."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)

    def answer(connection):
        with connection:
            try:
                while True:
                    name, sequence = call_name_and_sequence(read_frame(connection))
                    connection.sendall(message(REPLY, name, sequence, [(0, b'{"code":0}')]))
            except (ConnectionError, OSError, struct.error):
                pass

    def accept():
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=answer, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


def request(text):
    with socket.create_connection(("127.0.0.1", ENDPOINT_PORT)) as connection:
        connection.sendall(message(CALL, b"request", 1, [(1, text)]))
        read_frame(connection)


def memory(pid):
    """VmRSS, and from smaps_rollup the proportional and the private resident memory, in KB."""
    figures = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                figures["rss_kb"] = int(line.split()[1])
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            fields = {line.split()[0].rstrip(":"): line.split()[1] for line in rollup if ":" in line}
        figures["pss_kb"] = int(fields["Pss"])
        figures["private_kb"] = int(fields["Private_Clean"]) + int(fields["Private_Dirty"])
    except (OSError, KeyError, ValueError):
        pass
    return figures


def wait_until(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return False


def endpoint_accepts():
    try:
        socket.create_connection(("127.0.0.1", ENDPOINT_PORT), timeout=1).close()
        return True
    except OSError:
        return False


def main():
    baseline = sys.argv[1] == "--baseline"
    requests = 0 if baseline else int(sys.argv[1])
    command = sys.argv[sys.argv.index("--") + 1 :]
    serve_router(PLUGIN_CENTER_PORT)
    serve_router(DATA_CENTER_PORT)
    plugin = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    try:
        if baseline:
            time.sleep(2)
            print(json.dumps({"idle": memory(plugin.pid)}))
            return
        if not wait_until(endpoint_accepts, 60):
            sys.exit("drive.py: the plug-in's endpoint never accepted")
        time.sleep(1)  # the announcements made, the process at rest
        idle = memory(plugin.pid)
        started = time.monotonic()
        for _ in range(requests):
            request(b"{}")
        seconds = time.monotonic() - started
        time.sleep(1)
        print(json.dumps({"idle": idle, "after": memory(plugin.pid), "requests": requests,
                          "seconds": round(seconds, 1)}))
    finally:
        plugin.send_signal(signal.SIGTERM)
        try:
            plugin.wait(10)
        except subprocess.TimeoutExpired:
            plugin.kill()
            plugin.wait()


if __name__ == "__main__":
    main()
