#!/usr/bin/python3
"""A real SMTP server (aiosmtpd) on 127.0.0.1 that accepts every message.

It offers AUTH LOGIN (and PLAIN) without TLS and checks the user name and the
password given on the command line; without --user it offers no AUTH at all,
with --plain-only it offers PLAIN alone.

    smtp_sink.py [--user U --password P [--plain-only]] [--dir DIR] [--print] [--lifetime S]
                 [--port N] [--listen ADDRESS] [--tls-cert PEM --tls-key KEY
                 [--starttls [--require-tls] | --implicit]]

Prints "PORT <n>" once it listens (port 0 unless --port is given) on
127.0.0.1, or on --listen (::1 for IPv6). With --dir
every message is kept as DIR/msg-0001.eml (the content as received, dots
already unstuffed) with DIR/msg-0001.json (envelope and login), and every
connection's whole dialogue as DIR/session-0001.log, one line per line on the
wire: "C: " for what the client sent, "S: " for the server's replies, and a
last line "-- closed" once the connection has ended.
With --print each message is printed on standard output between
"----- message N from <x> to <y>" and "----- end of message N".
Stops by itself after --lifetime seconds (default 120; 0 = run until killed).

TLS (with --tls-cert and --tls-key): --starttls offers STARTTLS; with
--require-tls as well, every command but EHLO, NOOP and QUIT is refused
before STARTTLS and AUTH is offered only inside TLS. --implicit speaks TLS
from the first byte. The dialogue log shows the clear text inside TLS and a
line "-- tls" where TLS began.
"""
import argparse
import asyncio
import json
import logging
import os
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

# aiosmtpd warns about an attribute its own AUTH code still sets, on every
# login and through its log as well: a thousand logins filled the pipe of a
# test that reads our output only for the port, and the sink stopped.
warnings.filterwarnings("ignore", category=DeprecationWarning)
logging.getLogger("mail.log").addFilter(lambda record: "login_data is deprecated" not in record.getMessage())


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--user")
    p.add_argument("--password", default="")
    p.add_argument("--dir")
    p.add_argument("--print", action="store_true", dest="print_messages")
    p.add_argument("--lifetime", type=float, default=120.0)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--listen", default="127.0.0.1")
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    p.add_argument("--starttls", action="store_true")
    p.add_argument("--plain-only", action="store_true")
    p.add_argument("--require-tls", action="store_true")
    p.add_argument("--implicit", action="store_true")
    return p.parse_args()


class Store:
    def __init__(self, args):
        self.args = args
        self.messages = 0
        self.sessions = 0

    def path(self, name):
        return os.path.join(self.args.dir, name)


class Recorder:
    """Splits the raw bytes of one connection into lines for its log."""

    def __init__(self, path):
        self.file = open(path, "wb", buffering=0) if path else None
        self.partial = b""

    def client(self, data):
        if not self.file:
            return
        self.partial += data
        *lines, self.partial = self.partial.split(b"\r\n")
        if lines:
            self.file.write(b"".join(b"C: " + line + b"\n" for line in lines))

    def server(self, status):
        if self.file:
            text = status if isinstance(status, bytes) else status.encode("latin-1", "replace")
            self.file.write(b"S: " + text + b"\n")

    def mark(self, text):
        if self.file:
            self.file.write(text.encode() + b"\n")

    def close(self):
        if self.file:
            if self.partial:
                self.file.write(b"C+ " + self.partial + b"\n")
            self.file.write(b"-- closed\n")
            self.file.close()
            self.file = None


class RecordingSMTP(SMTP):
    store = None

    def connection_made(self, transport):
        if getattr(self, "recorder", None) is not None:
            # Called again once STARTTLS has set up TLS on this connection.
            self.recorder.mark("-- tls")
            super().connection_made(transport)
            return
        store = RecordingSMTP.store
        store.sessions += 1
        path = store.path("session-%04d.log" % store.sessions) if store.args.dir else None
        self.recorder = Recorder(path)
        if store.args.implicit:
            self.recorder.mark("-- tls")
        super().connection_made(transport)

    def connection_lost(self, error):
        self.recorder.close()
        super().connection_lost(error)

    def data_received(self, data):
        self.recorder.client(data)
        super().data_received(data)

    async def push(self, status):
        self.recorder.server(status)
        await super().push(status)


class Handler:
    def __init__(self, store):
        self.store = store

    async def handle_DATA(self, server, session, envelope):
        store = self.store
        store.messages += 1
        n = store.messages
        content = envelope.original_content or b""
        if store.args.dir:
            with open(store.path("msg-%04d.eml" % n), "wb") as f:
                f.write(content)
            login = session.auth_data
            if isinstance(login, LoginPassword):
                login = login.login.decode("latin-1")
            meta = {
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "authenticated": bool(session.authenticated),
                "login": login,
            }
            with open(store.path("msg-%04d.json" % n), "w") as f:
                json.dump(meta, f)
        if store.args.print_messages:
            out = sys.stdout.buffer
            out.write(("----- message %d from <%s> to %s\n" % (
                n, envelope.mail_from, ", ".join("<%s>" % r for r in envelope.rcpt_tos))).encode())
            out.write(content.replace(b"\r\n", b"\n"))
            if content and not content.endswith(b"\n"):
                out.write(b"\n")
            out.write(("----- end of message %d\n" % n).encode())
            out.flush()
        return "250 OK message %d accepted" % n


def make_authenticator(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword):
            ok = (auth_data.login == user.encode("latin-1")
                  and auth_data.password == password.encode("latin-1"))
            return AuthResult(success=ok, handled=False, auth_data=auth_data)
        return AuthResult(success=False, handled=False)
    return check


async def main():
    args = parse_args()
    if args.dir:
        os.makedirs(args.dir, exist_ok=True)
    store = Store(args)
    RecordingSMTP.store = store
    handler = Handler(store)
    kwargs = dict(hostname="sink.test", ident="tervolin test sink",
                  data_size_limit=0, auth_require_tls=False)
    if args.user is not None:
        kwargs["authenticator"] = make_authenticator(args.user, args.password)
        if args.plain_only:
            kwargs["auth_exclude_mechanism"] = ["LOGIN"]
    else:
        # No authenticator: nothing to log in with, so offer no AUTH line.
        kwargs["auth_exclude_mechanism"] = ["LOGIN", "PLAIN"]
    context = None
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
    if args.starttls:
        kwargs["tls_context"] = context
        if args.require_tls:
            kwargs["require_starttls"] = True
            kwargs["auth_require_tls"] = True
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: RecordingSMTP(handler, **kwargs),
                                      args.listen, args.port,
                                      ssl=context if args.implicit else None)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    try:
        if args.lifetime > 0:
            await asyncio.wait_for(stop, args.lifetime)
        else:
            await stop
    except asyncio.TimeoutError:
        pass
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
