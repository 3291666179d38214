#!/usr/bin/env python3
"""A recording HTTP proxy on loopback for the end-to-end checks:
    recording_proxy.py PORT_FILE LOG_FILE UPSTREAM
Takes plain-http requests in absolute form, writes each request line to LOG_FILE, and forwards
the request to UPSTREAM (http://127.0.0.1:PORT of the album service) whatever host it names, so
that a made-up host name answers only through this proxy. Asked directly for /proxy.pac, it
serves an automatic configuration script that names itself. Its port goes to PORT_FILE."""
import http.client
import http.server
import sys
import threading
import urllib.parse

port_file, log_file, upstream = sys.argv[1], sys.argv[2], urllib.parse.urlsplit(sys.argv[3])
lock = threading.Lock()


class Forwarder(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with lock, open(log_file, "a", encoding="utf-8") as log:
            log.write(f"{self.command} {self.path} {self.headers.get('Proxy-Authorization', '-')}\n")
        target = urllib.parse.urlsplit(self.path)
        if self.path == "/proxy.pac":
            script = f'function FindProxyForURL(url, host) {{ return "PROXY 127.0.0.1:{self.server.server_address[1]}"; }}\n'
            body = script.encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if not target.scheme:
            self.send_error(400, "not a proxy request")
            return
        path = target.path + ("?" + target.query if target.query else "")
        connection = http.client.HTTPConnection(upstream.hostname, upstream.port, timeout=60)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("proxy-authorization", "proxy-connection")}
        connection.request("GET", path, headers=headers)
        answer = connection.getresponse()
        body = answer.read()
        self.send_response(answer.status, answer.reason)
        for name, value in answer.getheaders():
            if name.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        connection.close()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Forwarder)
with open(port_file, "w") as f:
    f.write(f"{server.server_address[1]}\n")
server.serve_forever()
