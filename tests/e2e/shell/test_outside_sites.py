"""What the window asks of outside sites: the main frame's ways to an outside address reach
the browser with no connection and no request to the site; frames of other sites still load
in their frame; no login dialog for anyone but the application; a redirect out of the web
leaves the window on an application page."""

import os
import subprocess
import time
import unittest
import urllib.parse

from vantle_e2e import (OutsideSite, Program, StandInServer, colour_count, env_path, screenshot,
                        wait_for, x_geometry, x_windows)

HOST = os.environ.get("VANTLE_E2E_HOST", "app.vantle.test")
APP = f"https://{HOST}"
BACKGROUND = "#0a0a0a"  # the stand-in page's
# The application's host on another port is another origin: an outside site whose
# certificate the test build trusts.
OUTSIDE_TLS = f"https://{HOST}:9443"
OUTSIDE_PLAIN = "http://outside.test"

FRAME_PAGE = """<!doctype html><meta charset="utf-8">
<style>html, body { background: #0a0a0a; margin: 0; }</style><script>
parent.postMessage({ kind: 'outside-frame', href: location.href }, '*');
</script>"""
CHALLENGE = (401, {"WWW-Authenticate": 'Basic realm="Escribe tu contraseña de Vantle"'},
             '<!doctype html><style>html, body { background: #0a0a0a; }</style>')


class OutsideSitesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cert, key = env_path("VANTLE_E2E_CERT"), env_path("VANTLE_E2E_KEY")
        cls.server = StandInServer(cert, key)
        cls.plain = OutsideSite(default_page=FRAME_PAGE)
        cls.tls = OutsideSite(cert, key, default_page=FRAME_PAGE)
        for site in (cls.plain, cls.tls):
            site.pages["/secret"] = CHALLENGE
        cls.server.routes[("outside.test", 80)] = cls.plain.address
        cls.server.routes[("outside.test", 443)] = cls.tls.address
        cls.server.routes[(HOST, 9443)] = cls.tls.address
        cls.program = Program(env_path("VANTLE_E2E_APP"), proxy_url=cls.server.proxy_url)
        cls.program.start()
        ready = cls.server.wait_report(timeout=60, client="app", event="ready")
        cls.app_token = ready["token"]

    @classmethod
    def tearDownClass(cls):
        cls.program.cleanup()
        for s in (cls.server, cls.plain, cls.tls):
            s.close()

    def run_in(self, code, timeout=30.0):
        return self.server.run("app", code, timeout=timeout)

    def assert_outside_untouched(self):
        for site in (self.plain, self.tls):
            self.assertEqual(site.seen(), (0, []), "the outside site was reached")

    def assert_app_page_answers(self, same_page=True):
        report = self.run_in("return await window.__VANTLE_BRIDGE__.invoke('skills_roots', {});",
                             timeout=15)
        self.assertIsNone(report["error"])
        self.assertIsInstance(report["result"], list)
        self.assertTrue(report["href"].startswith(f"{APP}/"), report["href"])
        if same_page:
            self.assertEqual(report["token"], self.app_token, "the application page was replaced")
        else:
            type(self).app_token = report["token"]

    def wait_opened(self, url):
        wait_for(lambda: url in self.program.opened_urls(), what=f"{url} handed to the browser")

    def window_geometry(self):
        window = x_windows("Vantle")[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
        return x_geometry(window)

    def background_share(self, name):
        geometry = self.window_geometry()
        path = screenshot(os.path.join(env_path("VANTLE_E2E_ARTIFACTS"), f"{name}.png"))
        return colour_count(path, BACKGROUND, geometry) / (geometry["WIDTH"] * geometry["HEIGHT"])

    def test_main_frame_ways_out_reach_nothing_but_the_browser(self):
        # Each starts once its call has answered: a navigation that starts stops the page's
        # own loads.
        cases = {
            "link click": (f"{OUTSIDE_PLAIN}/link", None),
            "location.assign": (f"{OUTSIDE_PLAIN}/assign", """
                setTimeout(() => location.assign(URL), 300);"""),
            "form POST": (f"{OUTSIDE_PLAIN}/form", """
                const form = document.createElement('form');
                form.method = 'post';
                form.action = URL;
                form.innerHTML = '<input name="secreto" value="contenido">';
                document.body.append(form);
                setTimeout(() => form.submit(), 300);"""),
            "redirect from the application": (f"https://outside.test/redirected", """
                setTimeout(() => { location.href = '/redirect?to=' + encodeURIComponent(URL); }, 300);"""),
            "outside 401": (f"{OUTSIDE_PLAIN}/secret", """
                setTimeout(() => location.assign(URL), 300);"""),
        }
        for name, (url, code) in cases.items():
            with self.subTest(name):
                if code is None:
                    # A real click on a link over the whole page.
                    self.run_in(f"""
                      const a = document.createElement('a');
                      a.id = 'whole-page-link';
                      a.href = '{url}';
                      a.style.cssText = 'position:fixed;inset:0;display:block;';
                      document.body.append(a);
                      return 1;""")
                    geometry = self.window_geometry()
                    subprocess.run(["xdotool", "mousemove", str(geometry["X"] + 200),
                                    str(geometry["Y"] + 200), "click", "1"], check=True)
                else:
                    self.run_in(f"const URL = '{url}';" + code + "return 1;")
                self.wait_opened(url)
                time.sleep(0.5)  # anything late would have come by now
                self.assert_outside_untouched()
                self.assert_app_page_answers()
                self.run_in("document.getElementById('whole-page-link')?.remove(); return 1;")

    def test_outside_frames_load_and_their_challenges_show_no_dialog(self):
        # Frames of the outside site over https (an http frame in an https page is mixed
        # content, which WebKit never loads), one as it comes and one sandboxed.
        report = self.run_in(f"""
          const loaded = [];
          const all = new Promise((resolve) => window.addEventListener('message', (event) => {{
            if (event.data && event.data.kind === 'outside-frame') loaded.push(event.data.href);
            if (loaded.length === 2) resolve(loaded.sort());
          }}));
          for (const [src, sandbox] of [['{OUTSIDE_TLS}/frame?plain', ''], ['{OUTSIDE_TLS}/frame?sandboxed', 'allow-scripts']]) {{
            const frame = document.createElement('iframe');
            if (sandbox) frame.sandbox = sandbox;
            frame.src = src;
            frame.style.border = '0';
            document.body.append(frame);
          }}
          return await all;
        """)
        self.assertIsNone(report["error"])
        self.assertEqual(report["result"], [f"{OUTSIDE_TLS}/frame?plain", f"{OUTSIDE_TLS}/frame?sandboxed"])

        # A challenge with no click at all: the frame asks for a password as it loads.
        self.run_in(f"""
          const frame = document.createElement('iframe');
          frame.src = '{OUTSIDE_TLS}/secret';
          frame.style.border = '0';
          document.body.append(frame);
          return 1;""")
        wait_for(lambda: "/secret" in self.tls.seen()[1], what="the frame's challenge")
        time.sleep(1.5)
        # WebKit's login dialog covers the page and dims what it leaves uncovered.
        self.assertGreater(self.background_share("frame-challenge"), 0.9, "a login dialog shows")
        self.assertNotIn(f"{OUTSIDE_TLS}/secret", self.program.opened_urls())
        self.assert_app_page_answers()
        self.run_in("document.querySelectorAll('iframe').forEach((f) => f.remove()); return 1;")

        # The application's own challenge keeps WebKit's dialog.
        self.server.challenges.add("/own-secret")
        self.run_in("""
          const frame = document.createElement('iframe');
          frame.src = '/own-secret';
          document.body.append(frame);
          return 1;""")
        wait_for(lambda: self.background_share("own-challenge") < 0.9, timeout=20, interval=0.5,
                 what="the application's login dialog")
        # Its "Cancel" button, left of the middle below the dialog's centre.
        g = self.window_geometry()
        subprocess.run(["xdotool", "mousemove", str(g["X"] + g["WIDTH"] // 2 - 80),
                        str(g["Y"] + g["HEIGHT"] // 2 + 112), "click", "1"], check=True)
        wait_for(lambda: self.background_share("own-challenge-cancelled") > 0.9, timeout=20,
                 interval=0.5, what="the login dialog to close")
        self.run_in("document.querySelectorAll('iframe').forEach((f) => f.remove()); return 1;")
        with self.tls.lock:
            self.tls.connections, self.tls.requests = 0, []

    def test_redirect_out_of_the_web_ends_on_an_application_page(self):
        targets = {
            "custom scheme": "vantle://vantle.localhost/index.html",
            "file": "file:///etc/passwd",
            "malformed": "http://[::1",
            "about:blank": "about:blank",
            "mail": "mailto:alguien@example.com",
        }
        for name, target in targets.items():
            with self.subTest(name):
                path = "/redirect?to=" + urllib.parse.quote(target, safe="")
                seen = len(self.server.requests)
                self.run_in(f"setTimeout(() => {{ location.href = '{path}'; }}, 300); return 1;")
                wait_for(lambda: any(r.endswith(path) for r in self.server.requests[seen:]),
                         what="the redirect")
                time.sleep(1.5)
                self.assert_app_page_answers(same_page=False)
                self.assertGreater(self.background_share(f"redirect-{name}"), 0.9, "an error page shows")


if __name__ == "__main__":
    unittest.main()
