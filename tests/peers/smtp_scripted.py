#!/usr/bin/python3
"""A scripted SMTP server on 127.0.0.1 for the odd cases a real server won't play.

    smtp_scripted.py [--script JSON] [--log FILE] [--lifetime S]

Prints "PORT <n>" once it listens on a port the OS chose, then one line per
event, flushed at once, on standard output or (with --log, for long
transcripts that would fill a pipe nobody reads yet) into FILE:
    CONNECT <n>        a client connected (n counts from 1)
    C: <line>          a command line received (without CR LF)
    D: <line>          a line received between DATA and the final "."
    S: <line>          a reply line sent
    CLOSED <n>         the connection ended

The script is a JSON object:
    "greeting":  the first reply, or "SILENT" to accept and never answer;
    "replies":   {"EHLO": [r1, r2, ...], "AUTH": [...], ...}: the replies to
                 each command verb (the first word, upper-cased), used in turn
                 across the whole run, the last one again once the list ends;
    "lf_only":   end reply lines with LF instead of CR LF;
    "split":     send every reply one byte at a time;
    "delay":     wait this many seconds before every reply (the greeting
                 included): a slow server whose each reply is in time;
    "deaf_after_data": after the 354 reply to DATA stop reading and never
                 answer (the client's writes back up);
    "log_reads": log "READ <n>" for every receive that brings n line ends
                 (a pipelined group arrives as one READ of several lines);
    "no_accept": never accept: the listen queue is filled at start, so a
                 further connect waits for ever (a server that does not take
                 calls, for the bound on connecting).
Besides the verbs, three keys answer the lines that are not commands:
    "AUTH_USER" the line after a 334 answer to AUTH, "AUTH_PASS" the one after
    that, "DOT" the end of the message text.
A reply r is a string (one line), a list of strings (a multi-line reply, the
lines sent as they stand), "SILENT" (send nothing and stop answering this
connection), "CLOSE" (close the connection without a reply), or
{"huge": N, "code": "250"} (one reply line of N bytes after the code),
{"auth_words": N} (a 250 reply announcing N distinct login mechanisms, M0 to
M<N-1>, on "250-AUTH" lines of at most 1000 words each, then "250 HELP"), or
{"endless": line} (that line sent again and again until the client goes).
A 221 reply closes the connection after it is sent.
Stops by itself after --lifetime seconds (default 60).
"""
import argparse
import json
import socket
import sys
import threading
import time

from peer_process import listen, serve

DEFAULTS = {
    "greeting": "220 scripted.test ESMTP ready",
    "EHLO": [["250-scripted.test greets you", "250-AUTH LOGIN", "250 HELP"]],
    "HELO": ["250 scripted.test"],
    "RSET": ["250 OK"],
    "MAIL": ["250 OK sender"],
    "RCPT": ["250 OK recipient"],
    "DATA": ["354 Send the text"],
    "DOT": ["250 OK queued"],
    "AUTH": ["334 VXNlcm5hbWU6"],
    "AUTH_USER": ["334 UGFzc3dvcmQ6"],
    "AUTH_PASS": ["235 Authenticated"],
    "QUIT": ["221 Bye"],
    "NOOP": ["250 OK"],
    "EXPN": ["250 Expanded <list@scripted.test>"],
    "VRFY": ["250 User <user@scripted.test>"],
}

lock = threading.Lock()
out = sys.stdout.buffer  # replaced by the --log file


def emit(text):
    with lock:
        out.write(text + b"\n")
        out.flush()


class Script:
    def __init__(self, plan):
        self.greeting = plan.get("greeting", DEFAULTS["greeting"])
        self.lf_only = bool(plan.get("lf_only", False))
        self.split = bool(plan.get("split", False))
        self.delay = float(plan.get("delay", 0))
        self.deaf_after_data = bool(plan.get("deaf_after_data", False))
        self.log_reads = bool(plan.get("log_reads", False))
        self.queues = {k: list(v) for k, v in DEFAULTS.items() if k != "greeting"}
        for verb, replies in plan.get("replies", {}).items():
            self.queues[verb.upper()] = list(replies)
        self.used = {}

    def next(self, key):
        with lock:
            q = self.queues.get(key)
            if not q:
                return "500 Unknown command"
            i = self.used.get(key, 0)
            self.used[key] = i + 1
            return q[min(i, len(q) - 1)]


class Connection:
    def __init__(self, sock, number, script):
        self.sock = sock
        self.number = number
        self.script = script
        self.buffer = b""

    def read_line(self):
        while b"\n" not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                return None
            if self.script.log_reads:
                emit(b"READ %d" % data.count(b"\n"))
            self.buffer += data
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line[:-1] if line.endswith(b"\r") else line

    def send_reply(self, reply):
        """Sends one reply; False when the connection is to stop."""
        if self.script.delay:
            time.sleep(self.script.delay)
        if reply == "SILENT":
            emit(b"SILENT")
            while self.sock.recv(65536):
                pass
            return False
        if reply == "CLOSE":
            return False
        if isinstance(reply, dict) and "endless" in reply:
            emit(b"S: " + reply["endless"].encode("latin-1") + b" <endless>")
            data = (reply["endless"].encode("latin-1") + b"\r\n") * 4096
            while True:
                self.sock.sendall(data)
        if isinstance(reply, dict) and "huge" in reply:
            code = reply.get("code", "250").encode()
            emit(b"S: " + code + b" <%d bytes>" % reply["huge"])
            self.write(code + b" " + b"x" * reply["huge"])
            return True
        if isinstance(reply, dict) and "auth_words" in reply:
            n = reply["auth_words"]
            emit(b"S: 250-AUTH <%d words>" % n)
            for start in range(0, n, 1000):
                words = " ".join("M%d" % i for i in range(start, min(n, start + 1000)))
                self.write(b"250-AUTH " + words.encode())
            self.write(b"250 HELP")
            return True
        lines = [reply] if isinstance(reply, str) else reply
        for line in lines:
            data = line.encode("latin-1")
            emit(b"S: " + data)
            self.write(data)
        return not lines or not lines[-1].startswith("221")

    def write(self, data):
        data += b"\n" if self.script.lf_only else b"\r\n"
        if self.script.split:
            for i in range(len(data)):
                self.sock.sendall(data[i:i + 1])
                time.sleep(0.001)
        else:
            self.sock.sendall(data)

    def run(self):
        emit(b"CONNECT %d" % self.number)
        try:
            if not self.send_reply(self.script.greeting):
                return
            auth_step = None
            while True:
                line = self.read_line()
                if line is None:
                    return
                if auth_step:
                    emit(b"C: " + line)
                    reply = self.script.next(auth_step)
                    auth_step = "AUTH_PASS" if auth_step == "AUTH_USER" and _code(reply) == "334" else None
                    if not self.send_reply(reply):
                        return
                    continue
                emit(b"C: " + line)
                verb = line.split(b" ", 1)[0].decode("latin-1").upper()
                reply = self.script.next(verb)
                if verb == "AUTH" and _code(reply) == "334":
                    auth_step = "AUTH_USER"
                if not self.send_reply(reply):
                    return
                if verb == "DATA" and _code(reply) == "354" and self.script.deaf_after_data:
                    emit(b"DEAF")
                    time.sleep(600)
                    return
                if verb == "DATA" and _code(reply) == "354":
                    while True:
                        text = self.read_line()
                        if text is None:
                            return
                        if text == b".":
                            emit(b"C: .")
                            break
                        emit(b"D: " + text)
                    if not self.send_reply(self.script.next("DOT")):
                        return
        except OSError:
            pass
        finally:
            try:
                self.sock.close()
            except OSError:
                pass
            emit(b"CLOSED %d" % self.number)


def _code(reply):
    first = reply if isinstance(reply, str) else (reply[0] if isinstance(reply, list) and reply else "")
    return first[:3] if isinstance(first, str) else ""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--script", default="{}")
    p.add_argument("--lifetime", type=float, default=60.0)
    p.add_argument("--log")
    args = p.parse_args()
    global out
    if args.log:
        out = open(args.log, "wb")
    script = Script(json.loads(args.script))
    plan = json.loads(args.script)
    if plan.get("no_accept"):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        filler = socket.create_connection(listener.getsockname())  # takes the one place in the queue
        print("PORT %d" % listener.getsockname()[1], flush=True)
        time.sleep(args.lifetime)
        filler.close()
        return
    number = 0

    def accepted(sock, deadline):
        nonlocal number
        sock.settimeout(max(1.0, deadline - time.monotonic()))
        number += 1
        threading.Thread(target=Connection(sock, number, script).run, daemon=True).start()

    serve(listen(backlog=16), accepted, args.lifetime, threaded=False)


if __name__ == "__main__":
    main()
