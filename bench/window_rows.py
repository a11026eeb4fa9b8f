"""The window rows (bridge, start, memory): the program's test build against the bare
window, both under the Xvfb server and session bus this script is run in.

The test build is the program with a loopback test host as its production host and a
certificate for it that only that build trusts; VANTLE_TEST_PROXY routes its network
through a proxy of ours. So the page of the stand-in application (tests/e2e/lib) is at
the program's own origin and its bridge admits the calls, and the loader page's probe of
the application shows us when that page has loaded, in the program and in the bare window
alike (the bare window is pointed at the same kind of proxy).

  window_rows.py --app PROGRAM --bare BARE_WINDOW --page LOADER_PAGE --cert C --key K
                 [--rounds N] [--calls N]
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "lib"))
from vantle_e2e import Program, StandInServer  # noqa: E402


class ProbeCatcher:
    """A proxy that notes when the first connection arrives and refuses every one, so the
    loader page stays on its offline view in both programs."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        self.first = None
        self.event = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            if self.first is None:
                self.first = time.monotonic()
                self.event.set()
            conn.close()

    def close(self):
        self.sock.close()


def tree_pss_kib(pid):
    """The proportional set size of `pid` and all its descendants, in KiB."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def launch(kind, args, settle):
    """Starts one program; answers (ms from exec to the loader page's probe, PSS in KiB
    `settle` seconds after it)."""
    catcher = ProbeCatcher()
    program = None
    try:
        if kind == "app":
            program = Program(args.app, proxy_url=catcher.url)
            start = time.monotonic()
            process = program.start().process
        else:
            env = dict(os.environ, BENCH_PROXY=catcher.url)
            start = time.monotonic()
            process = subprocess.Popen([args.bare, args.page], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not catcher.event.wait(60):
            raise RuntimeError(f"{kind}: the loader page never loaded")
        loaded = (catcher.first - start) * 1000
        time.sleep(settle)
        pss = tree_pss_kib(process.pid)
        stop(process)
        return loaded, pss
    finally:
        catcher.close()
        if program:
            program.cleanup()


class BridgeApp:
    """The program on the stand-in application's page, whose calls its bridge admits."""

    def __init__(self, args):
        self.server = StandInServer(args.cert, args.key)
        self.program = Program(args.app, proxy_url=self.server.proxy_url)
        self.program.start()
        self.server.wait_report(timeout=60, client="app", event="ready")
        self.code = (f"const n = {args.calls}; const start = performance.now();"
                     "for (let i = 0; i < n; ++i)"
                     " await window.__VANTLE_BRIDGE__.invoke('skills_roots', {});"
                     "return performance.now() - start;")

    def round(self):
        report = self.server.run("app", self.code, timeout=300)
        if report.get("error"):
            raise RuntimeError("bridge: " + report["error"])
        return report["result"]

    def close(self):
        self.program.cleanup()
        self.server.close()


def bridge_bare(args):
    out = subprocess.run([args.bare, "--bridge", str(args.calls)], capture_output=True, text=True,
                         timeout=300)
    for line in out.stdout.splitlines():
        if line.startswith("bridge "):
            return float(line.split()[1])
    raise RuntimeError("bare window: no bridge figure: " + out.stderr[-500:])


def line(row, subject, reference, s, r, goal, unit):
    ratio = s / r if r else 0
    ok = ratio <= goal
    print(f"{row:<12} {subject} {s:.3f} {unit}, {reference} {r:.3f} {unit}, ratio {ratio:.2f} "
          f"(goal <= {goal:.2f}): {'pass' if ok else 'FAIL'}", flush=True)
    return ok


def main():
    parser = argparse.ArgumentParser()
    for name in ("app", "bare", "page", "cert", "key"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--settle", type=float, default=5.0)
    args = parser.parse_args()
    for name in ("app", "bare", "page", "cert", "key"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    ok = True
    # bridge: the program's rounds run in one web view, each bare round in a fresh window.
    app_rounds, bare_rounds = [], []
    app = BridgeApp(args)
    try:
        app.round()  # warm the program's view
        for i in range(args.rounds):
            if i % 2:
                bare_rounds.append(bridge_bare(args))
                app_rounds.append(app.round())
            else:
                app_rounds.append(app.round())
                bare_rounds.append(bridge_bare(args))
    finally:
        app.close()
    ok = line("bridge", "skills_roots", "no-op handler",
              statistics.median(app_rounds) / args.calls,
              statistics.median(bare_rounds) / args.calls, 2.0, "ms/call") and ok

    starts = {"app": [], "bare": []}
    pss = {"app": [], "bare": []}
    for i in range(args.rounds):
        for kind in (("app", "bare") if i % 2 == 0 else ("bare", "app")):
            loaded, kib = launch(kind, args, args.settle)
            starts[kind].append(loaded)
            pss[kind].append(kib / 1024)
    ok = line("start", "program", "bare window", statistics.median(starts["app"]),
              statistics.median(starts["bare"]), 1.10, "ms") and ok
    ok = line("memory", "program", "bare window", statistics.median(pss["app"]),
              statistics.median(pss["bare"]), 1.10, "MiB") and ok
    return 0 if ok else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as error:  # a broken benchmark, not a missed goal
        print(f"window rows: {error}", file=sys.stderr)
        sys.exit(2)
