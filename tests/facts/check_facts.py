#!/usr/bin/env python3
"""Checks the documents and the fuzzers against the command line's own tables: the switch
names, their priority, which actions pause after success and the APM level range, as the
tool's print_facts program reports them. Each place that repeats a fact is named with what
it must say, so a changed table fails here until every copy follows it.

Usage: check_facts.py PRINT_FACTS_PROGRAM"""

import os
import re
import subprocess
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FACTS = {}


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def prose(text):
    """The text with every run of blanks and line ends as one space."""
    return " ".join(text.split())


def manual_text(page="kestrune.8"):
    """The manual page as plain text, each paragraph on one line, as the message check reads
    it."""
    done = subprocess.run(["groff", "-t", "-man", "-Tascii", "-P-cbou", "-rLL=2000n", "-rHY=0",
                           os.path.join(ROOT, "doc", page)],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60, check=True)
    return prose(done.stdout.decode("ascii", errors="replace"))


def words(text):
    """The "-name" switch words quoted in a piece of source text."""
    return re.findall(r'"(-[a-z]+)"', text)


def joined(names, quote, last):
    """"a, b, c" with `last` before the final name ("or", or "," for a plain list)."""
    names = [quote + n + quote for n in names]
    if last == ",":
        return ", ".join(names)
    return ", ".join(names[:-1]) + f" {last} " + names[-1] if len(names) > 1 else names[0]


class Documents(unittest.TestCase):
    def assertIn(self, needle, text, msg=None):
        """A missing sentence is named, not the whole document."""
        if needle not in text:
            self.fail(msg or f"the document does not say: {needle}")

    def assertRegex(self, text, pattern, msg=None):
        if not re.search(pattern, text):
            self.fail(msg or f"the document has nothing like: {pattern}")

    def test_the_readme(self):
        text = prose(read("README.md"))
        low, high = FACTS["levels"]
        self.assertIn(f"at level NNN, {low}..{high} (SET FEATURES", text)
        self.assertIn(f"enable APM at level NNN, {low}..{high}, decimal digits only", text)
        self.assertIn(f"the first in the order {joined(FACTS['priority'], '`', ',')} wins", text)
        self.assertIn(f"pauses three seconds after a successful {joined(FACTS['pause'], '`', 'or')},",
                      text)
        for name in FACTS["switches"]:
            self.assertIn(f"| `{name}", text)

    def test_the_windows_readme(self):
        text = prose(read("packaging/windows/README.txt"))
        low, high = FACTS["levels"]
        self.assertIn(f"enable APM at level NNN, {low} to {high}", text)
        self.assertIn(f"the first of {joined(FACTS['priority'], '', ',')} wins", text)
        self.assertIn(f"it pauses three seconds after a successful {joined(FACTS['pause'], '', 'or')};",
                      text)
        for name in FACTS["switches"]:
            self.assertRegex(text, rf"(^| ){re.escape(name)} ")

    def test_the_manual(self):
        text = manual_text()
        low, high = FACTS["levels"]
        self.assertIn(f"Enable APM at level NNN, {low} to {high} (see", text)
        self.assertIn(f"or above {high}, the tool acts as if", text)
        rules = re.findall(r"(\d)\. (-[a-z]+) is given", text)
        self.assertEqual([name for _, name in rules], FACTS["priority"])
        self.assertIn(f"After a successful {joined(FACTS['pause'], '', 'or')} it pauses for three seconds.",
                      text)
        for name in FACTS["switches"]:
            self.assertRegex(text, rf"(^| ){re.escape(name)} ")


    def test_the_kept_levels_file_and_its_manual(self):
        # The file takes every level but the reserved 0.
        low, high = FACTS["levels"]
        self.assertIn(f"# LEVEL 1..{high}, or off.", prose(read("packaging/linux/kestrune.conf.in")))
        conf = prose(read("doc/kestrune.conf.5"))
        self.assertIn(f"1 to {high}, or", conf)
        self.assertIn(f"a level that is not 1 to {high} or", conf)
        digits, largest = FACTS["apply-file"]
        shown = manual_text("kestrune.conf.5")
        self.assertIn(f"in at most {digits} decimal digits", shown)
        self.assertIn(f"{'0' * (digits - 1)}7 is 7 and 0128 is refused", shown)
        self.assertIn(f"larger than {largest} bytes ({largest // 1024} KiB)", shown)

    def test_the_apply_manual_and_the_readme_name_every_switch(self):
        shown = manual_text("kestrune-apply.8")
        readme = prose(read("README.md"))
        for name in FACTS["apply-switches"]:
            self.assertRegex(shown, rf"(^| |\[){re.escape(name)}( |\]|$)")
            self.assertIn(f"`kestrune-apply {name}", readme)


class Fuzzers(unittest.TestCase):
    def test_the_dictionary_holds_every_switch_and_the_level_edges(self):
        entries = dict(re.findall(r'^(\w+)="(.*)"$', read("fuzz/command_line.dict"), re.M))
        for name in FACTS["switches"]:
            self.assertIn(name, entries.values())
        low, high = FACTS["levels"]
        self.assertEqual(entries["level_max"], str(high))
        self.assertEqual(entries["level_over"], str(high + 1))

    def test_the_seeds_pick_the_fuzzers_words_by_their_place_in_the_table(self):
        # The run_action fuzzer takes its words from the table in order, the action switches
        # and then -dsk and -fast; the linux_transport fuzzer its action switches, which the
        # seeds pick with the same numbers.
        seeds = read("fuzz/make_seeds.py")
        order = re.search(r"^([A-Z, ]+), NUMBER = range\(\d+\)$", seeds, re.M)
        self.assertEqual(["-" + n.strip().lower() for n in order.group(1).split(",")],
                         FACTS["switches"])


def load_facts(program):
    out = subprocess.run([program], stdout=subprocess.PIPE, timeout=30, check=True).stdout.decode()
    for line in out.splitlines():
        key, *values = line.split()
        FACTS[key] = [int(v) for v in values] if key in ("levels", "apply-file") else values


if __name__ == "__main__":
    load_facts(sys.argv[1])
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
