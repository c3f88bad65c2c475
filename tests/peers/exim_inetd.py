#!/usr/bin/python3
"""Exim (Debian's exim4-daemon-light) as a real mail server on 127.0.0.1.

    exim_inetd.py --dir DIR [--user U --password P] [--lifetime S]
                  [--tls-cert PEM --tls-key KEY]

Writes a private configuration into DIR (spool, log and a Maildir there; no
system file is read or changed), listens on a port the OS chose, prints
"PORT <n>", and runs "exim4 -C DIR/exim.conf -bs" for every connection with
the socket as its standard input and output, the way inetd would. Exim offers
AUTH LOGIN without TLS, checks the user name and password given here, accepts
every recipient and delivers each message into DIR/Maildir/new/ (one file per
message, with Exim's own trace headers on top).
With --tls-cert and --tls-key it offers STARTTLS with that certificate.
Stops by itself after --lifetime seconds (default 60).
"""
import argparse
import os
import pwd
import grp
import subprocess

import peer_process

EXIM = "/usr/sbin/exim4"

CONFIG = """\
primary_hostname = exim.test
qualify_domain = exim.test
spool_directory = @DIR@/spool
log_file_path = @DIR@/log/%slog
exim_user = @USER@
exim_group = @GROUP@
keep_environment =
acl_smtp_rcpt = acl_rcpt
acl_smtp_data = acl_data
auth_advertise_hosts = *
@TLS@
host_lookup =
rfc1413_hosts =
message_size_limit = 0

begin acl
acl_rcpt:
  accept
acl_data:
  accept

begin routers
everyone:
  driver = accept
  transport = maildir

begin transports
maildir:
  driver = appendfile
  directory = @DIR@/Maildir
  maildir_format
  create_directory
  user = @USER@
  group = @GROUP@
  mode = 0666
  envelope_to_add
  return_path_add

begin authenticators
login:
  driver = plaintext
  public_name = LOGIN
  server_prompts = Username:: : Password::
  server_condition = ${if and {{eq{$auth1}{@LOGIN@}}{eq{$auth2}{@PASSWORD@}}}}
  server_set_id = $auth1
"""


def tls_settings(args):
    if not args.tls_cert:
        return "tls_advertise_hosts ="
    return "tls_advertise_hosts = *\ntls_certificate = %s\ntls_privatekey = %s" % (
        os.path.abspath(args.tls_cert), os.path.abspath(args.tls_key))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--user", default="user")
    # Plain words only: they go into the configuration's expansion as they are.
    p.add_argument("--password", default="secret")
    p.add_argument("--lifetime", type=float, default=60.0)
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    args = p.parse_args()
    base = os.path.abspath(args.dir)
    for sub in ("", "spool", "log", "Maildir"):
        os.makedirs(os.path.join(base, sub), exist_ok=True)
        os.chmod(os.path.join(base, sub), 0o777)
    if os.getuid() == 0:
        # Exim never delivers as root; a run as root delivers as nobody.
        user, group = "nobody", grp.getgrgid(pwd.getpwnam("nobody").pw_gid).gr_name
    else:
        user, group = pwd.getpwuid(os.getuid()).pw_name, grp.getgrgid(os.getgid()).gr_name
    conf = os.path.join(base, "exim.conf")
    with open(conf, "w") as f:
        text = CONFIG
        for key, value in (("@DIR@", base), ("@USER@", user), ("@GROUP@", group),
                           ("@LOGIN@", args.user), ("@PASSWORD@", args.password),
                           ("@TLS@", tls_settings(args))):
            text = text.replace(key, value)
        f.write(text)
    children = []

    def spawn(sock, _deadline):
        children[:] = [c for c in children if c.poll() is None]
        sock.setblocking(True)
        children.append(subprocess.Popen([EXIM, "-C", conf, "-odi", "-bs"],
                                         stdin=sock, stdout=sock, stderr=subprocess.DEVNULL))
        sock.close()

    peer_process.serve(peer_process.listen(backlog=16), spawn, args.lifetime, threaded=False)
    for c in children:
        if c.poll() is None:
            c.kill()


if __name__ == "__main__":
    main()
