"""A save through the bridge asks the user in the GTK dialog, modal to the window "main",
and the pressed button decides the answer."""

import os
import subprocess
import unittest

from vantle_atspi import buttons, find_dialog, is_modal, labels, press
from vantle_e2e import Program, StandInServer, env_path, wait_for, x_windows

TITLE = "¿Guardar este archivo?"
SKILL = "---\nname: demo\ndescription: Una habilidad de prueba\n---\nCuerpo\n"


def x_window_named(title):
    ids = wait_for(lambda: x_windows(title), what=f"the X window {title!r}")
    return ids[0]


def transient_for(window):
    out = subprocess.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], capture_output=True, text=True).stdout
    # "WM_TRANSIENT_FOR(WINDOW): window id # 0x1a00003"
    return int(out.rsplit("#", 1)[1].strip(), 16) if "#" in out else None


class SaveDialogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = StandInServer(env_path("VANTLE_E2E_CERT"), env_path("VANTLE_E2E_KEY"))
        cls.program = Program(env_path("VANTLE_E2E_APP"), proxy_url=cls.server.proxy_url)
        skill_dir = os.path.join(cls.program.home, ".claude", "skills", "demo")
        os.makedirs(skill_dir)
        cls.skill = os.path.join(skill_dir, "SKILL.md")
        with open(cls.skill, "w", encoding="utf-8") as f:
            f.write(SKILL)
        cls.program.start()
        cls.server.wait_report(timeout=60, client="app", event="ready")
        cls.main_window = x_window_named("Vantle")

    @classmethod
    def tearDownClass(cls):
        cls.program.cleanup()
        cls.server.close()

    def start_save(self, content):
        """Starts a save of the skill file from the page; the answer comes later."""
        return self.server.run("app", f"""
          const bridge = window.__VANTLE_BRIDGE__;
          const read = await bridge.invoke('skills_read', {{ path: {self.skill!r} }});
          window.__save = bridge.invoke('skills_save', {{ path: {self.skill!r}, content: {content!r},
                                                           expectedHash: read.hash }})
            .then((value) => ({{ ok: value }}), (error) => ({{ err: String(error) }}));
          return read.hash;
        """)

    def save_answer(self):
        return self.server.run("app", "return await window.__save;")["result"]

    def test_the_pressed_button_decides(self):
        real = os.path.realpath(self.skill)
        for pressed, expect_saved in (("Cancelar", False), ("Permitir", True)):
            with self.subTest(pressed=pressed):
                content = SKILL + f"Cambio tras {pressed}\n"
                started = self.start_save(content)
                self.assertIsNone(started["error"])

                # The accessible name of a message dialog is its kind; the title is the X window's.
                dialog = find_dialog("Warning")
                dialog_window = x_window_named(TITLE)
                self.assertEqual(buttons(dialog), ["Permitir", "Permitir hasta cerrar la app", "Cancelar"])
                self.assertIn(f"La página de Vantle quiere escribir en:\n\n{real}\n\nSi no lo pediste tú, cancela.",
                              labels(dialog))
                self.assertTrue(is_modal(dialog))
                self.assertEqual(transient_for(dialog_window), self.main_window)

                press(dialog, pressed)
                answer = self.save_answer()
                wait_for(lambda: not x_windows(TITLE), what="the dialog to close")
                with open(self.skill, encoding="utf-8") as f:
                    on_disk = f.read()
                if expect_saved:
                    self.assertEqual(answer["ok"]["status"], "saved")
                    self.assertEqual(on_disk, content)
                else:
                    self.assertEqual(answer, {"err": "Cancelado: no se permitió el cambio en este equipo"})
                    self.assertNotEqual(on_disk, content)


if __name__ == "__main__":
    unittest.main()
