#!/usr/bin/python3
"""Runs Debian's nginx on 127.0.0.1 for the HTTP client's tests and benchmarks.

Usage: http_nginx.py [--site DIR] [--big-mib N] [--lifetime SECONDS] [--port N]
                     [--cert PEM --key PEM] [--redirect]

Serves a copy of DIR (default: http_site beside this script) from a private
temporary directory (configuration, logs, pid file and temp paths live there
too), plus, with --big-mib, a file /big.bin of N MiB. Works as root (the
workers then run as nobody, so the tree is made world-readable) and as an
ordinary user. Prints "PORT <n>" once nginx answers and "ROOT <dir>" after
it; stops nginx and removes the directory on SIGTERM or after the lifetime.

With --cert and --key the port speaks HTTPS with that certificate, and also
answers /echo with "cookie=[<the request's Cookie>]", /secure-cookie with a
302 to the plain /echo setting the cookie "s=1; Secure", and /loop with a
301 to the plain /loop. --redirect adds a plain http port (printed as
"PLAIN <n>" before "ROOT") that answers /echo the same way and everything
else with a 301 to the same path on the HTTPS port.
"""
import argparse
import os
import shutil
import signal
import tempfile

import daemon

HERE = os.path.dirname(os.path.abspath(__file__))
# An ordinary user's PATH often lacks /usr/sbin.
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--site", default=os.path.join(HERE, "http_site"))
    ap.add_argument("--big-mib", type=int, default=0)
    ap.add_argument("--lifetime", type=float, default=120)
    ap.add_argument("--port", type=int, default=0, help="a fixed port (default: a free one)")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--redirect", action="store_true")
    ap.add_argument("--ask-client-cert", metavar="CA",
                    help="ask every TLS client for a certificate of this CA, optional")
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="tervolin-nginx-")
    os.chmod(tmp, 0o755)
    www = os.path.join(tmp, "www")
    shutil.copytree(args.site, www)
    if args.big_mib:
        block = bytes(range(256)) * 4096  # 1 MiB
        with open(os.path.join(www, "big.bin"), "wb") as f:
            for _ in range(args.big_mib):
                f.write(block)
    for root, dirs, files in os.walk(www):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
        for name in files:
            os.chmod(os.path.join(root, name), 0o644)

    plain = {}

    def tls_servers(port):
        if not args.cert:
            return ""
        echo = 'location = /echo { default_type text/plain; return 200 "cookie=[$http_cookie]\\n"; }'
        plain["port"] = daemon.free_port() if args.redirect else 0
        servers = """
    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        {client_cert}
        server_name localhost;
        root {www};
        {echo}
        location = /secure-cookie {{ add_header Set-Cookie "s=1; Secure"; return 302 http://127.0.0.1:{plain}/echo; }}
        location = /loop {{ return 301 http://127.0.0.1:{plain}/loop; }}
    }}
""".format(port=port, cert=os.path.abspath(args.cert), key=os.path.abspath(args.key), www=www, echo=echo,
           plain=plain["port"],
           client_cert=("ssl_verify_client optional; ssl_client_certificate %s;" % os.path.abspath(args.ask_client_cert)
                        if args.ask_client_cert else ""))
        if args.redirect:
            servers += """
    server {{
        listen 127.0.0.1:{plain};
        {echo}
        location / {{ return 301 https://127.0.0.1:{port}$request_uri; }}
    }}
""".format(port=port, plain=plain["port"], echo=echo)
        return servers

    def command(port):
        conf = os.path.join(tmp, "nginx.conf")
        if args.cert:
            servers = tls_servers(port)
        else:
            servers = """
    server {{
        listen 127.0.0.1:{port};
        server_name localhost;
        root {www};
    }}
""".format(port=port, www=www)
        with open(conf, "w") as f:
            f.write("""
worker_processes 1;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log warn;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {tmp}/client_body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
    sendfile on;
    tcp_nopush on;
    types {{ text/html html htm shtml; application/octet-stream bin; }}
    default_type application/octet-stream;
{servers}
}}
""".format(tmp=tmp, servers=servers))
        return [NGINX, "-p", tmp, "-c", conf, "-e", os.path.join(tmp, "error.log"),
                "-g", "daemon off;"]

    try:
        proc, port = daemon.start("nginx", command, port=args.port)
        print("PORT %d" % port, flush=True)
        if plain.get("port"):
            print("PLAIN %d" % plain["port"], flush=True)
        print("ROOT %s" % www, flush=True)
        daemon.serve(proc, args.lifetime, stop_signal=signal.SIGQUIT)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
