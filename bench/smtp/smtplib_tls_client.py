#!/usr/bin/python3
"""Python's smtplib sending n messages over one STARTTLS connection, for
bench/smtp_tls.sh: the quote message the program sends, starttls() with the
given CA trusted, login as user/secret.

    smtplib_tls_client.py --port P --ca PEM <n>

Prints "one <n> <seconds> s".
"""
import argparse
import email.utils
import smtplib
import ssl
import time


def message():
    return ("From: sender@example.com\r\nSubject: ZOZ20ID\r\nTo: phone@sms.example.com\r\n"
            "Sender: sender@example.com\r\nDate: %s\r\n\r\n_2345,67_+1,2%%_12:00\r\n"
            % email.utils.formatdate(localtime=True)).encode()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--ca", required=True)
    p.add_argument("count", type=int)
    args = p.parse_args()
    start = time.monotonic()
    s = smtplib.SMTP("localhost", args.port)
    s.ehlo("client.test")
    s.starttls(context=ssl.create_default_context(cafile=args.ca))
    s.ehlo("client.test")
    s.login("user", "secret")
    for _ in range(args.count):
        s.sendmail("sender@example.com", ["phone@sms.example.com"], message())
    s.quit()
    print("one %d %.4f s" % (args.count, time.monotonic() - start))


if __name__ == "__main__":
    main()
