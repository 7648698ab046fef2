"""A local stand-in for the AUR's git service: `git http-backend` behind a
small HTTPS server on 127.0.0.1 with a throw-away self-signed certificate.

Like the real service it answers a name it does not know with an empty
repository. Faults can be switched on, for every name or for one: an HTTP
500 answer, a connection dropped in the middle of an answer, a stall
that holds the request until the test releases it, or a pack sent in
pieces over a few seconds ("trickle"), its last piece held until the test
releases it.

It also answers the AUR's package index (RPC v5: /rpc/v5/info and
/rpc/v5/search/NAME?by=provides) from the .SRCINFO files of the packages it
serves (a package without one is listed under its own name). As the real
index does, each base has a LastModified that every push moves on (strictly,
also for two pushes within a second), a Maintainer that tests can change or
clear (an orphan), and an OutOfDate flag they can set; a base can be taken
out of the index while git still serves it. The index's faults go under the name "rpc": "503", "429",
"notjson" (a page that is no JSON), "endless" (an answer that never ends)
and "stall" (silence until released).
"""

import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import traceback
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, unquote

TRICKLE_PIECE = 16 * 1024
DEFAULT_MAINTAINER = "aur-maintainer"
TRICKLE_PAUSE = 0.05

GIT_ENV = {
    "GIT_CONFIG_NOSYSTEM": "1",
    "GIT_CONFIG_GLOBAL": "/dev/null",
    "GIT_AUTHOR_NAME": "AUR Test",
    "GIT_AUTHOR_EMAIL": "aur@example.invalid",
    "GIT_COMMITTER_NAME": "AUR Test",
    "GIT_COMMITTER_EMAIL": "aur@example.invalid",
    "LC_ALL": "C",
}


def aur_base_url():
    """The AUR address built into zek, with a trailing "/": the build hands
    it over in ZEK_AUR_BASE_URL (ctest, the demo and the benchmarks do)."""
    url = os.environ.get("ZEK_AUR_BASE_URL")
    if not url:
        raise SystemExit("ZEK_AUR_BASE_URL is not set: run through ctest, scripts/demo.sh or bench/run.sh")
    return url.rstrip("/") + "/"


# The address the tests' packages give their upstream repositories: a name
# that resolves nowhere, rewritten by every sandbox's insteadOf rules to a
# server on this machine (or to a port that refuses).
UPSTREAM_URL = "https://upstream.zektest.invalid/"


def aur_mirror_url():
    """The address of the AUR's git mirror built into zek (ZEK_AUR_MIRROR_URL)."""
    url = os.environ.get("ZEK_AUR_MIRROR_URL")
    if not url:
        raise SystemExit("ZEK_AUR_MIRROR_URL is not set: run through ctest, scripts/demo.sh or bench/run.sh")
    return url


def git(*args, cwd=None):
    env = dict(os.environ, **GIT_ENV)
    subprocess.run(["git", *args], cwd=cwd, env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificate(folder, common_name="localhost"):
    """A self-signed certificate for `common_name`; gives (cert, key)."""
    cert, key = Path(folder) / f"{common_name}-cert.pem", Path(folder) / f"{common_name}-key.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
         "-keyout", str(key), "-out", str(cert), "-subj", f"/CN={common_name}",
         "-addext", f"subjectAltName=DNS:{common_name}"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.chmod(cert, 0o644)
    return cert, key


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", 0)))

    def _serve(self):
        aur = self.server.aur
        with aur.in_flight:
            aur.busy += 1
        try:
            self._answer(aur)
        finally:
            with aur.in_flight:
                aur.busy -= 1
                aur.in_flight.notify_all()

    def _answer(self, aur):
        path, _, query = self.path.partition("?")
        name = path.lstrip("/").split("/", 1)[0]
        aur.requests.append(path)
        body = self._read_body() if self.command == "POST" else b""
        if aur.delay:
            time.sleep(aur.delay)  # the distance to a real server
        fault = aur.faults.get(name, aur.fault)
        if fault == "stall":
            aur.stalled.set()
            aur.release.wait()
            fault = None  # then answered as usual
        if fault in ("404", "500", "503", "429"):
            self.send_response(int(fault))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if name == "rpc":
            self._index(aur, path, query, fault)
            return
        if fault == "drop":
            self.send_response(200)
            self.send_header("Content-Type", "application/x-git-upload-pack-advertisement")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"001e# service=git-upload-pack\n")
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
            return
        aur.ensure_repository(name)
        env = dict(os.environ, **GIT_ENV,
                   GIT_PROJECT_ROOT=str(aur.repos), GIT_HTTP_EXPORT_ALL="1",
                   PATH_INFO=path, QUERY_STRING=query, REQUEST_METHOD=self.command,
                   CONTENT_TYPE=self.headers.get("Content-Type", ""),
                   CONTENT_LENGTH=str(len(body)), REMOTE_ADDR="127.0.0.1",
                   HTTP_CONTENT_ENCODING=self.headers.get("Content-Encoding", ""),
                   HTTP_GIT_PROTOCOL=self.headers.get("Git-Protocol", ""))
        result = subprocess.run(["git", "http-backend"], input=body, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        head, _, payload = result.stdout.partition(b"\r\n\r\n")
        status, headers = 200, []
        for line in head.split(b"\r\n"):
            key, _, value = line.decode().partition(":")
            if key.lower() == "status":
                status = int(value.strip().split()[0])
            elif key:
                headers.append((key, value.strip()))
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if fault == "trickle" and self.command == "POST":
            # The pack in small pieces over a few seconds, the last one held
            # until the test releases it.
            pieces = [payload[i:i + TRICKLE_PIECE] for i in range(0, len(payload), TRICKLE_PIECE)]
            for piece in pieces[:-1]:
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(TRICKLE_PAUSE)
            aur.stalled.set()
            aur.release.wait()
            payload = pieces[-1] if pieces else b""
        self.wfile.write(payload)


    def _index(self, aur, path, query, fault):
        if fault == "notjson":
            self._send(200, b"<html><body>Service Unavailable</body></html>", "text/html")
        elif fault == "endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            chunk = b'{"type":"multiinfo","results":[' + b" " * 65536
            for _ in range(1024):  # 64 MiB at most, should the client never stop
                self.wfile.write(chunk)
        elif path == "/rpc/v5/info":
            names = parse_qs(query).get("arg[]", [])
            results = [entry for entry in aur.index_entries() if entry["Name"] in names]
            self._send_json({"resultcount": len(results), "results": results, "type": "multiinfo", "version": 5})
        elif path.startswith("/rpc/v5/search/") and parse_qs(query).get("by") == ["provides"]:
            keyword = unquote(path[len("/rpc/v5/search/"):])
            results = [entry for entry in aur.index_entries()
                       if entry["Name"] == keyword or keyword in entry["Provides"]]
            self._send_json({"resultcount": len(results), "results": results, "type": "search", "version": 5})
        else:
            self._send_json({"error": "Incorrect request type specified.", "resultcount": 0, "results": [],
                             "type": "error", "version": 5})

    def _send_json(self, answer):
        self._send(200, json.dumps(answer).encode(), "application/json")

    def _send(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class _TlsServer(ThreadingHTTPServer):
    """Each connection's TLS handshake runs in that connection's thread, so a
    slow or failing handshake holds no other client; the backlog takes a
    client's whole burst of connections (a full backlog drops a SYN, which
    the client resends only a second later)."""

    daemon_threads = True
    request_queue_size = 128

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def finish_request(self, request, client_address):
        with self.aur.in_flight:
            self.aur.connections += 1
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return  # a client that refuses the certificate, or hangs up
        try:
            super().finish_request(request, client_address)
        finally:
            self.shutdown_request(request)

    def handle_error(self, request, client_address):
        # A client hanging up is no server fault; anything else fails the
        # test that met it (see AurServer.take_errors).
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            self.aur.errors.append(traceback.format_exc())


class AurServer:
    """The test AUR. `fault` (every name) and `faults[name]` (one name) are
    None, an HTTP status ("404", "429", "500", "503"), "drop" or "stall". A stalled request sets `stalled` and
    waits until `release` is set (reset and stop set it), then is answered. `delay` holds
    every request that many seconds before it is answered."""

    def __init__(self, cert, key):
        self.folder = Path(tempfile.mkdtemp(prefix="zektest-aur-"))
        self.repos = self.folder / "repos"
        self.repos.mkdir()
        self.fault = None
        self.faults = {}
        self.delay = 0
        self.stalled = threading.Event()
        self.release = threading.Event()
        self.requests = []
        self.errors = []  # the server's own faults, as tracebacks
        self._clock_lock = threading.Lock()
        self._clear_index()
        self.connections = 0  # connections accepted
        self.busy = 0  # requests being answered
        self.in_flight = threading.Condition()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self._server = _TlsServer(("127.0.0.1", 0), _Handler, context)
        self._server.aur = self
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def url(self):
        return f"https://localhost:{self.port}/"

    def stop(self):
        self.release.set()
        self._server.shutdown()
        self._server.server_close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def reset(self):
        self.release.set()
        # A request a killed client left stalled is answered now: let it
        # finish before its repository goes.
        with self.in_flight:
            self.in_flight.wait_for(lambda: self.busy == 0, timeout=60)
        self.fault = None
        self.faults = {}
        self.stalled = threading.Event()
        self.release = threading.Event()
        self.requests.clear()
        self.connections = 0
        self._clear_index()
        shutil.rmtree(self.repos)
        self.repos.mkdir()

    def _clear_index(self):
        self.last_modified = {}  # base -> LastModified; tests may set it back to fake an age
        self.maintainers = {}  # base -> Maintainer (None: orphaned); unset: DEFAULT_MAINTAINER
        self.out_of_date = {}  # base -> OutOfDate
        self.delisted = set()  # bases the index no longer lists
        self._clock = 0
        self._entries = {}  # base -> (tip, entries read from its .SRCINFO)

    def _tick(self):
        """A LastModified later than every one given before."""
        with self._clock_lock:
            self._clock = max(int(time.time()), self._clock + 1)
            return self._clock

    def take_errors(self):
        """The server's own faults since the last call (a test that met one
        must fail)."""
        errors, self.errors = self.errors, []
        return errors

    def index_requests(self):
        return [path for path in self.requests if path.startswith("/rpc/")]

    def index_entries(self):
        """What the index knows: one entry per pkgname of every package's
        .SRCINFO (or one under its own name without one), with its package
        base, what it provides (names only), and the base's LastModified,
        Maintainer and OutOfDate."""
        entries = []
        for repo in sorted(self.repos.iterdir()):
            base = repo.name
            tip = repo / "refs" / "heads" / "master"
            if base in self.delisted or not tip.exists():
                continue
            if base not in self.last_modified:
                self.last_modified[base] = self._tick()
            known = self._entries.get(base)
            if known is None or known[0] != tip.read_text():
                known = self._entries[base] = (tip.read_text(), self._read_entries(repo))
            for entry in known[1]:
                entries.append({**entry, "LastModified": self.last_modified[base],
                                "Maintainer": self.maintainers.get(base, DEFAULT_MAINTAINER),
                                "OutOfDate": self.out_of_date.get(base)})
        return entries

    def _read_entries(self, repo):
        shown = subprocess.run(["git", "--git-dir", str(repo), "show", "master:.SRCINFO"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=dict(os.environ, **GIT_ENV))
        if shown.returncode != 0:
            return [{"Name": repo.name, "PackageBase": repo.name, "Version": "1-1", "Provides": []}]
        # What each package provides and depends on: its own section's
        # lines, else the base's (the index merges every architecture's).
        fields = {"provides": "Provides", "depends": "Depends", "makedepends": "MakeDepends",
                  "checkdepends": "CheckDepends"}
        base, common, packages, current = None, {field: [] for field in fields.values()}, {}, None
        for line in shown.stdout.decode().splitlines():
            key, _, value = (part.strip() for part in line.partition("="))
            key = key.split("_")[0]  # depends_x86_64 is depends
            if key == "pkgbase":
                base = value
            elif key == "pkgname":
                current = packages.setdefault(value, {})
            elif key in fields and value:
                if key == "provides":
                    value = value.split("=")[0].split("<")[0].split(">")[0]
                listed = common[fields[key]] if current is None else current.setdefault(fields[key], [])
                listed.append(value)
        return [{"Name": name, "PackageBase": base, "Version": "1-1",
                 **{field: own.get(field, common[field]) for field in fields.values()}}
                for name, own in packages.items()]

    def ensure_repository(self, name):
        repo = self.repos / name
        if name and not repo.exists():
            git("init", "-q", "--bare", "-b", "master", str(repo))
        return repo

    def publish(self, name, files, message="update", executable=(), author=None, remove=(), branch="master"):
        """Commits `files` (name -> text) to the package's master branch
        (or `branch`, which starts from master when new); the files named in
        `executable` get their execute bits, those in `remove` go. `author`
        is (name, email), the usual test author when not given."""
        repo = self.ensure_repository(name)
        with tempfile.TemporaryDirectory(prefix="zektest-work-") as work:
            has_branch = subprocess.run(["git", "--git-dir", str(repo), "rev-parse", "-q", "--verify",
                                         f"refs/heads/{branch}"], stdout=subprocess.DEVNULL).returncode == 0
            git("clone", "-q", *(["-b", branch] if has_branch else []), str(repo), work)
            for file, text in files.items():
                (Path(work) / file).parent.mkdir(parents=True, exist_ok=True)
                if isinstance(text, bytes):
                    (Path(work) / file).write_bytes(text)
                else:
                    (Path(work) / file).write_text(text)
                if file in executable:
                    os.chmod(Path(work) / file, 0o755)
            for file in remove:
                (Path(work) / file).unlink()
            git("add", "-A", cwd=work)
            if author:
                git("-c", f"user.name={author[0]}", "-c", f"user.email={author[1]}", "commit", "-q",
                    f"--author={author[0]} <{author[1]}>", "-m", message, cwd=work)
            else:
                git("commit", "-q", "-m", message, cwd=work)
            git("push", "-q", "origin", f"HEAD:{branch}", cwd=work)
        if branch == "master":
            self.last_modified[name] = self._tick()
        return repo

    def tip(self, name, ref="master"):
        """The commit `ref` of repository `name` points at, in hexadecimal."""
        return subprocess.run(["git", "--git-dir", str(self.repos / name), "rev-parse", ref],
                              stdout=subprocess.PIPE, check=True, text=True).stdout.strip()


class MirrorServer(AurServer):
    """The AUR's git mirror: one repository, aur.git, in which every package
    base is a branch of its name holding the same commits as the AUR's
    repository of that name. Served like the AUR, faults included."""

    REPOSITORY = "aur.git"

    @property
    def mirror_url(self):
        return self.url + self.REPOSITORY

    @property
    def repository(self):
        return self.ensure_repository(self.REPOSITORY)

    def sync(self, aur, *names):
        """Copies the AUR's master of each named package (every package when
        none is named) to the branch of its name."""
        for repo in sorted(aur.repos.iterdir()):
            if names and repo.name not in names:
                continue
            if subprocess.run(["git", "--git-dir", str(repo), "rev-parse", "-q", "--verify", "master"],
                              stdout=subprocess.DEVNULL).returncode == 0:
                git("--git-dir", str(repo), "push", "-q", "-f", str(self.repository), f"master:refs/heads/{repo.name}")

    def publish_branch(self, name, files, message="update"):
        """Commits `files` on branch `name` alone (a history of its own
        when the branch is new)."""
        with tempfile.TemporaryDirectory(prefix="zektest-work-") as work:
            git("init", "-q", "-b", name, work)
            if subprocess.run(["git", "--git-dir", str(self.repository), "rev-parse", "-q", "--verify",
                               f"refs/heads/{name}"], stdout=subprocess.DEVNULL).returncode == 0:
                git("fetch", "-q", str(self.repository), f"refs/heads/{name}", cwd=work)
                git("reset", "-q", "--hard", "FETCH_HEAD", cwd=work)
            for file, text in files.items():
                if isinstance(text, bytes):
                    (Path(work) / file).write_bytes(text)
                else:
                    (Path(work) / file).write_text(text)
            git("add", "-A", cwd=work)
            git("commit", "-q", "-m", message, cwd=work)
            git("push", "-q", "-f", str(self.repository), f"HEAD:refs/heads/{name}", cwd=work)

    def branches(self):
        listed = subprocess.run(["git", "--git-dir", str(self.repository), "for-each-ref", "--format=%(refname:short)",
                                 "refs/heads/"], stdout=subprocess.PIPE, check=True)
        return listed.stdout.decode().split()
