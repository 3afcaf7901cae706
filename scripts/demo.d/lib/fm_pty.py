"""Imported by demo steps: the host end of the controller emulator's pty for its FM core.
FmPty(path).reg(register, read, data) sends one 0xFC15 command and returns its return
parameters (tx() the same through the transmitter's 0xFC82); event() gives the next HCI
event (b"" after the limit)."""
import os
import select
import termios
import time
import tty


class FmPty:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        a = termios.tcgetattr(self.fd)
        a[4] = a[5] = termios.B115200
        termios.tcsetattr(self.fd, termios.TCSANOW, a)
        self.buf = b""

    def event(self, limit=3.0):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            b = self.buf
            if len(b) >= 3 and len(b) >= 3 + b[2]:
                e, self.buf = b[1:3 + b[2]], b[3 + b[2]:]
                return e
            if select.select([self.fd], [], [], 0.05)[0]:
                self.buf += os.read(self.fd, 4096)
        return b""

    def reg(self, r, rd, data, op=0xFC15):
        p = bytes([r, rd]) + bytes(data)
        os.write(self.fd, bytes([1, op & 0xFF, op >> 8, len(p)]) + p)
        while True:
            e = self.event()
            if e[:1] == b"\x0e" or not e:
                return e[5:]

    def tx(self, r, rd, data):
        return self.reg(r, rd, data, 0xFC82)
