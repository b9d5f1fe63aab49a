#!/usr/bin/python3
"""The notice tests' mail server: aiosmtpd on the loopback address, storing
every message it takes in a maildir. With --user and --password it asks for
a login (AUTH PLAIN or LOGIN) without TLS and refuses mail without it.
Runs until SIGTERM or SIGINT."""

import argparse
import logging
import signal
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult, LoginPassword


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--maildir", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    args = parser.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        return AuthResult(success=ok, handled=False)

    # A login without TLS is what the tests want; aiosmtpd warns about it.
    warnings.simplefilter("ignore")
    logging.disable(logging.WARNING)
    options = {}
    if args.user is not None:
        options = dict(authenticator=authenticator, auth_required=True, auth_require_tls=False)
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    controller = Controller(Mailbox(args.maildir), hostname="127.0.0.1", port=args.port, **options)
    controller.start()
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    controller.stop()


if __name__ == "__main__":
    main()
