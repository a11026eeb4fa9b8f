"""The window's budget and its ways out, tried as hostile pages and a bad network would:
the offline view's process killed again and again, a start URL redirected to fresh
addresses whose frame ends the process, the start URL answered `302 about:blank` or `502`,
a proxy that refuses the tunnel after the loader page's probe, and a page that sends the
window to the loader page at every load. Each stays within the budget (3 loads of one
address in a row, 10 of the window's own a minute, the offline view's retry every 15
seconds) and ends on the offline view or the application, never on a page with no way
out."""

import itertools
import os
import signal
import time
import unittest

from test_recovery import CRASHING_PAGE, _Window
from vantle_e2e import web_processes


def process_age(pid):
    """Seconds since the process `pid` started (0 when it is gone)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open("/proc/uptime", encoding="utf-8") as f:
            uptime = float(f.read().split()[0])
    except (OSError, IndexError, ValueError):
        return 0.0
    return uptime - int(fields[19]) / os.sysconf("SC_CLK_TCK")


class OfflineViewKilledTest(_Window):
    # The probe is never answered: the loader page shows its offline view.
    drops = ("/favicon.ico",)

    def test_the_offline_views_process_killed_four_times_then_the_network_back(self):
        self.wait_offline_view("killed-offline", timeout=60)
        # Whatever web process the window has, 2 s apart, once it has started: WebKitGTK
        # itself aborts the program when a web process dies before it has reported its
        # process id ("readPIDFromPeer: Unexpected short read").
        for _ in range(4):
            for pid in web_processes(self.program.process.pid):
                if process_age(pid) < 1.0:
                    continue
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(2)
        self.server.drops.clear()
        try:
            back = self.wait_app_ready(timeout=60)
        except AssertionError:
            # What the window traced and what it asked for, to tell a slow return from none.
            print("STDERR:\n" + self.program.stderr(), flush=True)
            print("REQUESTS:\n" + "\n".join(self.server.requests[-60:]), flush=True)
            raise
        self.assertIsNone(self.program.process.poll(), "the program ended")
        self.assertIn("el proceso web de la ventana terminó", self.program.stderr())
        self.assert_bridge_answers(back["token"])


class FreshAddressEndsTheProcessTest(_Window):
    @classmethod
    def prepare(cls, program):
        fresh = itertools.count(1)
        cls.server.pages["/fresh"] = CRASHING_PAGE
        cls.server.redirects["/dashboard"] = lambda: f"/fresh?s={next(fresh)}"

    def test_a_start_url_redirected_to_fresh_addresses_whose_frame_ends_the_process(self):
        start = time.monotonic()
        processes = set()
        while time.monotonic() - start < 45:
            processes |= web_processes(self.program.process.pid)
            time.sleep(0.05)
        loads = self.requests_for("/fresh")
        frames = [p for p in self.outside.seen()[1] if p.startswith("/to-file")]
        print(f"\n{len(loads)} loads of fresh addresses, {len(frames)} of their frame, "
              f"{len(processes)} web processes in 45 s", flush=True)
        self.assertGreaterEqual(len(frames), 3, "the frame never ended the process")
        # The budget's ten loads, then the offline view's retry every 15 seconds.
        self.assertLessEqual(len(loads), 14, loads)
        self.assertLessEqual(len(processes), 20, processes)
        self.wait_offline_view("fresh-offline", timeout=20)
        self.assertIsNone(self.program.process.poll(), "the program ended")


class BrokenStartUrlTest(_Window):
    @classmethod
    def prepare(cls, program):
        cls.server.redirects["/dashboard"] = "about:blank"

    def test_a_blank_redirect_a_bad_gateway_and_a_refused_tunnel_show_the_offline_view(self):
        # The start URL answered 302 about:blank: the offline view, not an empty window.
        self.wait_offline_view("blank-offline", timeout=30)
        del self.server.redirects["/dashboard"]
        back = self.wait_app_ready(timeout=40)
        # The application's own 502: the offline view, then the application once fixed.
        self.server.statuses["/dashboard"] = (502, "<!doctype html><p>Bad Gateway</p>")
        before = self.ready_count()
        self.server.run("app", "setTimeout(() => location.reload(), 300); return 1;")
        self.wait_offline_view("gateway-offline", timeout=30)
        del self.server.statuses["/dashboard"]
        back = self.wait_app_ready(after=before, timeout=40)
        # A proxy that refuses the tunnel after the loader page's probe, with its own page:
        # the offline view within the hand-over's 30 seconds.
        self.server.refuse_after_probe = True
        before = self.ready_count()
        self.server.run("app", "setTimeout(() => { location.href = "
                               "'vantle://vantle.localhost/index.html'; }, 300); return 1;")
        self.wait_offline_view("refused-offline", timeout=45)
        self.server.refuse_after_probe = False
        self.server.refusing = False
        back = self.wait_app_ready(after=before, timeout=40)
        self.assertIsNone(self.program.process.poll(), "the program ended")
        self.assert_bridge_answers(back["token"])


# An application page that sends the window to the loader page at every load.
TO_LOADER_PAGE = """<!doctype html><meta charset="utf-8">
<style>html, body { background: #0a0a0a; }</style>
<script>location.href = 'vantle://vantle.localhost/index.html';</script>"""


class SentToTheLoaderPageTest(_Window):
    @classmethod
    def prepare(cls, program):
        cls.server.pages["/dashboard"] = TO_LOADER_PAGE

    def test_a_page_that_sends_the_window_to_the_loader_page_at_every_load_is_bounded(self):
        time.sleep(45)
        loads = self.requests_for("/dashboard")
        probes = self.requests_for("/favicon.ico")
        print(f"\n{len(loads)} loads of the page, {len(probes)} probes in 45 s", flush=True)
        # Three hand-overs, then the offline view's one every 15 seconds.
        self.assertLessEqual(len(loads), 8, len(loads))
        self.assertLessEqual(len(probes), 8, len(probes))
        self.wait_offline_view("loader-loop-offline", timeout=20)
        del self.server.pages["/dashboard"]
        back = self.wait_app_ready(timeout=40)
        self.assert_bridge_answers(back["token"])


if __name__ == "__main__":
    unittest.main()
