#!/usr/bin/python3
"""A certificate of the test CA whose revocation list is served here, over
HTTP on 127.0.0.1.

    crl_server.py --certs DIR --name NAME [--revoked | --offline] [--lifetime S]

Makes DIR/NAME.pem and DIR/NAME.key ("localhost" and 127.0.0.1, signed by
the test CA of tests/peers/tls_certs.py, DIR/ca.pem and DIR/ca.key) whose
CRL distribution point is http://127.0.0.1:PORT/test.crl. With --revoked
the list served there names the certificate as revoked; without it names
no certificate; with --offline nothing answers at PORT (the port is held,
never listened on: a revocation server that is down). Prints "PORT <n>"
once it is ready, then "FETCH <path>" for each request. Signatures have
the full-length r and s Wine asks for (see tls_certs.py).
"""
import argparse
import http.server
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

import tls_certs

CONFIG = """\
[ca]
default_ca = crl_ca
[crl_ca]
database = @WORK@/index.txt
certificate = @DIR@/ca.pem
private_key = @DIR@/ca.key
default_md = sha256
default_crl_days = 30
"""


def full_length_crl_signature(crl):
    der = subprocess.run(["openssl", "crl", "-outform", "DER", "-in", crl], check=True, capture_output=True).stdout
    (_, body), = tls_certs.der_items(der)
    _, _, (_, bits) = tls_certs.der_items(body)
    (_, pair), = tls_certs.der_items(bits[1:])
    return all(len(value.lstrip(b"\0")) == 32 for _, value in tls_certs.der_items(pair))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--certs", required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--revoked", action="store_true")
    ap.add_argument("--offline", action="store_true")
    ap.add_argument("--lifetime", type=float, default=60)
    args = ap.parse_args()
    certs = os.path.abspath(args.certs)
    work = tempfile.mkdtemp(prefix="crl_")
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    port = listener.getsockname()[1]

    key = os.path.join(certs, args.name + ".key")
    pem = os.path.join(certs, args.name + ".pem")
    request = os.path.join(work, "leaf.csr")
    extensions = os.path.join(work, "leaf.cnf")
    with open(extensions, "w") as f:
        f.write("[leaf]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature\n"
                "extendedKeyUsage = serverAuth\nsubjectAltName = " + tls_certs.LOCAL_NAMES + "\n"
                "crlDistributionPoints = URI:http://127.0.0.1:%d/test.crl\n" % port)
    tls_certs.new_key(key)
    os.chmod(key, 0o644)
    tls_certs.run("req", "-new", "-key", key, "-subj", "/CN=localhost", "-out", request)
    tls_certs.signed_in_full(lambda: tls_certs.run(
        "x509", "-req", "-in", request, "-CA", os.path.join(certs, "ca.pem"), "-CAkey", os.path.join(certs, "ca.key"),
        "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "30", "-extfile", extensions,
        "-extensions", "leaf", "-out", pem), pem)

    config = os.path.join(work, "ca.cnf")
    with open(config, "w") as f:
        f.write(CONFIG.replace("@WORK@", work).replace("@DIR@", certs))
    open(os.path.join(work, "index.txt"), "w").close()
    if args.revoked:
        tls_certs.run("ca", "-config", config, "-revoke", pem)
    crl = os.path.join(work, "test.crl")
    for _ in range(40):
        tls_certs.run("ca", "-config", config, "-gencrl", "-out", crl)
        if full_length_crl_signature(crl):
            break
    else:
        sys.exit("no full-length signature for the CRL")
    body = subprocess.run(["openssl", "crl", "-outform", "DER", "-in", crl], check=True,
                          capture_output=True).stdout

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            print("FETCH " + self.path, flush=True)
            self.send_response(200)
            self.send_header("Content-Type", "application/pkix-crl")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    if not args.offline:
        listener.listen(16)
        server = http.server.HTTPServer(("127.0.0.1", port), Handler, bind_and_activate=False)
        server.socket.close()
        server.socket = listener
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % port, flush=True)
    time.sleep(args.lifetime)


if __name__ == "__main__":
    main()
