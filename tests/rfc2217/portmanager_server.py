#!/usr/bin/python3
"""An RFC 2217 server for the tests: pyserial's PortManager serving one serial device
to one client at a time, on 127.0.0.1 only.

    portmanager_server.py --port PORT [--preset 1200,8,N,2] [--poll SECONDS] DEVICE

The device is opened once, at start, with the preset line settings, so that a client
has to change them. While a client is connected the modem lines are read every --poll
seconds and changes are reported to it. The server runs until it is killed.
"""

import argparse
import socket
import sys
import threading

import serial
import serial.rfc2217


class Connection:
    """What PortManager writes to: the client's socket, shared by two threads."""

    def __init__(self, client):
        self.client = client
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            self.client.sendall(data)


def serve(client, port, poll):
    connection = Connection(client)
    manager = serial.rfc2217.PortManager(port, connection)
    stop = threading.Event()

    def device_to_client():
        # The read's time-out is the modem lines' poll interval.
        try:
            while not stop.is_set():
                data = port.read(port.in_waiting or 1)
                if data:
                    connection.write(b"".join(manager.escape(data)))
                manager.check_modem_lines()
        except (OSError, serial.SerialException):
            pass
        finally:
            stop.set()

    reader = threading.Thread(target=device_to_client, daemon=True)
    reader.start()
    try:
        while not stop.is_set():
            data = client.recv(1024)
            if not data:
                break
            port.write(b"".join(manager.filter(data)))
    except OSError:
        pass
    finally:
        stop.set()
        reader.join()
        client.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--preset", default="9600,8,N,1")
    parser.add_argument("--poll", type=float, default=0.01)
    parser.add_argument("device")
    args = parser.parse_args()

    baud, bits, parity, stops = args.preset.split(",")
    port = serial.Serial()
    port.port = args.device
    port.baudrate = int(baud)
    port.bytesize = int(bits)
    port.parity = parity
    port.stopbits = int(stops)
    port.timeout = args.poll
    port.open()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(1)
    print("listening", args.port, flush=True)
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        serve(client, port, args.poll)


if __name__ == "__main__":
    sys.exit(main())
