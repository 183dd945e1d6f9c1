#!/usr/bin/env python3
"""Serves a release folder (manifest.txt and its parts) on 127.0.0.1 for the demo.

    demo_server.py FOLDER [--port N] [--port-file FILE] [--max-seconds S]

--port 0 (the default) takes a free port. Once listening, the port is written to
--port-file (atomically) and printed as "http://127.0.0.1:PORT". The server answers
GET and HEAD only, never leaves FOLDER, logs nothing, and stops on SIGTERM, SIGINT or
after --max-seconds (default 3600).
"""

import argparse
import functools
import http.server
import os
import signal
import sys
import threading


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def list_directory(self, path):
        self.send_error(404)
        return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("folder")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--max-seconds", type=float, default=3600)
    args = ap.parse_args()
    if not os.path.isdir(args.folder):
        print(f"demo_server: no such folder: {args.folder}", file=sys.stderr)
        return 2

    handler = functools.partial(QuietHandler, directory=os.path.abspath(args.folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    server.daemon_threads = True
    port = server.server_address[1]

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    timer = threading.Timer(args.max_seconds, stop)
    timer.daemon = True
    timer.start()

    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.replace(tmp, args.port_file)
    print(f"http://127.0.0.1:{port}", flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
