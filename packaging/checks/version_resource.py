#!/usr/bin/env python3
"""Prints a Windows version resource (VS_VERSIONINFO, as `wrestool -x --raw -t 16 FILE.exe`
writes it) one "name: value" line per fact: the fixed file and product versions, the file
type, each translation, and each string as "TABLE/NAME". Fails on a malformed block.
Usage: version_resource.py [FILE]  (standard input without FILE)"""
import struct
import sys

FIXED_SIGNATURE = 0xFEEF04BD
FILE_TYPES = {1: "application", 2: "dll"}


def align(offset):
    return (offset + 3) & ~3


def read_node(blob, at):
    """One node of the tree: (key, value bytes, is text, children); nodes are 32-bit aligned."""
    if at + 6 > len(blob):
        raise ValueError("node header beyond the end at %d" % at)
    length, value_length, value_type = struct.unpack_from("<HHH", blob, at)
    end = at + length
    if length < 6 or end > len(blob):
        raise ValueError("node at %d claims %d bytes of %d" % (at, length, len(blob) - at))
    key_end = at + 6
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        if key_end >= end:
            raise ValueError("unterminated key at %d" % at)
    key = blob[at + 6:key_end].decode("utf-16-le")
    value_at = align(key_end + 2)
    # A text value's length counts 16-bit characters, its terminator included.
    size = value_length * 2 if value_type == 1 else value_length
    value = blob[value_at:value_at + size]
    children = []
    child_at = align(value_at + size)
    while child_at < end:
        child, child_end = read_node(blob, child_at)
        children.append(child)
        child_at = align(child_end)
    return (key, value, value_type == 1, children), end


def version_text(most, least):
    return "%d.%d.%d.%d" % (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)


def facts(blob):
    (key, value, _, children), _ = read_node(blob, 0)
    if key != "VS_VERSION_INFO" or len(value) != 52:
        raise ValueError("not a version resource: key %r, %d value bytes" % (key, len(value)))
    fields = struct.unpack("<13I", value)
    if fields[0] != FIXED_SIGNATURE:
        raise ValueError("fixed file info signature %#x" % fields[0])
    yield "FixedFileVersion", version_text(fields[2], fields[3])
    yield "FixedProductVersion", version_text(fields[4], fields[5])
    yield "FileType", FILE_TYPES.get(fields[9], str(fields[9]))
    for name, _, _, blocks in children:
        if name == "StringFileInfo":
            for table, _, _, strings in blocks:
                for string, text, _, _ in strings:
                    yield "%s/%s" % (table, string), text.decode("utf-16-le").rstrip("\0")
        elif name == "VarFileInfo":
            for _, pairs, _, _ in blocks:
                for at in range(0, len(pairs) - 3, 4):
                    language, code_page = struct.unpack_from("<HH", pairs, at)
                    yield "Translation", "%04X%04X" % (language, code_page)


def main():
    blob = open(sys.argv[1], "rb").read() if len(sys.argv) > 1 else sys.stdin.buffer.read()
    try:
        for name, value in facts(blob):
            print("%s: %s" % (name, value))
    except (ValueError, struct.error, UnicodeDecodeError) as error:
        sys.exit("version_resource: %s" % error)


if __name__ == "__main__":
    main()
