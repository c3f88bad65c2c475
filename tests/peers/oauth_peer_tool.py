#!/usr/bin/python3
"""What the OAuth tests ask of their peers, each answer printed as JSON:

    oauth_peer_tool.py issue BASE CA             tokens for the test user (a sign-in's)
    oauth_peer_tool.py control BASE CA PATH      POST /control/PATH
    oauth_peer_tool.py events BASE CA            what the authorization server received
    oauth_peer_tool.py store KIND SERVER USER    secret-tool store (the secret on stdin)
    oauth_peer_tool.py lookup KIND SERVER USER   secret-tool lookup: {"secret": ...} or {}
    oauth_peer_tool.py mailbox FILE              the mbox read with Python's email package
"""
import json
import mailbox
import ssl
import subprocess
import sys
import urllib.request


def call(base, ca, path, form=None):
    ctx = ssl.create_default_context(cafile=ca)
    data = urllib.parse.urlencode(form or {}).encode() if form is not None else None
    with urllib.request.urlopen(urllib.request.Request(base + path, data=data), context=ctx, timeout=10) as r:
        return json.loads(r.read())


def main(args):
    import urllib.parse  # noqa: F401 (used by call)
    what = args[0]
    if what == "issue":
        return call(args[1], args[2], "/control/issue", {"client_id": "tervolin-test"})
    if what == "control":
        return call(args[1], args[2], "/control/" + args[3], {})
    if what == "events":
        return call(args[1], args[2], "/control/events")
    if what == "store":
        subprocess.run(["secret-tool", "store", "--label=test", "kind", args[1], "server", args[2], "user", args[3]],
                       input=sys.stdin.buffer.read(), check=True, timeout=20)
        return {}
    if what == "lookup":
        r = subprocess.run(["secret-tool", "lookup", "kind", args[1], "server", args[2], "user", args[3]],
                           capture_output=True, timeout=20)
        return {"secret": r.stdout.decode()} if r.returncode == 0 and r.stdout else {}
    if what == "mailbox":
        out = []
        try:
            for message in mailbox.mbox(args[1], create=False):
                body = message.get_payload(decode=True) or b""
                out.append({"subject": message["Subject"], "to": message["To"], "from": message["From"],
                            "body": body.decode(errors="replace").strip(), "defects": len(message.defects),
                            "message_ids": message.get_all("Message-ID", [])})
        except (FileNotFoundError, mailbox.NoSuchMailboxError):
            pass
        return out
    raise SystemExit("unknown request " + what)


if __name__ == "__main__":
    print(json.dumps(main(sys.argv[1:])))
