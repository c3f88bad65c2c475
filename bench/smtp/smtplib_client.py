#!/usr/bin/python3
"""Python's smtplib doing what smtp_client_bench does, for the ratio.

    smtplib_client.py --port P [--login] one|each <n>
    smtplib_client.py --port P [--login] file <message file>

"one": n messages over one connection; "each": n connections, one message
each; "file": sends the message text in the file once. The message of
"one" and "each" is the quote message the program sends (five headers, one
body line). Prints "<mode> <count> <seconds> s".
"""
import argparse
import email.utils
import smtplib
import time


def message():
    return ("From: sender@example.com\r\nSubject: ZOZ20ID\r\nTo: phone@sms.example.com\r\n"
            "Sender: sender@example.com\r\nDate: %s\r\n\r\n_2345,67_+1,2%%_12:00\r\n"
            % email.utils.formatdate(localtime=True)).encode()


def connect(args):
    s = smtplib.SMTP("127.0.0.1", args.port)
    s.ehlo("client.test")
    if args.login:
        s.login("user", "secret")
    return s


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--login", action="store_true")
    p.add_argument("mode", choices=["one", "each", "file"])
    p.add_argument("arg")
    args = p.parse_args()
    start = time.monotonic()
    if args.mode == "one":
        count = int(args.arg)
        s = connect(args)
        for _ in range(count):
            s.sendmail("sender@example.com", ["phone@sms.example.com"], message())
        s.quit()
    elif args.mode == "each":
        count = int(args.arg)
        for _ in range(count):
            s = connect(args)
            s.sendmail("sender@example.com", ["phone@sms.example.com"], message())
            s.quit()
    else:
        count = 1
        with open(args.arg, "rb") as f:
            data = f.read()
        s = connect(args)
        s.sendmail("sender@example.com", ["phone@sms.example.com"], data)
        s.quit()
    print("%s %d %.3f s" % (args.mode, count, time.monotonic() - start))


if __name__ == "__main__":
    main()
