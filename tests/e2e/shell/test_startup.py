"""Start-up of the real program: the main window on the loader page, and a start URL that
does not parse."""

import os
import socket
import subprocess
import unittest

from vantle_e2e import (Program, colour_count, env_path, pixel, screenshot, wait_for, x_geometry,
                        x_windows)

BACKGROUND = "#0a0a0a"
PRIMARY = "#4c98fd"  # the offline view's "Reintentar" button


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class StartupTest(unittest.TestCase):
    def test_main_window_opens_on_the_loader_page(self):
        # Nothing answers at the proxy, so the loader page's probe fails and it shows the
        # offline view.
        program = Program(env_path("VANTLE_E2E_APP"), proxy_url=f"http://127.0.0.1:{closed_port()}")
        self.addCleanup(program.cleanup)
        program.start()
        window = wait_for(lambda: x_windows("Vantle"), what="the window Vantle")
        self.assertEqual(len(window), 1)
        geometry = x_geometry(window[0])
        self.assertEqual((geometry["WIDTH"], geometry["HEIGHT"]), (1280, 820))

        hints = subprocess.run(["xprop", "-id", str(window[0]), "WM_NORMAL_HINTS"],
                               capture_output=True, text=True).stdout
        self.assertIn("minimum size: 960 by 640", hints)

        shots = env_path("VANTLE_E2E_ARTIFACTS")
        path = os.path.join(shots, "startup-offline.png")

        def offline_view_shown():
            screenshot(path)
            return colour_count(path, PRIMARY, geometry) > 500

        wait_for(offline_view_shown, timeout=40, interval=0.5, what="the offline view")
        # The page's background fills the window, corner to corner.
        for x, y in ((5, 5), (geometry["WIDTH"] - 5, geometry["HEIGHT"] - 5)):
            self.assertEqual(pixel(path, geometry["X"] + x, geometry["Y"] + y), BACKGROUND)
        self.assertIsNone(program.process.poll())

    def test_start_url_that_does_not_parse_stops_start_up(self):
        program = Program(env_path("VANTLE_E2E_BAD_URL"))
        self.addCleanup(program.cleanup)
        program.start()
        self.assertEqual(program.wait(timeout=30), 101)
        self.assertIn("PRODUCTION_URL es válida", program.stderr())
        self.assertEqual(x_windows("Vantle"), [])


if __name__ == "__main__":
    unittest.main()
