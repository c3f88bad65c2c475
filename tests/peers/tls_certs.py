#!/usr/bin/python3
"""A test certificate authority and server certificates, made with the
openssl command-line tool, for the TLS peers of the tests.

    tls_certs.py DIR

Writes into DIR (created if needed; files already there are kept, so a
second call is cheap):
    ca.pem                    the test CA's certificate (what a client trusts)
    ca.key                    its key, for peers that sign at test time
    good.pem, good.key        "localhost" and 127.0.0.1, signed by the CA
    other.pem, other.key      "other.test" only, signed by the CA (wrong host name)
    v6.pem, v6.key            the IPv6 address ::1 only, signed by the CA
    expired.pem, expired.key  "localhost" and 127.0.0.1, signed by the CA, expired in 2020
    self.pem, self.key        "localhost" and 127.0.0.1, signed by itself
    forged.pem, forged.key    "localhost" and 127.0.0.1, signed by a forged CA
                              (the test CA's name and serial number, another
                              key), the forged CA's certificate after it
    cn_only.pem, cn_only.key  "localhost" in the subject's common name only,
                              no subjectAltName, signed by the CA
    idn.pem, idn.key          "xn--w-uga1v8h.tervolin.test" (the A-label of
                              "żółw.tervolin.test"), signed by the CA
    rsa.pem, rsa.key          "localhost" and 127.0.0.1 with an RSA key (for
                              a server that offers RSA key exchange), signed
                              by the CA
Keys are EC P-256 (quick to make; rsa.key is RSA 2048) and unencrypted. Every ECDSA signature
has r and s of the key's full 32 bytes: Wine's certificate checks reject a
shorter one (about one signature in 128) as "not valid", so such a
certificate is signed again. Prints the directory.
Importable too: make(dir) returns the same directory.
"""
import os
import subprocess
import sys
import tempfile

OPENSSL = "openssl"
LOCAL_NAMES = "DNS:localhost,IP:127.0.0.1"

CA_CONFIG = """\
[ca]
default_ca = test_ca
[test_ca]
dir = @DIR@
database = @DIR@/index.txt
new_certs_dir = @DIR@
serial = @DIR@/serial
certificate = @OUT@/ca.pem
private_key = @DIR@/ca.key
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
[anything]
commonName = supplied
[server]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = serverAuth
[forged]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = @LOCAL@
"""


def run(*args):
    subprocess.run([OPENSSL, *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def der_items(data):
    """The (tag, contents) of the DER items laid end to end in data."""
    i = 0
    while i < len(data):
        tag, length, i = data[i], data[i + 1], i + 2
        if length & 0x80:
            count = length & 0x7F
            length, i = int.from_bytes(data[i:i + count], "big"), i + count
        yield tag, data[i:i + length]
        i += length


def full_length_signature(pem):
    """Whether both integers of the certificate's ECDSA signature are 32 bytes long."""
    der = subprocess.run([OPENSSL, "x509", "-outform", "DER", "-in", pem], check=True, capture_output=True).stdout
    (_, certificate), = der_items(der)
    _, _, (_, bits) = der_items(certificate)
    (_, pair), = der_items(bits[1:])  # after the count of unused bits
    return all(len(value.lstrip(b"\0")) == 32 for _, value in der_items(pair))


def signed_in_full(sign, pem):
    """Runs sign() until the certificate it writes to pem has a full-length signature."""
    for _ in range(40):
        sign()
        if full_length_signature(pem):
            return
    sys.exit("no full-length signature for " + pem)


def new_key(path):
    run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path)


def make(out):
    out = os.path.abspath(out)
    os.makedirs(out, exist_ok=True)
    if all(os.path.exists(os.path.join(out, name)) for name in ("rsa.pem", "ca.key", "forged.pem")):
        return out
    work = tempfile.mkdtemp(prefix="tls_ca_", dir=out)
    ca_key = os.path.join(work, "ca.key")
    new_key(ca_key)
    signed_in_full(lambda: run(
        "req", "-x509", "-new", "-key", ca_key, "-subj", "/CN=Tervolin Test CA", "-days", "30",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        "-out", os.path.join(out, "ca.pem")), os.path.join(out, "ca.pem"))
    open(os.path.join(work, "index.txt"), "w").close()
    with open(os.path.join(work, "serial"), "w") as f:
        f.write("1000\n")
    config = os.path.join(work, "ca.cnf")
    with open(config, "w") as f:
        f.write(CA_CONFIG.replace("@DIR@", work).replace("@OUT@", out).replace("@LOCAL@", LOCAL_NAMES))

    def signed(name, cn, names, dates, make_key=new_key):
        key = os.path.join(out, name + ".key")
        request = os.path.join(work, name + ".csr")
        make_key(key)
        run("req", "-new", "-key", key, "-subj", "/CN=" + cn,
            *(["-addext", "subjectAltName=" + names] if names else []), "-out", request)
        pem = os.path.join(out, name + ".pem")
        signed_in_full(lambda: run("ca", "-batch", "-config", config, "-extensions", "server", "-notext", *dates,
                                   "-in", request, "-out", pem), pem)

    signed("good", "localhost", LOCAL_NAMES, ["-days", "30"])
    signed("other", "other.test", "DNS:other.test", ["-days", "30"])
    signed("v6", "v6.test", "IP:::1", ["-days", "30"])
    signed("expired", "localhost", LOCAL_NAMES, ["-startdate", "20200101000000Z", "-enddate", "20200201000000Z"])
    signed("cn_only", "localhost", None, ["-days", "30"])
    signed("idn", "xn--w-uga1v8h.tervolin.test", "DNS:xn--w-uga1v8h.tervolin.test", ["-days", "30"])
    signed("rsa", "localhost", LOCAL_NAMES, ["-days", "30"],
           lambda path: run("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", path))
    self_key = os.path.join(out, "self.key")
    new_key(self_key)
    signed_in_full(lambda: run("req", "-x509", "-new", "-key", self_key, "-subj", "/CN=localhost", "-days", "30",
                               "-addext", "subjectAltName=" + LOCAL_NAMES, "-out", os.path.join(out, "self.pem")),
                   os.path.join(out, "self.pem"))
    # The forged CA: the same name and serial number as the test CA, its own
    # key. A client that recognises its trusted CA by name and serial alone
    # takes the forged chain for a trusted one.
    serial = subprocess.run([OPENSSL, "x509", "-noout", "-serial", "-in", os.path.join(out, "ca.pem")],
                            check=True, capture_output=True, text=True).stdout.strip().split("=")[1]
    forged_key = os.path.join(work, "forged_ca.key")
    forged_ca = os.path.join(work, "forged_ca.pem")
    new_key(forged_key)
    signed_in_full(lambda: run(
        "req", "-x509", "-new", "-key", forged_key, "-subj", "/CN=Tervolin Test CA", "-days", "30",
        "-set_serial", "0x" + serial,
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        "-out", forged_ca), forged_ca)
    leaf_key = os.path.join(out, "forged.key")
    request = os.path.join(work, "forged.csr")
    leaf = os.path.join(work, "forged_leaf.pem")
    new_key(leaf_key)
    run("req", "-new", "-key", leaf_key, "-subj", "/CN=localhost", "-out", request)
    signed_in_full(lambda: run("x509", "-req", "-in", request, "-CA", forged_ca, "-CAkey", forged_key,
                               "-set_serial", "0x2000", "-days", "30", "-extfile", config, "-extensions", "forged",
                               "-out", leaf), leaf)
    with open(os.path.join(out, "forged.pem"), "w") as f:
        f.write(open(leaf).read() + open(forged_ca).read())
    os.replace(ca_key, os.path.join(out, "ca.key"))  # for peers that sign at test time (crl_server.py)
    for name in os.listdir(out):
        if name.endswith(".key"):
            os.chmod(os.path.join(out, name), 0o644)  # test keys; Exim may read them as another user
    for name in os.listdir(work):
        os.unlink(os.path.join(work, name))
    os.rmdir(work)
    return out


if __name__ == "__main__":
    print(make(sys.argv[1] if len(sys.argv) > 1 else "."))
