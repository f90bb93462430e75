"""Which images a run of the installed-system suites boots, and the apt sources each is built
from: the host's, with its suite names turned into the image's. No VM, no network."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debian_image  # noqa: E402
from vm_common import VmError  # noqa: E402


class ChosenSuites(unittest.TestCase):
    def test_the_variable_names_the_suites(self):
        cases = [
            ("bookworm", ["bookworm"]),
            ("trixie", ["trixie"]),
            (" trixie ", ["trixie"]),
            ("all", ["bookworm", "trixie"]),
            ("trixie,bookworm", ["trixie", "bookworm"]),
        ]
        for value, expected in cases:
            with self.subTest(value=value):
                environ = {debian_image.SUITE_VARIABLE: value}
                # The commit's time is not asked where the variable says.
                self.assertEqual(debian_image.chosen_suites(environ, commit_time=-1), expected)

    def test_a_suite_without_an_image_is_refused(self):
        for value in ("sid", "Trixie", ",", "bookworm trixie"):
            with self.subTest(value=value):
                with self.assertRaises(VmError):
                    debian_image.chosen_suites({debian_image.SUITE_VARIABLE: value}, commit_time=0)

    def test_without_it_successive_commits_take_turns(self):
        # Seconds since the epoch of a commit: even and odd times pick different images, so
        # a run of commits boots both; the same commit always picks the same one.
        picked = {t: debian_image.chosen_suites({}, commit_time=t) for t in (1766714400, 1766714401)}
        self.assertEqual(sorted(s for suites in picked.values() for s in suites), ["bookworm", "trixie"])
        self.assertEqual(debian_image.chosen_suites({}, commit_time=1766714401), picked[1766714401])
        self.assertEqual(debian_image.chosen_suites({debian_image.SUITE_VARIABLE: ""}, commit_time=0),
                         ["bookworm"])


class Sources(unittest.TestCase):
    def test_the_host_suites_become_the_images(self):
        cases = [
            ("bookworm", "trixie", "trixie"),
            ("bookworm-updates", "trixie", "trixie-updates"),
            ("bookworm-security", "trixie", "trixie-security"),
            ("bookworm-backports", "trixie", "trixie-backports"),
            ("bookworm", "bookworm", "bookworm"),
            ("bookwormish", "trixie", "bookwormish"),  # another name that starts alike
            ("stable", "trixie", "stable"),
        ]
        for name, suite, expected in cases:
            with self.subTest(name=name, suite=suite):
                self.assertEqual(debian_image.renamed_suite(name, "bookworm", suite), expected)

    def test_one_line_sources(self):
        keyring = "/usr/share/keyrings/debian-archive-keyring.gpg"
        cases = [
            ("deb http://deb.debian.org/debian bookworm main",
             "deb http://deb.debian.org/debian trixie main"),
            (f"deb [signed-by={keyring}] http://deb.debian.org/debian-security bookworm-security main\n",
             f"deb [signed-by={keyring}] http://deb.debian.org/debian-security trixie-security main"),
            (f"deb [ arch=amd64 signed-by={keyring} ] http://m/debian bookworm-updates main contrib",
             f"deb [ arch=amd64 signed-by={keyring} ] http://m/debian trixie-updates main contrib"),
            ("deb-src http://deb.debian.org/debian bookworm main", None),
            ("# deb http://deb.debian.org/debian bookworm main", None),
            ("deb [arch=amd64 http://m/debian bookworm main", None),  # the bracket never closes
            ("deb [arch=amd64] http://m/debian", None),
            ("deb", None),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(debian_image.one_line_source(line, "bookworm", "trixie"), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
