#!/usr/bin/python3
"""A serial port with a modem on it, shared over RFC 2217 by pyserial's own
server (serial.rfc2217.PortManager), for the end-to-end tests. The port is
a stand-in whose modem lines the test sets through standard input:

  lines CTS DSR RI CD   levels 0 or 1; the server notifies what changed
  raw HEX               one NOTIFY-MODEMSTATE with exactly this value
  stale HEX             sent first to every client from now on, as a server
                        that keeps the last session's state does
  send HEX              bytes from the modem to the client
  drop                  closes the client's connection
  flood                 from now on asks the client IAC DO <unknown option>
                        again and again and never reads its answers, as a
                        hostile server would, until the client lets go
  quit

It listens on 127.0.0.1 at the port given (0: any free one) and prints
"listening PORT", then one line for each thing the client did:
"connected", "closed", "baud N", "datasize N", "parity P", "stopbits N",
"dtr 0|1", "rts 0|1", "data HEX". A second client while one is connected is
turned away with "Port already in use", as ser2net does.
"""
import os
import select
import socket
import sys

import serial
import serial.rfc2217 as rfc2217


class FakePort:
    """What PortManager reads and sets on a serial port, and nothing more."""

    def __init__(self, log):
        self._log = log
        self.cts = self.dsr = self.ri = self.cd = False
        self.xonxoff = self.rtscts = self.break_condition = False
        self._values = {"baudrate": 9600, "bytesize": 8, "parity": serial.PARITY_NONE,
                        "stopbits": serial.STOPBITS_ONE, "dtr": False, "rts": False}

    def __getattr__(self, name):
        values = self.__dict__.get("_values", {})
        if name in values:
            return values[name]
        raise AttributeError(name)

    def __setattr__(self, name, value):
        if name in ("baudrate", "bytesize", "parity", "stopbits", "dtr", "rts"):
            self._values[name] = value
            label = {"baudrate": "baud", "bytesize": "datasize", "stopbits": "stopbits"}.get(name, name)
            if isinstance(value, bool):
                value = int(value)
            self._log("%s %s" % (label, value))
        else:
            object.__setattr__(self, name, value)

    def reset_input_buffer(self):
        pass

    def reset_output_buffer(self):
        pass


class Connection:
    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(4)
    say("listening %d" % listener.getsockname()[1])
    fake = FakePort(say)
    client = None
    manager = None
    stale = None
    stdin = sys.stdin.buffer.raw if hasattr(sys.stdin.buffer, "raw") else sys.stdin.buffer
    pending = b""
    while True:
        watched = [listener, stdin] + ([client] if client else [])
        ready, _, _ = select.select(watched, [], [])
        if listener in ready:
            sock, _ = listener.accept()
            if client is not None:
                sock.sendall(b"Port already in use\r\n")
                sock.close()
            else:
                client = sock
                if stale is not None:
                    Connection(client).write(rfc2217.IAC + rfc2217.SB + rfc2217.COM_PORT_OPTION +
                                             rfc2217.SERVER_NOTIFY_MODEMSTATE + bytes([stale]) +
                                             rfc2217.IAC + rfc2217.SE)
                manager = rfc2217.PortManager(fake, Connection(client))
                say("connected")
        if client is not None and client in ready:
            try:
                data = client.recv(4096)
            except OSError:
                data = b""
            if not data:
                client.close()
                client = manager = None
                say("closed")
            else:
                passed = b"".join(manager.filter(data))
                if passed:
                    say("data " + passed.hex())
        if stdin in ready:
            chunk = os.read(stdin.fileno(), 4096)
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.decode().split()
                if not words:
                    continue
                if words[0] == "quit":
                    return
                if words[0] == "lines":
                    fake.cts, fake.dsr, fake.ri, fake.cd = (w == "1" for w in words[1:5])
                    if manager:
                        manager.check_modem_lines()
                elif words[0] == "raw" and manager:
                    manager.rfc2217_send_subnegotiation(rfc2217.SERVER_NOTIFY_MODEMSTATE,
                                                        bytes([int(words[1], 16)]))
                elif words[0] == "stale":
                    stale = int(words[1], 16)
                elif words[0] == "send" and client:
                    Connection(client).write(b"".join(manager.escape(bytes.fromhex(words[1]))))
                elif words[0] == "flood" and client:
                    say("ok flood")
                    request = (rfc2217.IAC + rfc2217.DO + bytes([99])) * 4096
                    try:
                        while True:
                            client.sendall(request)
                    except OSError:
                        pass
                    client.close()
                    client = manager = None
                    say("closed")
                    continue
                elif words[0] == "drop" and client:
                    client.close()
                    client = manager = None
                    say("closed")
                say("ok " + words[0])


if __name__ == "__main__":
    main()
