"""The window's own recovery, tried as hostile pages and a bad network would: a page whose
process ends at every load, a reload answered with a redirect to about:blank, a frame's
link that sends the main frame to about:blank, the application's own page dropped by the
network after the loader page's probe, and an outside 401 with no content filter. Each
ends with the application back and its bridge answering (or the offline view, which tries
again by itself), and no address asked for without end."""

import os
import subprocess
import time
import unittest

from vantle_e2e import (OutsideSite, Program, StandInServer, colour_count, env_path, screenshot,
                        wait_for, web_processes, x_geometry, x_windows)

HOST = os.environ.get("VANTLE_E2E_HOST", "app.vantle.test")
APP = f"https://{HOST}"
# The application's host on another port is another origin: an outside site whose
# certificate the test build trusts.
OUTSIDE_TLS = f"https://{HOST}:9443"
OUTSIDE_PLAIN = "http://outside.test"
PRIMARY = "#4c98fd"  # the offline view's "Reintentar" button

# A page of the application that adds a frame of the outside site once it has finished
# loading: the frame's address redirects to a file, which ends the page's process.
CRASHING_PAGE = f"""<!doctype html><meta charset="utf-8">
<style>html, body {{ background: #0a0a0a; }}</style>
<script>
window.addEventListener('load', () => setTimeout(() => {{
  const frame = document.createElement('iframe');
  frame.src = '{OUTSIDE_TLS}/to-file';
  document.body.append(frame);
}}, 300));
</script>"""
# A frame of the outside site, over the whole page, that is one link to about:blank in the
# top frame.
TOP_BLANK_FRAME = """<!doctype html><meta charset="utf-8">
<style>html, body { background: #0a0a0a; margin: 0; height: 100%; }</style>
<a id="out" target="_top" href="about:blank"
   style="position:fixed;inset:0;display:block;background:#0a0a0a"></a>
<script>parent.postMessage({ kind: 'outside-frame', href: location.href }, '*');</script>"""
CHALLENGE = (401, {"WWW-Authenticate": 'Basic realm="Escribe tu contraseña de Vantle"'},
             '<!doctype html><style>html, body { background: #0a0a0a; }</style>')


class _Window(unittest.TestCase):
    """One program and its stand-in for each class, so that one case's recoveries do not
    count in another's."""

    extra_env = None
    drops = ()

    @classmethod
    def prepare(cls, program):
        pass

    @classmethod
    def setUpClass(cls):
        cert, key = env_path("VANTLE_E2E_CERT"), env_path("VANTLE_E2E_KEY")
        cls.server = StandInServer(cert, key)
        cls.server.drops.update(cls.drops)
        cls.outside = OutsideSite(cert, key)
        cls.plain = OutsideSite()
        cls.outside.pages["/to-file"] = (302, {"Location": "file:///etc/passwd"}, "")
        cls.outside.pages["/top-blank"] = (200, {}, TOP_BLANK_FRAME)
        cls.plain.pages["/secret"] = CHALLENGE
        cls.server.routes[(HOST, 9443)] = cls.outside.address
        cls.server.routes[("outside.test", 80)] = cls.plain.address
        cls.program = Program(env_path("VANTLE_E2E_APP"), proxy_url=cls.server.proxy_url,
                              extra_env=cls.extra_env)
        cls.prepare(cls.program)
        cls.program.start()

    @classmethod
    def tearDownClass(cls):
        cls.program.cleanup()
        for s in (cls.server, cls.outside, cls.plain):
            s.close()

    def wait_app_ready(self, after=0, timeout=60):
        """The first "ready" of an application page at /dashboard after the first `after`."""
        def ready():
            found = [r for r in self.server.reports(client="app", event="ready")[after:]
                     if r["href"] == f"{APP}/dashboard"]
            return found[0] if found else None
        return wait_for(ready, timeout=timeout, interval=0.2, what="the application page")

    def ready_count(self):
        return len(self.server.reports(client="app", event="ready"))

    def assert_bridge_answers(self, token):
        report = self.server.run(
            "app", "return await window.__VANTLE_BRIDGE__.invoke('skills_roots', {});", timeout=20)
        self.assertIsNone(report["error"])
        self.assertIsInstance(report["result"], list)
        self.assertEqual(report["token"], token)

    def requests_for(self, path):
        return [r for r in self.server.requests if r.split("?")[0].endswith(path)]

    def window_geometry(self):
        window = wait_for(lambda: x_windows("Vantle"), what="the window Vantle")[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
        return x_geometry(window)

    def offline_view_shown(self, name):
        geometry = self.window_geometry()
        path = os.path.join(env_path("VANTLE_E2E_ARTIFACTS"), f"{name}.png")
        screenshot(path)
        return colour_count(path, PRIMARY, geometry) > 500

    def wait_offline_view(self, name, timeout):
        wait_for(lambda: self.offline_view_shown(name), timeout=timeout, interval=0.5,
                 what="the offline view with Reintentar")


class CrashAtEveryLoadTest(_Window):
    def test_a_page_whose_process_ends_at_every_load_gives_way_to_the_start_page(self):
        self.wait_app_ready()
        before = self.ready_count()
        self.server.pages["/crashes"] = CRASHING_PAGE
        self.server.run("app", "setTimeout(() => { location.href = '/crashes'; }, 300); return 1;")
        start = time.monotonic()
        processes = set()
        back = None
        while time.monotonic() - start < 25:
            processes |= web_processes(self.program.process.pid)
            if back is None:
                found = [r for r in self.server.reports(client="app", event="ready")[before:]
                         if r["href"] == f"{APP}/dashboard"]
                back = found[0] if found else None
            time.sleep(0.05)
        if back is None:  # a slow build (the sanitizers') may take longer to come back
            back = self.wait_app_ready(after=before, timeout=30)
        self.assertIsNone(self.program.process.poll(), "the program ended")
        crashes = self.requests_for("/crashes")
        frames = [p for p in self.outside.seen()[1] if p.startswith("/to-file")]
        print(f"\n{len(crashes)} loads of the page, {len(frames)} of its frame, "
              f"{len(processes)} web processes", flush=True)
        # The page itself and two loads again, each ended by its frame, then the start page
        # and the application.
        self.assertGreaterEqual(len(frames), 1, "the frame was never asked for")
        self.assertLessEqual(len(crashes), 3, crashes)
        self.assertLessEqual(len(frames), 3, frames)
        # The page's three processes (the first one the application's own before), and at
        # most two more for the start page and the application.
        self.assertLessEqual(len(processes), 5, processes)
        self.assert_bridge_answers(back["token"])


class ReloadRedirectsToBlankTest(_Window):
    def test_a_reload_answered_with_a_redirect_to_about_blank_ends_on_the_application(self):
        self.wait_app_ready()
        self.server.run("app", "setTimeout(() => { location.href = '/flaky?client=flaky'; }, 300); return 1;")
        self.server.wait_report(timeout=30, client="flaky", event="ready")
        before = self.ready_count()
        self.server.redirects["/flaky"] = "about:blank"
        self.server.run("flaky", "setTimeout(() => location.reload(), 300); return 1;")
        back = self.wait_app_ready(after=before, timeout=30)
        time.sleep(5)  # anything late would have come by now
        flaky = self.requests_for("/flaky")
        # Its first load, the reload, and at most four more.
        self.assertLessEqual(len(flaky), 6, len(flaky))
        self.assertIsNone(self.program.process.poll(), "the program ended")
        self.assert_bridge_answers(back["token"])


class FrameLinkToBlankTest(_Window):
    def test_a_click_on_an_outside_frames_top_link_to_about_blank_brings_the_page_back(self):
        self.wait_app_ready()
        report = self.server.run("app", f"""
          const loaded = new Promise((resolve) => window.addEventListener('message', (event) => {{
            if (event.data && event.data.kind === 'outside-frame') resolve(event.data.href);
          }}));
          const frame = document.createElement('iframe');
          frame.src = '{OUTSIDE_TLS}/top-blank';
          frame.style.cssText = 'position:fixed;inset:0;width:100%;height:100%;border:0;';
          document.body.append(frame);
          return await loaded;
        """)
        self.assertIsNone(report["error"])
        before = self.ready_count()
        # A real click on the frame's link, over the whole page.
        geometry = self.window_geometry()
        subprocess.run(["xdotool", "mousemove", str(geometry["X"] + 200), str(geometry["Y"] + 200),
                        "click", "1"], check=True)
        back = self.wait_app_ready(after=before, timeout=30)
        self.assert_bridge_answers(back["token"])
        self.assertEqual(self.program.opened_urls(), [])


class DroppedAfterTheProbeTest(_Window):
    # The loader page's probe is answered; the application's own page is not.
    drops = ("/dashboard",)

    def test_the_applications_page_dropped_by_the_network_shows_the_offline_view(self):
        wait_for(lambda: self.requests_for("/dashboard"), timeout=60, what="the application page asked for")
        geometry = self.window_geometry()
        path = os.path.join(env_path("VANTLE_E2E_ARTIFACTS"), "dropped-offline.png")

        def offline_view_shown():
            screenshot(path)
            return colour_count(path, PRIMARY, geometry) > 500

        wait_for(offline_view_shown, timeout=30, interval=0.5, what="the offline view with Reintentar")
        asked = len(self.requests_for("/dashboard"))
        # The view tries again by itself; the network is back by then.
        self.server.drops.clear()
        back = self.wait_app_ready(timeout=30)
        self.assertGreater(len(self.requests_for("/dashboard")), asked)
        self.assert_bridge_answers(back["token"])


class NoContentFilterTest(_Window):
    @classmethod
    def prepare(cls, program):
        # The filter's folder cannot be made: a file stands where it goes.
        folder = os.path.join(program.cache, env_path("VANTLE_E2E_IDENTIFIER"))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "content-filters"), "w") as f:
            f.write("no es una carpeta\n")

    def test_an_outside_401_reaches_the_browser_asked_for_once(self):
        ready = self.wait_app_ready()
        self.assertIn("no hay carpeta para el filtro de contenido", self.program.stderr())
        url = f"{OUTSIDE_PLAIN}/secret"
        self.server.run("app", f"setTimeout(() => location.assign('{url}'), 300); return 1;")
        wait_for(lambda: url in self.program.opened_urls(), timeout=20, what=f"{url} handed to the browser")
        time.sleep(1)
        self.assertEqual(self.plain.seen()[1], ["/secret"])
        self.assertEqual(self.program.opened_urls(), [url])
        self.assert_bridge_answers(ready["token"])


if __name__ == "__main__":
    unittest.main()
