"""The real web view of the test build against the stand-in web application: the navigation
hooks, the new-window hook, the component page scripts and the command bridge's access list."""

import os
import subprocess
import time
import unittest

from vantle_e2e import Program, StandInServer, env_path, wait_for, x_geometry, x_windows

HOST = os.environ.get("VANTLE_E2E_HOST", "app.vantle.test")
APP = f"https://{HOST}"

# A frame of another origin inside an application page: a sandboxed frame has an opaque
# origin of its own. It tries every way to the bridge and tells its parent what happened.
FRAME_PAGE = """<!doctype html><meta charset="utf-8"><script>
(async () => {
  const call = JSON.stringify({ id: 1, command: 'skills_roots', args: {} });
  const attempts = {};
  attempts.own = typeof window.__VANTLE_BRIDGE__;
  try { attempts.parentBridge = typeof parent.__VANTLE_BRIDGE__; } catch (e) { attempts.parentBridge = 'blocked'; }
  attempts.handlers = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantle);
  try {
    parent.document.dispatchEvent(new CustomEvent('vantle-bridge-call', { detail: call }));
    attempts.parentEvent = 'sent';
  } catch (e) { attempts.parentEvent = 'blocked'; }
  let answered = false;
  document.addEventListener('vantle-bridge-answer', () => { answered = true; });
  document.dispatchEvent(new CustomEvent('vantle-bridge-call', { detail: call }));
  await new Promise((resolve) => setTimeout(resolve, 500));
  attempts.ownEventAnswered = answered;
  parent.postMessage({ kind: 'frame-result', attempts }, '*');
})();
</script>"""


class WebViewTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = StandInServer(env_path("VANTLE_E2E_CERT"), env_path("VANTLE_E2E_KEY"))
        cls.server.pages["/frame"] = FRAME_PAGE
        cls.program = Program(env_path("VANTLE_E2E_APP"), proxy_url=cls.server.proxy_url)
        cls.program.start()
        # The loader page probes the stand-in and moves on to the start URL.
        ready = cls.server.wait_report(timeout=60, client="app", event="ready")
        cls.app_token = ready["token"]
        assert ready["href"] == f"{APP}/dashboard", ready["href"]

    @classmethod
    def tearDownClass(cls):
        cls.program.cleanup()
        cls.server.close()

    def run_in(self, client, code):
        return self.server.run(client, code)

    def assert_app_page_unchanged(self):
        report = self.run_in("app", "return 1")
        self.assertEqual(report["token"], self.app_token, "the application page was replaced")
        self.assertEqual(report["href"], f"{APP}/dashboard")

    def wait_opened(self, url):
        wait_for(lambda: url in self.program.opened_urls(), what=f"{url} handed to the browser")

    def test_app_page_in_main_can_call_a_command(self):
        report = self.run_in("app", "return await window.__VANTLE_BRIDGE__.invoke('skills_roots', {});")
        self.assertIsNone(report["error"])
        self.assertIsInstance(report["result"], list)

    def test_refused_call_names_the_command(self):
        report = self.run_in("app", "return await window.__VANTLE_BRIDGE__.invoke('plugin:opener|open_url', {url: 'x'});")
        self.assertEqual(report["error"], "Command plugin:opener|open_url not allowed")

    def test_outside_navigation_stays_and_goes_to_the_browser(self):
        # A navigation that starts stops the page's own loads (its report too), even one
        # that is refused later: it starts once this call has answered.
        self.run_in("app", "setTimeout(() => { window.location.href = 'https://outside.example/from-app'; }, 300); return 1;")
        self.wait_opened("https://outside.example/from-app")
        self.assert_app_page_unchanged()

    def test_data_navigation_is_cancelled(self):
        self.run_in("app", "window.location.href = 'data:text/html,<title>data</title>'; return 1;")
        # Whatever the data address did, it did before this later call reaches the browser.
        self.run_in("app", "window.open('https://outside.example/after-data'); return 1;")
        self.wait_opened("https://outside.example/after-data")
        self.assert_app_page_unchanged()
        self.assertNotIn("data:text/html,<title>data</title>", self.program.opened_urls())

    def test_window_open_of_an_app_address_opens_no_window(self):
        self.run_in("app", f"window.open('{APP}/dashboard?client=popup'); return 1;")
        self.wait_opened(f"{APP}/dashboard?client=popup")
        self.assertEqual(len(x_windows("Vantle")), 1)
        self.assertEqual(self.server.reports(client="popup"), [])
        self.assert_app_page_unchanged()

    def test_component_scripts_show_and_open_nothing(self):
        report = self.run_in("app", """
          const out = {};
          out.alert = String(window.alert('hola'));
          try { await window.confirm('¿Seguro?'); out.confirm = 'resolved'; } catch (e) { out.confirm = String(e); }
          out.notification = typeof new Notification('Título', { body: 'Cuerpo' });
          const link = (href, target) => {
            const a = document.createElement('a');
            a.href = href;
            if (target) a.target = target;
            document.body.append(a);
            return a;
          };
          link('https://outside.example/blank', '_blank').click();
          for (const key of ['ctrlKey', 'shiftKey']) {
            link('https://outside.example/' + key).dispatchEvent(
              new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, [key]: true }));
          }
          return out;
        """)
        self.assertIsNone(report["error"])
        self.assertEqual(report["result"], {
            "alert": "undefined",
            "confirm": "Command plugin:dialog|confirm not allowed",
            "notification": "object",
        })
        self.run_in("app", "window.open('https://outside.example/after-links'); return 1;")
        self.wait_opened("https://outside.example/after-links")
        for url in ("blank", "ctrlKey", "shiftKey"):
            self.assertNotIn(f"https://outside.example/{url}", self.program.opened_urls())
        self.assertEqual(len(x_windows("Vantle")), 1)

    def test_cross_origin_frame_cannot_call(self):
        report = self.run_in("app", """
          const result = new Promise((resolve) => window.addEventListener('message', (event) => {
            if (event.data && event.data.kind === 'frame-result') resolve(event.data.attempts);
          }));
          const frame = document.createElement('iframe');
          frame.sandbox = 'allow-scripts';
          frame.src = '/frame';
          document.body.append(frame);
          return await result;
        """)
        self.assertIsNone(report["error"])
        self.assertEqual(report["result"], {
            "own": "undefined",
            "parentBridge": "blocked",
            "handlers": "undefined",
            "parentEvent": "blocked",
            "ownEventAnswered": False,
        })

    def test_outside_frame_loads_in_its_frame_and_opens_nothing(self):
        # The application on another port is another origin, and so an outside site.
        outside = f"https://{HOST}:8443"
        report = self.run_in("app", f"""
          const result = new Promise((resolve) => window.addEventListener('message', (event) => {{
            if (event.data && event.data.kind === 'frame-result')
              resolve({{ origin: event.origin, attempts: event.data.attempts }});
          }}));
          const frame = document.createElement('iframe');
          frame.src = '{outside}/frame';
          document.body.append(frame);
          return await result;
        """)
        self.assertIsNone(report["error"])
        self.assertEqual(report["result"], {
            "origin": outside,
            "attempts": {
                "own": "undefined",
                "parentBridge": "blocked",
                "handlers": "undefined",
                "parentEvent": "blocked",
                "ownEventAnswered": False,
            },
        })
        self.run_in("app", "window.open('https://outside.example/after-frame'); return 1;")
        self.wait_opened("https://outside.example/after-frame")
        self.assertNotIn(f"{outside}/frame", self.program.opened_urls())
        self.assert_app_page_unchanged()

    def test_outside_address_of_the_main_frame_still_goes_to_the_browser(self):
        # An outside site that answers: refused when its response arrives.
        outside = f"https://{HOST}:8443/from-app?client=outside"
        self.run_in("app", f"setTimeout(() => {{ window.location.href = '{outside}'; }}, 300); return 1;")
        self.wait_opened(outside)
        self.assert_app_page_unchanged()
        self.assertEqual(self.server.reports(client="outside"), [])

    # The web view draws its own dialogs inside the window, out of reach of the accessibility
    # bus; they are answered from the keyboard, as a user would.
    def focus_window(self):
        window = x_windows("Vantle")[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
        return x_geometry(window)

    def test_prompt_shows_its_dialog(self):
        self.focus_window()
        self.run_in("app", "setTimeout(() => { window.__prompted = window.prompt('¿Nombre?', ''); }, 50); return 1;")
        # The page is held while the dialog is open: typing there answers it.
        time.sleep(1.5)
        subprocess.run(["xdotool", "type", "--delay", "50", "Bea"], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        self.assertEqual(self.run_in("app", "return window.__prompted;")["result"], "Bea")

    def test_leave_page_confirmation_shows_and_leave_navigates(self):
        self.run_in("app", """
          window.addEventListener('beforeunload', (event) => { event.preventDefault(); event.returnValue = ''; });
          return 1;
        """)
        # The web view asks only on a page that the user has used: a real click into it.
        geometry = self.focus_window()
        subprocess.run(["xdotool", "mousemove", str(geometry["X"] + 200), str(geometry["Y"] + 200), "click", "1"],
                       check=True)
        before = len(self.server.reports(client="app", event="ready"))
        self.run_in("app", f"setTimeout(() => {{ window.location.href = '{APP}/dashboard'; }}, 50); return 1;")
        # The dialog holds the navigation until it is answered; "Leave Page" is its default.
        time.sleep(2)
        self.assertEqual(len(self.server.reports(client="app", event="ready")), before, "left without asking")
        subprocess.run(["xdotool", "key", "Return"], check=True)
        wait_for(lambda: len(self.server.reports(client="app", event="ready")) > before, what="the page after leaving")
        type(self).app_token = self.server.reports(client="app", event="ready")[-1]["token"]

    def test_zoom_keys_and_wheel(self):
        window = x_windows("Vantle")[0]
        geometry = x_geometry(window)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
        subprocess.run(["xdotool", "mousemove", str(geometry["X"] + 300), str(geometry["Y"] + 300)], check=True)

        def css_width():
            return self.run_in("app", "return window.innerWidth;")["result"]

        normal = css_width()
        # Zooming in shrinks the page's CSS viewport, zooming out widens it.
        steps = [
            (["key", "ctrl+plus"], lambda w: w < normal),
            (["key", "ctrl+0"], lambda w: w == normal),
            (["key", "ctrl+minus"], lambda w: w > normal),
            (["key", "ctrl+KP_0"], lambda w: w == normal),
            (["key", "ctrl+KP_Add"], lambda w: w < normal),
            (["key", "ctrl+0"], lambda w: w == normal),
            (["keydown", "ctrl", "click", "4", "keyup", "ctrl"], lambda w: w < normal),
            (["keydown", "ctrl", "click", "5", "click", "5", "keyup", "ctrl"], lambda w: w > normal),
            (["key", "ctrl+0"], lambda w: w == normal),
        ]
        for command, expected in steps:
            with self.subTest(command=command):
                subprocess.run(["xdotool", *command], check=True)
                wait_for(lambda: expected(css_width()), timeout=10, what=f"the zoom after {command}")

    def test_local_page_host_on_the_web_is_not_shown(self):
        # The shell serves its pages only under its own scheme: the same host over http or
        # https is a loopback address anyone may answer, and the window never asks it.
        for other in (f"http://vantle.localhost:{self.server.proxy_port}/other?client=other",
                      "https://vantle.localhost/other?client=other"):
            with self.subTest(other):
                self.run_in("app", f"setTimeout(() => {{ window.location.href = '{other}'; }}, 50); return 1;")
                # Whatever the address did, it did before this later call reaches the browser.
                time.sleep(1)
                self.run_in("app", "window.open('https://outside.example/after-local'); return 1;")
                self.wait_opened("https://outside.example/after-local")
                self.assertFalse([r for r in self.server.requests if "/other" in r])
                self.assertEqual(self.server.reports(client="other"), [])
                self.assertNotIn(other, self.program.opened_urls())
                self.assert_app_page_unchanged()


if __name__ == "__main__":
    unittest.main()
