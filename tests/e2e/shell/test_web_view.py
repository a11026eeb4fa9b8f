"""The real web view of the test build against the stand-in web application: the navigation
hooks, the new-window hook, the component page scripts and the command bridge's access list."""

import json
import os
import unittest

from vantle_e2e import Program, StandInServer, env_path, wait_for, x_windows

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
        self.run_in("app", "window.location.href = 'https://outside.example/from-app'; return 1;")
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

    def test_page_of_another_origin_cannot_call(self):
        # An http page on the local page host loads in the window, but it is not the
        # application, nor a page the shell serves itself.
        other = f"http://vantle.localhost:{self.server.proxy_port}/other?client=other"
        self.run_in("app", f"setTimeout(() => {{ window.location.href = '{other}'; }}, 50); return 1;")
        self.server.wait_report(client="other", event="ready")
        report = self.run_in("other", "return await window.__VANTLE_BRIDGE__.invoke('skills_roots', {});")
        self.assertEqual(report["error"], "Command skills_roots not allowed")
        # Back to the application for the other tests.
        before = len(self.server.reports(client="app", event="ready"))
        self.run_in("other", f"setTimeout(() => {{ window.location.href = '{APP}/dashboard'; }}, 50); return 1;")
        wait_for(lambda: len(self.server.reports(client="app", event="ready")) > before, what="the app page")
        type(self).app_token = self.server.reports(client="app", event="ready")[-1]["token"]


if __name__ == "__main__":
    unittest.main()
