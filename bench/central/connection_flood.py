#!/usr/bin/env python3
"""Floods a qmesh-central with idle connections and unfinished large bodies and reports what it costs the
server (resident memory, threads) and how many connections it kept or refused.

    bench/central/connection_flood.py BUILD/src/central/qmesh-central [idle] [partial]
"""
import os, resource, socket, struct, subprocess, sys, tempfile, time

binary = sys.argv[1]
idle_count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
partial_count = int(sys.argv[3]) if len(sys.argv) > 3 else 300
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

folder = tempfile.mkdtemp(prefix="qmesh-flood-")
port_file = os.path.join(folder, "port")
open(os.path.join(folder, "empty.ini"), "w").close()
server = subprocess.Popen([binary, "--config", os.path.join(folder, "empty.ini"), "--server", "127.0.0.1:0",
                           "--port-file", port_file, "--log-level", "warning",
                           "--max-connections-per-address", "0"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while not (os.path.exists(port_file) and open(port_file).read().strip()):
    time.sleep(0.05)
port = int(open(port_file).read())


def usage():
    status = open(f"/proc/{server.pid}/status").read()
    fields = dict(line.split(":", 1) for line in status.splitlines())
    return int(fields["VmRSS"].split()[0]) // 1024, int(fields["Threads"])


def still_open(sockets):
    alive = 0
    for s in sockets:
        s.setblocking(False)
        try:
            alive += 1 if s.recv(1) else 0
        except BlockingIOError:
            alive += 1
        except OSError:
            pass
    return alive


print(f"start: {usage()[0]} MiB, {usage()[1]} threads")
idle = []
for _ in range(idle_count):
    s = socket.create_connection(("127.0.0.1", port))
    idle.append(s)
time.sleep(0.5)
rss, threads = usage()
print(f"{idle_count} idle connections: {rss} MiB, {threads} threads; still open: {still_open(idle)} "
      f"(the rest refused at the cap)")
partial = []
body = b"\0" * (4 << 20)
for _ in range(partial_count):
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    try:
        s.send(struct.pack("<I", (4 << 20) - 1) + body[:2 << 20])  # a 4 MiB body, half sent
    except OSError:
        pass
    partial.append(s)
time.sleep(0.5)
rss, threads = usage()
print(f"then {partial_count} half-sent 4 MiB bodies: {rss} MiB, {threads} threads; "
      f"half-sent still open: {still_open(partial)} (a body before the login is at most 64 KiB)")
server.terminate()
started = time.monotonic()
server.wait()
print(f"SIGTERM to exit: {1000 * (time.monotonic() - started):.0f} ms")
