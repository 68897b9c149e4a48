#!/usr/bin/python3
# A hostile case for bench/bounds: user namespaces made by short-lived children and held open here,
# as many as it can for 6 seconds; it writes how many, then holds them a while.
import ctypes
import os
import resource
import socket
import time

CLONE_NEWUSER = 0x10000000
libc = ctypes.CDLL(None, use_errno=True)
resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
ours, theirs = socket.socketpair()
held, end = [], time.monotonic() + 6
while time.monotonic() < end:
    pid = os.fork()
    if pid == 0:
        if libc.unshare(CLONE_NEWUSER) == 0:
            socket.send_fds(theirs, [b"y"], [os.open("/proc/self/ns/user", os.O_RDONLY)])
        else:
            theirs.send(b"n")
        os._exit(0)
    _, fds, _, _ = socket.recv_fds(ours, 1, 1)
    os.waitpid(pid, 0)
    if not fds:
        break
    held += fds
print("namespaces made:", len(held), flush=True)
time.sleep(3)
