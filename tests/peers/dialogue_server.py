#!/usr/bin/python3
"""Scripted dialogue server for the transport and protocol tests.

Binds 127.0.0.1 on a port the OS chooses, prints "PORT <n>", accepts
connections and plays a script on each: sends replies, reads and records the
client's lines, waits, stays silent, closes or resets. Every line received is
printed as "RECV <json string>" (latin-1 text) so a test can assert the exact
command sequence; "EOF" is printed when the client closed, "DONE" when a
script ended. The process ends by itself after --lifetime seconds.

The script is a JSON list of steps (--script '<json>'):
  {"send": "220 hi\\r\\n"}             bytes (latin-1); "chunk": n splits the
                                        write into n-byte packets, "gap_ms"
                                        waits between them (TCP_NODELAY on)
  {"fill": n, "byte": "a", "end": "\\r\\n"}  n copies of a byte, then "end"
  {"recv_line": 1}                      read and record one line (n lines)
  {"recv_all": true}                    read to the client's close; "DATA <json>"
  {"sleep_ms": n}                       pause
  {"silent": true}                      send nothing until the client closes
  {"close": true}                       close the connection (FIN)
  {"reset": true}                       close with a reset (RST)
Options: --lf-only turns every CR LF of "send" into LF; --connections N plays
the script on N connections one after the other; --never-accept listens
with a full backlog and accepts nothing (connects to it never complete).
"""
import argparse
import json
import signal
import socket
import struct
import sys
import time


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Reader:
    def __init__(self, conn):
        self.conn = conn
        self.buf = b""
        self.eof = False

    def line(self):
        while b"\n" not in self.buf:
            data = self.conn.recv(65536)
            if not data:
                self.eof = True
                return None
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        if line.endswith(b"\r"):
            line = line[:-1]
        return line

    def rest(self):
        data = self.buf
        self.buf = b""
        while True:
            chunk = self.conn.recv(65536)
            if not chunk:
                self.eof = True
                return data
            data += chunk


def send(conn, data, chunk, gap_ms):
    if not chunk:
        conn.sendall(data)
        return
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for i in range(0, len(data), chunk):
        conn.sendall(data[i:i + chunk])
        if gap_ms:
            time.sleep(gap_ms / 1000.0)


def play(conn, script, lf_only):
    reader = Reader(conn)
    for step in script:
        if "send" in step or "fill" in step:
            if "send" in step:
                data = step["send"].encode("latin-1")
            else:
                data = step.get("byte", "a").encode("latin-1") * step["fill"] + step.get("end", "").encode("latin-1")
            if lf_only:
                data = data.replace(b"\r\n", b"\n")
            send(conn, data, step.get("chunk", 0), step.get("gap_ms", 0))
        elif "recv_line" in step:
            for _ in range(int(step["recv_line"])):
                line = reader.line()
                if line is None:
                    say("EOF")
                    return
                say("RECV " + json.dumps(line.decode("latin-1")))
        elif "recv_all" in step:
            say("DATA " + json.dumps(reader.rest().decode("latin-1")))
        elif "sleep_ms" in step:
            time.sleep(step["sleep_ms"] / 1000.0)
        elif "silent" in step:
            reader.rest()
        elif "close" in step:
            conn.shutdown(socket.SHUT_RDWR)
            conn.close()
            say("DONE")
            return
        elif "reset" in step:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            say("DONE")
            return
    say("DONE")
    # Keep the connection until the client closes it.
    try:
        reader.rest()
        say("EOF")
    except OSError:
        pass
    conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", default="[]")
    parser.add_argument("--lf-only", action="store_true")
    parser.add_argument("--connections", type=int, default=1)
    parser.add_argument("--never-accept", action="store_true")
    parser.add_argument("--lifetime", type=int, default=60)
    args = parser.parse_args()
    signal.alarm(args.lifetime)
    script = json.loads(args.script)

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    if args.never_accept:
        # A backlog of 0 holds one finished connection; once it is taken by
        # the fillers below, the kernel drops further SYNs, so a client's
        # connect stays pending without any packet leaving loopback.
        server.listen(0)
        port = server.getsockname()[1]
        fillers = []
        for _ in range(3):
            f = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            f.setblocking(False)
            f.connect_ex(("127.0.0.1", port))
            fillers.append(f)
        time.sleep(0.2)
        say("PORT %d" % port)
        while True:
            time.sleep(1)
    server.listen(8)
    say("PORT %d" % server.getsockname()[1])
    for _ in range(args.connections):
        conn, _ = server.accept()
        try:
            play(conn, script, args.lf_only)
        except (BrokenPipeError, ConnectionResetError):
            say("EOF")


if __name__ == "__main__":
    main()
