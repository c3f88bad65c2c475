"""Reads one e-mail message from standard input with Python's email package
and prints what it found, one item per line, for the C++ tests to compare:

    H <name>: <value>         every header in order, continuation lines joined
    DATE <unix time>          the Date header as parsed by email.utils
    FROM <address>            email.utils' reading of From / To / Sender
    TO <address>              (one line per address)
    SENDER <address>
    MSGID <defects> <id>      every Message-ID as the email package's current
                              policy reads it (RFC 5322's msg-id), with the
                              number of defects it found in it
    P <n> <type> <cte> <filename|-> <hex>
                              every leaf part in walk order (0 = the message
                              itself when it is not multipart), its payload
                              decoded by the email package (base64 and
                              quoted-printable undone)
    U <name> <hex>            every uuencoded block found in a text payload,
                              decoded with binascii.a2b_uu
    DEFECTS <n>               the number of defects the parser noticed
"""
import binascii
import email
import email.policy
import email.utils
import re
import sys

raw = sys.stdin.buffer.read()
msg = email.message_from_bytes(raw)
out = []


def unfold(value):
    return re.sub(r"\r?\n(?=[ \t])", "", str(value))


for name, value in msg.items():
    out.append("H %s: %s" % (name, unfold(value)))
if msg["Date"]:
    out.append("DATE %d" % int(email.utils.parsedate_to_datetime(msg["Date"]).timestamp()))
for header, tag in (("From", "FROM"), ("To", "TO"), ("Sender", "SENDER")):
    for _, address in email.utils.getaddresses(msg.get_all(header, [])):
        out.append("%s %s" % (tag, address))
for value in email.message_from_bytes(raw, policy=email.policy.default).get_all("Message-ID", []):
    out.append("MSGID %d %s" % (len(value.defects), str(value)))


def uu_blocks(payload):
    lines = payload.split(b"\n")
    i = 0
    while i < len(lines):
        line = lines[i].rstrip(b"\r")
        if line.startswith(b"begin "):
            name = line.split(b" ", 2)[2].decode("latin-1") if line.count(b" ") >= 2 else ""
            data = b""
            i += 1
            while i < len(lines) and lines[i].rstrip(b"\r") != b"end":
                text = lines[i].rstrip(b"\r")
                if text:
                    data += binascii.a2b_uu(text)
                i += 1
            out.append("U %s %s" % (name, data.hex()))
        i += 1


defects = len(msg.defects)
n = 0
for part in msg.walk():
    defects += len(part.defects) if part is not msg else 0
    if part.is_multipart():
        n += 1
        continue
    payload = part.get_payload(decode=True) or b""
    out.append("P %d %s %s %s %s" % (
        0 if part is msg else n, part.get_content_type(),
        (part.get("Content-Transfer-Encoding") or "-").strip(),
        part.get_filename() or "-", payload.hex()))
    if part.get_content_maintype() == "text":
        uu_blocks(payload)
    n += 1
out.append("DEFECTS %d" % defects)
sys.stdout.write("\n".join(out) + "\n")
