"""The fallback check of the sync agent's unit, for machines without systemd-analyze:
a sound unit passes, and each fault a unit can ship with is named."""
import importlib.util
import os
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("check_unit_file", os.path.join(here, "..", "check-unit-file.py"))
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

SOUND = """[Unit]
Description=Orvo sync agent
# a comment
[Service]
Type=notify
ExecStart=/bin/true --flag
[Install]
WantedBy=default.target
"""


class UnitFileCheck(unittest.TestCase):
    def problems(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".service", delete=False) as unit:
            unit.write(text)
        try:
            return list(check.problems(unit.name))
        finally:
            os.unlink(unit.name)

    def test_sound_unit_passes(self):
        self.assertEqual(self.problems(SOUND), [])

    def test_each_fault_is_named(self):
        cases = [
            ("Type=notify", "Type=bogus", "unknown service Type=bogus"),
            ("ExecStart=/bin/true --flag", "ExecStart=true", "no absolute path"),
            ("ExecStart=/bin/true --flag", "ExecStart=/nonexistent/agent", "not an executable file"),
            ("ExecStart=/bin/true --flag", "", "0 ExecStart lines"),
            ("WantedBy=default.target", "", "no WantedBy="),
            ("[Service]", "[Servce]", "unknown section [Servce]"),
            ("[Unit]\n", "Description=x\n[Unit]\n", "a key before any section"),
            ("# a comment", "no equals sign", "not a key=value line"),
        ]
        for old, new, expected in cases:
            with self.subTest(new=new):
                found = self.problems(SOUND.replace(old, new, 1))
                self.assertTrue(any(expected in problem for problem in found), found)


if __name__ == "__main__":
    unittest.main()
