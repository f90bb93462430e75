"""The tool's fixed texts as the tests expect them, from tests/fake/expected_texts.txt (the
file the C++ tests read too; its header says how it is written)."""

import os

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fake", "expected_texts.txt")


def lines(name):
    """The lines of the text `name`, without their line ends."""
    result, in_text, found = [], False, False
    with open(PATH, encoding="latin-1") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                in_text = line == f"[{name}]"
                found = found or in_text
            elif in_text and line.endswith("|"):
                result.append(line[:-1])
    if not found:
        raise KeyError(f"{PATH}: no text [{name}]")
    return result


def text(name, line_end="\r\r\n"):
    """The text `name` with each line ended as the tool's output ends it (CR CR LF), or by
    `line_end` where the output has been read back otherwise."""
    return "".join(line + line_end for line in lines(name))


def output(name):
    """The text `name` as the bytes the tool writes."""
    return text(name).encode("latin-1")
