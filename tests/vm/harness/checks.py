"""A suite's check list: each check that fails keeps its name, what was expected and what was
seen, and the report prints both sides of every failure (with a diff for texts)."""

import difflib


class Checks:
    def __init__(self, suite):
        self.suite = suite
        self.passed = 0
        self.failures = []

    def equal(self, name, expected, actual):
        if expected == actual:
            self.passed += 1
            return True
        self.failures.append((name, expected, actual))
        return False

    def true(self, name, condition, detail):
        """A condition that has no literal expected value; `detail` shows what was seen."""
        if condition:
            self.passed += 1
            return True
        self.failures.append((name, "(condition holds)", detail))
        return False

    def report(self):
        for name, expected, actual in self.failures:
            print(f"FAIL {self.suite}: {name}")
            print(_both_sides(expected, actual))
        print(f"{self.suite}: {self.passed} passed, {len(self.failures)} failed")


def _both_sides(expected, actual):
    def lines(value):
        if isinstance(value, bytes):
            return [repr(line) for line in value.split(b"\n")]
        if isinstance(value, str):
            return [repr(line) for line in value.split("\n")]
        return [repr(value)]

    text = [f"  expected: {line}" for line in lines(expected)]
    text += [f"  actual:   {line}" for line in lines(actual)]
    if isinstance(expected, (bytes, str)) and isinstance(actual, (bytes, str)):
        diff = difflib.unified_diff(lines(expected), lines(actual), "expected", "actual", lineterm="")
        text += ["  " + line for line in diff]
    return "\n".join(text)
