"""Runs the program on the current (virtual) display, saves a screenshot once the loader
page shows, and then keeps the program running until it ends or is interrupted.

    python3 run_headless.py PROGRAM SCREENSHOT
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantle_e2e import colour_count, screenshot, wait_for, x_geometry, x_windows  # noqa: E402

PRIMARY = "#4c98fd"  # the loader page's accent, in both its waiting and its offline view


def main():
    program, shot = sys.argv[1], os.path.abspath(sys.argv[2])
    process = subprocess.Popen([program])
    try:
        window = wait_for(lambda: x_windows("Vantle"), timeout=60, what="the window Vantle")[0]
        geometry = x_geometry(window)

        def loader_page_shown():
            screenshot(shot)
            return colour_count(shot, PRIMARY, geometry) > 50

        wait_for(loader_page_shown, timeout=60, interval=0.5, what="the loader page")
        print(f"Screenshot of the window ({geometry['WIDTH']}x{geometry['HEIGHT']}): {shot}", flush=True)
        print("The program runs under Xvfb; press Ctrl+C to end it.", flush=True)
        return process.wait()
    except KeyboardInterrupt:
        return 0
    finally:
        if process.poll() is None:
            process.terminate()
            process.wait()


if __name__ == "__main__":
    sys.exit(main())
