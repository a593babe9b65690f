#!/usr/bin/env python3
"""The far end of a serial line for Windows programs tested under Wine.

A Windows test cannot reach a pseudo-terminal's master, so this Linux process holds it
and takes orders over TCP. Each session gets a fresh pty, which Wine's COM name links to
(dosdevices/comN) and libmodemshim gives modem lines (MODEMSHIM_DEVICE names a link this
process points at the pty; MODEMSHIM_FILE holds the lines). Orders are text lines; every
answer is one line, "ok [...]" or "error <why>". Bytes travel as hexadecimal.

  open                 a fresh pty behind the COM name, lines as a UART's at opening
  send HEX             the far end sends these bytes
  recv COUNT MS        the bytes the program sent, once COUNT have come or MS have passed
  lines                the lines that are on, e.g. "ok CTS"
  cts 0|1              the far end switches CTS
  termios              the line settings the program made: "ok 9600 8 N 1 rtscts=0 ixon=0 ixoff=0"
  unit BANNER SETUP PROMPT [OFF-MS]
                       plays a unit from now on: when the program clears RTS after having
                       set it, CTS goes off 1.1 s later and on again OFF-MS (50) ms after
                       that (an RFC 2217 server that polls the lines needs over a second), and
                       the banner follows; 0x31 is answered with SETUP, 0x32 with PROMPT
                       and the next 8 bytes are taken as the setup being programmed
  received             every byte the program sent since the session opened
  hangup               the far end goes away: the pty's master is closed
  pull ERRNO           the adapter is pulled out: every modem-line request fails with ERRNO
"""
import argparse
import fcntl
import os
import selectors
import socket
import termios
import time
import tty

LINE_NAMES = ["DTR", "RTS", "CTS", "DSR", "CD", "RI"]
AT_OPENING = {"DTR", "RTS", "CTS"}


class Lines:
    """libmodemshim's state file, under the flock() the library takes."""

    def __init__(self, path):
        self.path = path

    def _locked(self, lock, change=None):
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(fd, lock)
            words = os.pread(fd, 128, 0).decode().split()
            on = AT_OPENING if not words else {w for w in words if w in LINE_NAMES}
            if change:
                on = change(on)
                text = " ".join(n for n in LINE_NAMES if n in on) or "none"
                os.ftruncate(fd, 0)
                os.pwrite(fd, (text + "\n").encode(), 0)
            return on
        finally:
            os.close(fd)

    def read(self):
        return self._locked(fcntl.LOCK_SH)

    def reset(self):
        self._locked(fcntl.LOCK_EX, lambda on: set(AT_OPENING))

    def pull(self, error):
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            os.ftruncate(fd, 0)
            os.pwrite(fd, f"fail={int(error)}\n".encode(), 0)
        finally:
            os.close(fd)

    def set_cts(self, on):
        self._locked(fcntl.LOCK_EX, lambda lines: (lines | {"CTS"}) if on else (lines - {"CTS"}))


def replace_link(link, target):
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(target, link)


class Session:
    def __init__(self, args, lines):
        self.master, self.slave = os.openpty()
        # Raw both ways: the pty must not echo, translate line ends or swallow bytes.
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        replace_link(args.device_link, self.path)
        replace_link(os.path.join(args.dosdevices, args.com.lower()), self.path)
        lines.reset()
        self.lines = lines
        self.incoming = bytearray()  # sent by the program, not yet taken by recv
        self.received = bytearray()  # everything the program sent
        self.unit = None

    def close(self):
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None

    def take_input(self):
        while self.master is not None:
            try:
                chunk = os.read(self.master, 4096)
            except (BlockingIOError, OSError):
                return
            if not chunk:
                return
            self.incoming += chunk
            self.received += chunk
            if self.unit:
                for byte in chunk:
                    self.unit.take(byte)

    def send(self, data):
        view = memoryview(data)
        while view:
            try:
                view = view[os.write(self.master, view):]
            except BlockingIOError:
                time.sleep(0.001)

    def settings(self):
        iflag, _, cflag, _, ispeed, _, _ = termios.tcgetattr(self.slave)
        speeds = {getattr(termios, f"B{b}"): b for b in (300, 1200, 2400, 4800, 9600, 19200, 38400)}
        size = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE]
        parity = "N" if not cflag & termios.PARENB else ("O" if cflag & termios.PARODD else "E")
        stop = 2 if cflag & termios.CSTOPB else 1
        return (f"{speeds.get(ispeed, ispeed)} {size} {parity} {stop} "
                f"rtscts={int(bool(cflag & termios.CRTSCTS))} "
                f"ixon={int(bool(iflag & termios.IXON))} ixoff={int(bool(iflag & termios.IXOFF))}")


class Unit:
    """A unit at the far end, switched off and on as an operator would when asked."""

    def __init__(self, session, banner, setup, prompt, off=0.05):
        self.session, self.banner, self.setup, self.prompt = session, banner, setup, prompt
        self.off = off
        self.phase = "on"
        self.ready = True
        self.since = 0.0
        self.programming = 0

    def take(self, byte):
        if self.programming:
            self.programming -= 1
        elif byte == 0x31:
            self.session.send(self.setup)
        elif byte == 0x32:
            self.session.send(self.prompt)
            self.programming = 8

    def turn(self):
        now = time.monotonic()
        if self.phase == "on":
            if "RTS" in self.session.lines.read():
                self.ready = True
            elif self.ready:
                self.phase, self.since = "waiting", now
        elif self.phase == "waiting" and now - self.since >= 1.1:
            self.session.lines.set_cts(False)
            self.phase, self.since = "off", now
        elif self.phase == "off" and now - self.since >= self.off:
            self.session.lines.set_cts(True)
            self.phase, self.ready, self.programming = "on", False, 0
            self.session.send(self.banner)


def serve(args):
    lines = Lines(args.lines)
    listener = socket.create_server(("127.0.0.1", 0))
    with open(args.port_file + ".part", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(args.port_file + ".part", args.port_file)

    session = None
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        stream = client.makefile("rwb", buffering=0)
        pending = b""
        waiting = None  # (count, deadline) of an unanswered recv
        client.setblocking(False)
        while True:
            if session:
                session.take_input()
                if session.unit:
                    session.unit.turn()
            if waiting and session:
                count, deadline = waiting
                if len(session.incoming) >= count or time.monotonic() >= deadline:
                    taken = bytes(session.incoming[:count])
                    del session.incoming[:count]
                    client.sendall(b"ok " + taken.hex().encode() + b"\n")
                    waiting = None
            try:
                chunk = client.recv(65536)
                if not chunk:
                    break
                pending += chunk
            except BlockingIOError:
                time.sleep(0.002)
            while b"\n" in pending and not waiting:
                line, pending = pending.split(b"\n", 1)
                words = line.decode().split()
                if not words:
                    continue
                try:
                    answer, waiting = order(words, args, lines, session, waiting)
                    if isinstance(answer, Session):
                        session, answer = answer, "ok " + answer.path
                    if words[0] == "hangup":
                        session = None
                except Exception as error:  # the test reads the reason
                    answer = f"error {error}"
                if answer is not None:
                    client.sendall(answer.encode() + b"\n")
        stream.close()
        client.close()


def order(words, args, lines, session, waiting):
    command = words[0]
    if command == "open":
        if session:
            session.close()
        return Session(args, lines), None
    if not session:
        raise RuntimeError("no session open")
    if command == "send":
        session.send(bytes.fromhex(words[1]))
        return "ok", None
    if command == "recv":
        return None, (int(words[1]), time.monotonic() + int(words[2]) / 1000)
    if command == "lines":
        on = lines.read()
        return "ok " + " ".join(n for n in LINE_NAMES if n in on), None
    if command == "cts":
        lines.set_cts(words[1] == "1")
        return "ok", None
    if command == "termios":
        return "ok " + session.settings(), None
    if command == "unit":
        off = int(words[4]) / 1000 if len(words) > 4 else 0.05
        session.unit = Unit(session, *(bytes.fromhex(w) for w in words[1:4]), off)
        return "ok", None
    if command == "received":
        return "ok " + bytes(session.received).hex(), None
    if command == "pull":
        lines.pull(words[1])
        return "ok", None
    if command == "hangup":
        session.close()
        return "ok", None
    raise RuntimeError(f"unknown order {command}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dosdevices", required=True, help="the Wine prefix's dosdevices folder")
    parser.add_argument("--com", required=True, help="the COM name the pty stands behind")
    parser.add_argument("--device-link", required=True, help="MODEMSHIM_DEVICE")
    parser.add_argument("--lines", required=True, help="MODEMSHIM_FILE")
    parser.add_argument("--port-file", required=True, help="gets the TCP port")
    serve(parser.parse_args())
