"""A signing key made with the real gpg, and a small HKP keyserver on
127.0.0.1 that hands out its public half, as dirmngr asks for keys:
GET /pks/lookup?op=get&options=mr&search=0xFINGERPRINT."""

import os
import shutil
import signal
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, urlparse

SIGNED_TEXT = b"a source file signed by its upstream\n"


def gpg_missing():
    return [tool for tool in ("gpg", "gpg-agent", "gpg-connect-agent", "dirmngr") if shutil.which(tool) is None]


def daemon_pid(gnupg_home, which, run=subprocess.run):
    """The process id of the gpg-agent or dirmngr (`which`) serving
    `gnupg_home`, or None when none runs. Never starts one."""
    argv = ["gpg-connect-agent", "--homedir", str(gnupg_home), "--no-autostart"]
    if which == "dirmngr":
        argv.append("--dirmngr")
    result = run(argv + ["getinfo pid", "/bye"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    for line in result.stdout.decode(errors="replace").splitlines():
        if line.startswith("D ") and line[2:].strip().isdigit():
            return int(line[2:])
    return None


def end_daemons(gnupg_home, run=subprocess.run):
    """Ends the gpg-agent and dirmngr that a test's gpg started for
    `gnupg_home`, by their process ids."""
    for which in ("agent", "dirmngr"):
        pid = daemon_pid(gnupg_home, which, run)
        if pid is not None:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


class Signer:
    """An upstream's signing key, made once: its fingerprint, its public key
    (armored) and a detached signature of SIGNED_TEXT."""

    def __init__(self, folder):
        home = Path(folder) / "signer-gnupg"
        home.mkdir(mode=0o700, parents=True)
        gpg = ["gpg", "--homedir", str(home), "--batch", "--quiet", "--pinentry-mode", "loopback", "--passphrase", ""]
        try:
            subprocess.run(gpg + ["--quick-generate-key", "zek test upstream <upstream@example.invalid>",
                                  "ed25519", "sign", "never"], check=True, stderr=subprocess.DEVNULL)
            listing = subprocess.run(gpg + ["--with-colons", "--list-keys"], check=True,
                                     stdout=subprocess.PIPE).stdout.decode()
            self.fingerprint = next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:"))
            self.public_key = subprocess.run(gpg + ["--armor", "--export", self.fingerprint], check=True,
                                             stdout=subprocess.PIPE).stdout
            self.signature = subprocess.run(gpg + ["--detach-sign", "--output", "-"], input=SIGNED_TEXT,
                                            check=True, stdout=subprocess.PIPE).stdout
        finally:
            end_daemons(home)


class KeyServer:
    """Serves the keys in `keys` (fingerprint -> armored key); `requests`
    lists the fingerprints asked for."""

    def __init__(self):
        self.keys = {}
        self.requests = []
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                url = urlparse(self.path)
                query = parse_qs(url.query)
                wanted = query.get("search", [""])[0].removeprefix("0x").upper()
                server.requests.append(wanted)
                key = server.keys.get(wanted)
                if url.path != "/pks/lookup" or query.get("op") != ["get"] or key is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/pgp-keys")
                self.send_header("Content-Length", str(len(key)))
                self.end_headers()
                self.wfile.write(key)

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"hkp://127.0.0.1:{self.httpd.server_address[1]}"

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
