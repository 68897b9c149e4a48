#!/usr/bin/env python3
"""Runs the native program on a pseudo-terminal and types keys into it, as a person would: each
step waits until the screen ends with the step's text, shown after the keys of the step before,
then types the step's keys. Reads the
steps as JSON from standard input, a list of [text, keys] pairs, and prints as JSON what the
terminal showed (the raw bytes, as Latin-1 text) and the exit status.

    native_screen.py PROGRAM < steps.json
"""
import json
import os
import pty
import select
import signal
import sys
import time


def main():
    program = sys.argv[1]
    steps = json.load(sys.stdin)
    pid, master = pty.fork()
    if pid == 0:
        os.execv(program, [program])
    screen = b""
    deadline = time.monotonic() + 20

    def read_some():
        """Reads what has come; False once the program has ended and closed the terminal."""
        nonlocal screen
        if time.monotonic() > deadline:
            raise SystemExit(f"timed out; the screen: {screen!r}")
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            return True
        try:
            data = os.read(master, 4096)
        except OSError:
            return False
        screen += data
        return bool(data)

    def read_until_quiet():
        """Reads until nothing more has come for a while."""
        nonlocal screen
        while select.select([master], [], [], 0.1)[0]:
            try:
                data = os.read(master, 4096)
            except OSError:
                return
            if not data:
                return
            screen += data

    typed_at = 0  # the text a step waits for comes after what the step before it typed
    for text, keys in steps:
        while not (screen.endswith(text.encode()) and len(screen) - len(text) >= typed_at):
            if not read_some():
                raise SystemExit(f"the program ended before {text!r}; the screen: {screen!r}")
        typed_at = len(screen)
        if "\n" in keys.strip("\r\n") or "\r" in keys.strip("\r\n"):
            # Lines pasted at once are echoed at once, before the program answers the first:
            # the program is stopped until the whole echo is on the screen, as otherwise, woken
            # by the first line, it could write its answer into the middle of that echo, as the
            # scheduler happens to run it.
            os.kill(pid, signal.SIGSTOP)
            os.write(master, keys.encode())
            read_until_quiet()
            os.kill(pid, signal.SIGCONT)
            continue
        os.write(master, keys.encode())
        # Printable keys are echoed before the next step types: a Ctrl-C would otherwise flush
        # their echo from the terminal's output before it is read.
        if keys.isprintable():
            while not screen.endswith(keys.encode()):
                if not read_some():
                    break
    while read_some():
        pass
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    json.dump({"screen": screen.decode("latin-1"), "status": code}, sys.stdout)


main()
