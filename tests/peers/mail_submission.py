#!/usr/bin/python3
"""Debian's Postfix as a submission server with Dovecot's SASL, on 127.0.0.1.

    mail_submission.py --cert PEM --key PEM --introspect URL --ca PEM
                       [--mechanisms "oauthbearer xoauth2 plain login"] [--lifetime S]
                       [--remote-clients]

Postfix (unpacked by scripts/setup into /var/lib/tervolin-test-peers/postfix,
or the system's when installed) runs from a private configuration folder
(`postfix -c DIR start-fg`) with one smtpd on a free loopback port: STARTTLS
with the given certificate, required before AUTH; relaying only for a
logged-in client; everything for sms.example.test delivered into the mailbox
file `phone` (mbox) by Postfix's virtual agent. Dovecot (`dovecot -F -c FILE`,
base_dir of its own) answers Postfix's SASL questions on a socket in the same
folder: the user "tester" with password "tester-password" for PLAIN and LOGIN,
and for XOAUTH2 and OAUTHBEARER its oauth2 passdb, which asks the
authorization server's introspection endpoint (RFC 7662, as client "dovecot")
over TLS trusting --ca.

Prints "PORT <n>", then "MAILBOX <path>" and "LOG <path>" (Postfix's and
Dovecot's logs), and stops both on SIGTERM or after --lifetime seconds.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon  # noqa: E402

UNPACKED = "/var/lib/tervolin-test-peers/postfix"
USER, PASSWORD = "tester", "tester-password"

MASTER_CF = """\
127.0.0.1:{port} inet n - n - - smtpd
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
smtp      unix  -       -       n       -       -       smtp
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
"""


def postfix_root():
    if os.path.exists(os.path.join(UNPACKED, "usr/sbin/postfix")):
        return UNPACKED
    if os.path.exists("/usr/sbin/postfix"):
        return "/"
    sys.exit("mail_submission.py: no Postfix (run scripts/setup)")


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def dovecot_conf(d, args):
    write(os.path.join(d, "passwd"), "%s:{PLAIN}%s\n" % (USER, PASSWORD), 0o600)
    shutil.chown(os.path.join(d, "passwd"), "dovecot")  # read by the auth process, which runs as dovecot
    write(os.path.join(d, "oauth2.conf.ext"),
          "introspection_mode = post\n"
          "introspection_url = %s\n"
          "username_attribute = username\n"
          "active_attribute = active\n"
          "active_value = true\n"
          "tls_ca_cert_file = %s\n" % (args.introspect, args.ca), 0o600)
    mechanisms = args.mechanisms.split()
    oauth = " ".join(m for m in mechanisms if m in ("xoauth2", "oauthbearer"))
    password = " ".join(m for m in mechanisms if m in ("plain", "login"))
    passdbs = ""
    if oauth:
        passdbs += "passdb {\n  driver = oauth2\n  mechanisms = %s\n  args = %s/oauth2.conf.ext\n}\n" % (oauth, d)
    if password:
        passdbs += ("passdb {\n  driver = passwd-file\n  mechanisms = %s\n  args = scheme=PLAIN username_format=%%u %s/passwd\n}\n"
                    % (password, d))
    write(os.path.join(d, "dovecot.conf"), """\
base_dir = {d}/dovecot-run
state_dir = {d}/dovecot-state
instance_name = tervolin-test-{pid}
log_path = {d}/dovecot.log
protocols =
ssl = no
default_internal_user = dovecot
default_login_user = dovenull
auth_mechanisms = {mechanisms}
auth_verbose = yes
auth_failure_delay = 0
auth_debug = yes
{passdbs}userdb {{
  driver = static
  args = uid=nobody gid=nogroup home=/nonexistent
}}
service auth {{
  unix_listener {d}/auth {{
    mode = 0666
  }}
}}
""".format(d=d, pid=os.getpid(), mechanisms=" ".join(mechanisms), passdbs=passdbs))
    for sub in ("dovecot-run", "dovecot-state"):
        os.makedirs(os.path.join(d, sub), exist_ok=True)


def postfix_conf(d, root, args):
    conf = os.path.join(d, "postfix")
    os.makedirs(conf, exist_ok=True)
    for sub, owner in (("queue", None), ("data", "nobody"), ("mail", "nobody")):
        os.makedirs(os.path.join(d, sub), exist_ok=True)
        if owner:
            shutil.chown(os.path.join(d, sub), owner)
    lib = os.path.join(root, "usr/lib/postfix")
    write(os.path.join(conf, "main.cf"), """\
compatibility_level = 3.6
queue_directory = {d}/queue
data_directory = {d}/data
command_directory = {root}/usr/sbin
daemon_directory = {root}/usr/lib/postfix/sbin
shlib_directory = {lib}
meta_directory = {root}/etc/postfix
import_environment = MAIL_CONFIG MAIL_DEBUG MAIL_LOGTAG TZ LANG=C LD_LIBRARY_PATH={lib}
mail_owner = nobody
setgid_group = mail
default_privs = daemon
maillog_file_prefixes = {d}
maillog_file = {d}/postfix.log
myhostname = submission.test
mydestination =
alias_maps =
alias_database =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
smtpd_banner = $myhostname ESMTP
smtpd_tls_cert_file = {cert}
smtpd_tls_key_file = {key}
smtpd_tls_security_level = encrypt
smtpd_tls_auth_only = yes
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = {d}/auth
smtpd_relay_restrictions = permit_sasl_authenticated, reject
smtpd_recipient_restrictions = permit_sasl_authenticated, reject
smtpd_client_restrictions = permit_sasl_authenticated, permit
smtpd_sender_restrictions =
line_length_limit = 16384
virtual_mailbox_domains = sms.example.test
virtual_mailbox_base = {d}/mail
virtual_mailbox_maps = inline:{{ {{phone@sms.example.test=phone}} }}
virtual_uid_maps = static:65534
virtual_gid_maps = static:65534
""".format(d=d, root=root, lib=lib, cert=args.cert, key=args.key) +
          # A client treated as remote: its headers are not completed (no
          # Message-ID or Date added), as at a submission server so set up.
          ("local_header_rewrite_clients =\n" if args.remote_clients else ""))
    return conf, lib


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--introspect", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--mechanisms", default="oauthbearer xoauth2 plain login")
    parser.add_argument("--lifetime", type=float, default=120)
    parser.add_argument("--remote-clients", action="store_true",
                        help="treat every client as remote: add no missing header")
    args = parser.parse_args()
    root = postfix_root()
    d = tempfile.mkdtemp(prefix="submission-")
    os.chmod(d, 0o755)
    dovecot = None
    postfix = None
    try:
        dovecot_conf(d, args)
        dovecot = subprocess.Popen(["dovecot", "-F", "-c", os.path.join(d, "dovecot.conf")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not os.path.exists(os.path.join(d, "auth")) and time.monotonic() < deadline and dovecot.poll() is None:
            time.sleep(0.05)
        if not os.path.exists(os.path.join(d, "auth")):
            err = dovecot.stderr.read().decode(errors="replace") if dovecot.poll() is not None else ""
            sys.exit("mail_submission.py: dovecot did not start: " + err)
        conf, lib = postfix_conf(d, root, args)
        env = dict(os.environ, LD_LIBRARY_PATH=lib)

        def command(port):
            write(os.path.join(conf, "master.cf"), MASTER_CF.format(port=port))
            return ["env", "LD_LIBRARY_PATH=" + lib, os.path.join(root, "usr/sbin/postfix"), "-c", conf, "start-fg"]

        command(0)  # the check wants a master.cf; each start writes its port
        subprocess.run([os.path.join(root, "usr/sbin/postfix"), "-c", conf, "check"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        postfix, port = daemon.start("postfix", command, wait=20)
        print("PORT %d" % port, flush=True)
        print("MAILBOX %s" % os.path.join(d, "mail", "phone"), flush=True)
        print("LOG %s %s" % (os.path.join(d, "postfix.log"), os.path.join(d, "dovecot.log")), flush=True)
        daemon.serve(postfix, args.lifetime)
    finally:
        daemon.stop(postfix)
        daemon.stop(dovecot)
        if os.environ.get("TERVOLIN_KEEP_PEER_DIRS") is None:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
