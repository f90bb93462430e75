#!/usr/bin/env python3
"""Checks that a text quotes every console message of the tool between double quotes, leading
blanks included: alone, or together with the message it continues on one line. Numbers in
messages are written N (a drive) and NNN (a level). A manual page (NAME.8) is read as groff
renders it to plain text, each paragraph on one line.
Usage: quoted_messages.py MESSAGES_HEADER TEXT_FILE"""
import re
import subprocess
import sys

# The usage lines, the table layout formats and the bare line end are not messages.
SKIP = {"ModelTextFormat", "SmartTableHeaderFormat", "SmartAttributeFormat",
        "SmartRawByteFormat", "LineEndText"}


def messages(source):
    """(name, text, continued): continued when the message has no line end of its own."""
    found = []
    for name, text in re.findall(r'wchar_t\*\s+(\w+)\s*=\s*L"((?:[^"\\]|\\.)*)"', source):
        if name in SKIP:
            continue
        continued = not text.endswith("\\r\\n")
        text = text.replace("\\r", "").replace("\\n", "")
        text = text.replace("%d", "N" if "Drive" in name else "NNN")
        found.append((name, text, continued))
    return found


def missing(source, text):
    listed = messages(source)
    if not listed:
        return ["no messages found in the header"]
    starts = [message for _, message, continued in listed if continued]
    absent = []
    for name, message, continued in listed:
        forms = ['"%s"' % message] + (['"' + message] if continued else [])
        forms += ['"%s%s"' % (start, message) for start in starts]
        if not any(form in text for form in forms):
            absent.append('%s: "%s"' % (name, message))
    return absent


def read_text(path):
    if path.endswith(".8"):
        done = subprocess.run(["groff", "-t", "-man", "-Tascii", "-P-cbou", "-rLL=2000n", "-rHY=0", path],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60, check=True)
        return done.stdout.decode("ascii", errors="replace")
    with open(path, encoding="utf-8") as f:
        return f.read().replace("\r", "")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        source = f.read()
    text = read_text(sys.argv[2])
    absent = missing(source, text)
    for line in absent:
        print("not in %s: %s" % (sys.argv[2], line))
    sys.exit(1 if absent else 0)


if __name__ == "__main__":
    main()
