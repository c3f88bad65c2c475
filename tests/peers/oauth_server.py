#!/usr/bin/python3
"""An OAuth 2.0 authorization server on 127.0.0.1 over TLS, built on
Debian's python3-authlib, for the sign-in and token tests.

    oauth_server.py --cert PEM --key PEM [--access-lifetime S] [--lifetime S]

Prints "PORT <n>" once it listens. It knows one user ("tester", password
"tester-password"), any public client whose ID starts with "tervolin-test"
(redirects only to http://127.0.0.1:<any port>/, RFC 8252, 7.3), and the
introspecting mail server (client "dovecot", secret "dovecot-secret").

    /.well-known/oauth-authorization-server  RFC 8414 metadata
    /.well-known/openid-configuration        the same, as OpenID discovery
    /authorize      GET: the sign-in and consent page; POST: its answer
    /token          authorization_code (PKCE S256 required), refresh_token
                    (rotated: every refresh gives a new refresh token and
                    revokes the old one), the device grant
    /device_authorization, /device   RFC 8628 (the page enters the code)
    /introspect     RFC 7662, for the mail server
    /control/...    for the tests: POST expire-access, revoke-refresh,
                    issue (tokens for the test user, as a sign-in gives);
                    GET events (JSON: what each endpoint received)
With --approve-device-after S the test user approves every device code S
seconds after it was issued (the program meanwhile polls and is told to wait).
"""
import argparse
import base64
import html
import json
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from authlib.oauth2 import AuthorizationServer, OAuth2Request
from authlib.oauth2.rfc6749 import grants
from authlib.oauth2.rfc6749.models import ClientMixin, TokenMixin, AuthorizationCodeMixin
from authlib.oauth2.rfc6750 import BearerTokenGenerator
from authlib.oauth2.rfc7636 import CodeChallenge
from authlib.oauth2.rfc7662 import IntrospectionEndpoint
from authlib.oauth2.rfc8628 import DeviceAuthorizationEndpoint, DeviceCodeGrant, DeviceCredentialDict

USER = "tester"
PASSWORD = "tester-password"
SCOPE = "mail.send offline_access"

lock = threading.RLock()
events = []
codes = {}          # code -> AuthCode
tokens = []         # Token
devices = {}        # device_code -> DeviceCredentialDict
device_grants = {}  # user_code -> (user, approved)
settings = {"access_lifetime": 3600, "base": ""}


def event(kind, **fields):
    with lock:
        events.append(dict(kind=kind, time=time.time(), **fields))


class Client(ClientMixin):
    def __init__(self, client_id, secret=None):
        self.client_id = client_id
        self.secret = secret

    def get_client_id(self):
        return self.client_id

    def get_default_redirect_uri(self):
        return None

    def get_allowed_scope(self, scope):
        return scope

    def check_redirect_uri(self, redirect_uri):
        u = urllib.parse.urlsplit(redirect_uri)
        return u.scheme == "http" and u.hostname == "127.0.0.1" and u.port is not None and not u.query

    def check_client_secret(self, client_secret):
        return self.secret is not None and secrets.compare_digest(client_secret, self.secret)

    def check_endpoint_auth_method(self, method, endpoint):
        if self.secret:
            return method == "client_secret_basic"
        return method == "none"

    def check_response_type(self, response_type):
        return response_type == "code" and not self.secret

    def check_grant_type(self, grant_type):
        return not self.secret


def query_client(client_id):
    if client_id == "dovecot":
        return Client("dovecot", "dovecot-secret")
    if client_id and client_id.startswith("tervolin-test"):
        return Client(client_id)
    return None


class Token(TokenMixin):
    def __init__(self, data, client_id, user):
        self.access_token = data["access_token"]
        self.refresh_token = data.get("refresh_token")
        self.scope = data.get("scope", "")
        self.issued_at = time.time()
        self.expires_in = data.get("expires_in", 3600)
        self.client_id = client_id
        self.user = user
        self.access_revoked = False
        self.refresh_revoked = False

    def check_client(self, client):
        return client.get_client_id() == self.client_id

    def get_scope(self):
        return self.scope

    def get_expires_in(self):
        return settings["access_lifetime"]

    def is_expired(self):
        return time.time() >= self.issued_at + self.expires_in

    def is_revoked(self):
        return self.access_revoked

    def get_client_id(self):
        return self.client_id


class AuthCode(AuthorizationCodeMixin):
    def __init__(self, code, request):
        self.code = code
        self.client_id = request.client_id
        self.redirect_uri = request.redirect_uri
        self.scope = request.scope
        self.user = request.user
        self.code_challenge = request.data.get("code_challenge")
        self.code_challenge_method = request.data.get("code_challenge_method")
        self.created = time.time()

    def get_redirect_uri(self):
        return self.redirect_uri

    def get_scope(self):
        return self.scope


class CodeGrant(grants.AuthorizationCodeGrant):
    TOKEN_ENDPOINT_AUTH_METHODS = ["none"]

    def save_authorization_code(self, code, request):
        with lock:
            codes[code] = AuthCode(code, request)

    def query_authorization_code(self, code, client):
        with lock:
            item = codes.get(code)
        if item and item.client_id == client.get_client_id() and time.time() - item.created < 600:
            return item
        return None

    def delete_authorization_code(self, authorization_code):
        with lock:
            codes.pop(authorization_code.code, None)

    def authenticate_user(self, authorization_code):
        return authorization_code.user


class PkceS256(CodeChallenge):
    SUPPORTED_CODE_CHALLENGE_METHOD = ["S256"]

    def get_authorization_code_challenge(self, authorization_code):
        return authorization_code.code_challenge

    def get_authorization_code_challenge_method(self, authorization_code):
        return authorization_code.code_challenge_method


class RefreshGrant(grants.RefreshTokenGrant):
    TOKEN_ENDPOINT_AUTH_METHODS = ["none"]
    INCLUDE_NEW_REFRESH_TOKEN = True

    def authenticate_refresh_token(self, refresh_token):
        with lock:
            for t in tokens:
                if t.refresh_token == refresh_token and not t.refresh_revoked:
                    return t
        return None

    def authenticate_user(self, credential):
        return credential.user

    def revoke_old_credential(self, credential):
        with lock:
            credential.refresh_revoked = True


class DeviceGrant(DeviceCodeGrant):
    def query_device_credential(self, device_code):
        with lock:
            return devices.get(device_code)

    def query_user_grant(self, user_code):
        with lock:
            if user_code not in device_grants and settings.get("approve_after") is not None:
                for d in devices.values():
                    if d["user_code"] == user_code and time.time() >= d["issued"] + settings["approve_after"]:
                        device_grants[user_code] = (USER, True)
            return device_grants.get(user_code)

    def should_slow_down(self, credential):
        now = time.time()
        with lock:
            last = credential.get("last_poll", 0)
            credential["last_poll"] = now
        return now - last < credential["interval"] - 0.5


class DeviceEndpoint(DeviceAuthorizationEndpoint):
    CLIENT_AUTH_METHODS = ["none"]
    EXPIRES_IN = 600
    INTERVAL = 1

    def get_verification_uri(self):
        return settings["base"] + "/device"

    def save_device_credential(self, client_id, scope, data):
        with lock:
            devices[data["device_code"]] = DeviceCredentialDict(
                client_id=client_id, scope=scope, expires_at=time.time() + data["expires_in"], issued=time.time(),
                **data)


class Introspection(IntrospectionEndpoint):
    CLIENT_AUTH_METHODS = ["client_secret_basic"]

    def query_token(self, token_string, token_type_hint):
        with lock:
            for t in tokens:
                if t.access_token == token_string:
                    return t
        return None

    def check_permission(self, token, client, request):
        return client.get_client_id() == "dovecot"

    def introspect_token(self, token):
        return {"active": True, "client_id": token.client_id, "username": token.user, "scope": token.scope,
                "token_type": "Bearer", "exp": int(token.issued_at + token.expires_in)}


class Server(AuthorizationServer):
    def __init__(self):
        super().__init__(scopes_supported=None)
        self.query_client = query_client

    def save_token(self, token, request):
        with lock:
            tokens.append(Token(token, request.client.get_client_id(), request.user))

    def create_oauth2_request(self, request):
        return request

    def create_json_request(self, request):
        return request

    def handle_response(self, status, body, headers):
        return status, body, headers

    def send_signal(self, name, *args, **kwargs):
        pass


def new_token(length=32):
    return secrets.token_urlsafe(length)


server = Server()
server.register_token_generator("default", BearerTokenGenerator(
    access_token_generator=lambda *a, **k: "at." + new_token(),
    refresh_token_generator=lambda *a, **k: "rt." + new_token(),
    expires_generator=lambda client, grant_type: settings["access_lifetime"]))
server.register_grant(CodeGrant, [PkceS256(required=True)])
server.register_grant(RefreshGrant)
server.register_grant(DeviceGrant)
server.register_endpoint(DeviceEndpoint)
server.register_endpoint(Introspection)


def metadata():
    b = settings["base"]
    return {
        "issuer": b,
        "authorization_endpoint": b + "/authorize",
        "token_endpoint": b + "/token",
        "device_authorization_endpoint": b + "/device_authorization",
        "introspection_endpoint": b + "/introspect",
        "response_types_supported": ["code"],
        "grant_types_supported": ["authorization_code", "refresh_token",
                                  "urn:ietf:params:oauth:grant-type:device_code"],
        "code_challenge_methods_supported": ["S256"],
        "token_endpoint_auth_methods_supported": ["none"],
        "scopes_supported": ["mail.send", "offline_access"],
    }


PAGE = """<!doctype html><html><head><title>Test sign-in</title></head><body>
<h1>Sign in to the test issuer</h1><p>{what}</p>
<form method="post" action="{action}">{hidden}
<label>User <input id="username" name="username"></label>
<label>Password <input id="password" name="password" type="password"></label>
<button id="allow" name="decision" value="allow">Allow</button>
<button id="deny" name="decision" value="deny">Deny</button>
</form></body></html>"""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 10

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=(), content_type="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        sent = {k.lower() for k, _ in headers}
        for k, v in headers:
            self.send_header(k, v)
        if "content-type" not in sent:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def oauth_request(self, form):
        uri = settings["base"] + self.path
        headers = {k: v for k, v in self.headers.items()}
        req = OAuth2Request(self.command, uri, form, headers)
        return req

    def read_form(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > 65536:
            return None
        raw = self.rfile.read(length).decode("utf-8", "replace")
        return dict(urllib.parse.parse_qsl(raw, keep_blank_values=True))

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path in ("/.well-known/oauth-authorization-server", "/.well-known/openid-configuration"):
            event("metadata", path=path)
            return self.reply(200, metadata())
        if path == "/control/events":
            with lock:
                return self.reply(200, list(events))
        if path == "/authorize":
            req = self.oauth_request({})
            try:
                grant = server.get_consent_grant(req)
            except Exception as e:  # an invalid request is shown, not redirected
                event("authorize", outcome="invalid", error=str(e))
                return self.reply(400, "invalid authorization request: %s" % html.escape(str(e)),
                                  content_type="text/html")
            event("authorize", outcome="page", client_id=req.client_id,
                  code_challenge_method=req.data.get("code_challenge_method"),
                  redirect_uri=req.redirect_uri, scope=req.scope)
            hidden = "".join('<input type="hidden" name="%s" value="%s">' % (html.escape(k), html.escape(v))
                             for k, v in req.args.items())
            return self.reply(200, PAGE.format(what="%s asks to send mail as you." % html.escape(req.client_id),
                                               action="/authorize", hidden=hidden), content_type="text/html")
        if path == "/device":
            return self.reply(200, PAGE.format(what="Enter the code the program shows.", action="/device",
                                               hidden='<label>Code <input id="user_code" name="user_code"></label>'),
                              content_type="text/html")
        return self.reply(404, {"error": "not_found"})

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        form = self.read_form()
        if form is None:
            return self.reply(413, {"error": "too_large"})
        if path == "/authorize":
            query = urllib.parse.urlencode({k: v for k, v in form.items()
                                            if k not in ("username", "password", "decision")})
            self.path = "/authorize?" + query
            req = self.oauth_request({})
            user = None
            if form.get("decision") == "allow" and form.get("username") == USER and form.get("password") == PASSWORD:
                user = USER
            event("consent", decision=form.get("decision"), user=form.get("username"), granted=bool(user))
            grant = server.get_consent_grant(req)
            status, body, headers = server.create_authorization_response(req, grant_user=user)
            return self.reply(status, body if body else "", headers)
        if path == "/device":
            code = form.get("user_code", "").strip().upper()
            ok = form.get("username") == USER and form.get("password") == PASSWORD
            with lock:
                known = any(d["user_code"] == code for d in devices.values())
                if known:
                    device_grants[code] = (USER, ok and form.get("decision") == "allow")
            event("device_page", user_code=code, known=known, granted=known and ok)
            return self.reply(200, "<p>You may close this page.</p>", content_type="text/html")
        if path == "/moved-token":  # a token endpoint that sends the client elsewhere
            event("moved-token", refresh_token=form.get("refresh_token"))
            return self.reply(307, {"error": "moved"}, [("Location", settings["base"] + "/token")])
        if path == "/token":
            req = self.oauth_request(form)
            status, body, headers = server.create_token_response(req)
            event("token", grant_type=form.get("grant_type"), status=status,
                  refresh_token=form.get("refresh_token"), code_verifier=bool(form.get("code_verifier")),
                  error=body.get("error") if isinstance(body, dict) else None,
                  issued_access=body.get("access_token") if isinstance(body, dict) else None,
                  issued_refresh=body.get("refresh_token") if isinstance(body, dict) else None,
                  content_type=self.headers.get("Content-Type"))
            return self.reply(status, body, headers)
        if path == "/device_authorization":
            req = self.oauth_request(form)
            status, body, headers = server.create_endpoint_response("device_authorization", req)
            event("device_authorization", status=status, client_id=form.get("client_id"))
            return self.reply(status, body, headers)
        if path == "/introspect":
            req = self.oauth_request(form)
            status, body, headers = server.create_endpoint_response("introspection", req)
            event("introspect", token=form.get("token"), status=status,
                  active=body.get("active") if isinstance(body, dict) else None,
                  username=body.get("username") if isinstance(body, dict) else None)
            return self.reply(status, body, headers)
        if path == "/control/expire-access":
            with lock:
                for t in tokens:
                    t.expires_in = 0
            return self.reply(200, {"ok": True})
        if path == "/control/revoke-refresh":
            with lock:
                for t in tokens:
                    t.refresh_revoked = True
                    t.access_revoked = True
            return self.reply(200, {"ok": True})
        if path == "/control/issue":
            client = query_client(form.get("client_id", "tervolin-test"))
            token = server.generate_token("authorization_code", client, user=USER, scope=form.get("scope", SCOPE))
            with lock:
                tokens.append(Token(token, client.get_client_id(), USER))
            event("issue", issued_access=token["access_token"], issued_refresh=token.get("refresh_token"))
            return self.reply(200, token)
        if path == "/control/access-lifetime":
            settings["access_lifetime"] = int(form.get("seconds", "3600"))
            return self.reply(200, {"ok": True})
        return self.reply(404, {"error": "not_found"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--access-lifetime", type=int, default=3600)
    parser.add_argument("--lifetime", type=float, default=120)
    parser.add_argument("--approve-device-after", type=float, default=None)
    args = parser.parse_args()
    settings["approve_after"] = args.approve_device_after
    settings["access_lifetime"] = args.access_lifetime
    import os
    os.environ["AUTHLIB_INSECURE_TRANSPORT"] = "1"  # authlib checks the scheme of the URI we build
    httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake happens in each connection's thread, at its first read.
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True, do_handshake_on_connect=False)
    port = httpd.server_address[1]
    settings["base"] = "https://127.0.0.1:%d" % port
    print("PORT %d" % port, flush=True)
    timer = threading.Timer(args.lifetime, httpd.shutdown)
    timer.daemon = True
    timer.start()
    httpd.serve_forever()


if __name__ == "__main__":
    main()
