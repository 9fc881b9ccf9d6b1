#!/usr/bin/env python3
"""Makes a cabinet file (MSCF) of a folder: the default projects that the
desktop application unpacks for New Project and for its "extract" word.

    tools/make_cabinet.py OUT.cab FOLDER [--panel-type TYPE]

Every file below FOLDER goes in, named by its path relative to FOLDER with
backslashes, in one uncompressed cabinet folder; the files' dates are fixed,
so the same folder always gives the same bytes. With --panel-type, the
project's Config.xml names that panel type (its <PanelType> element).
"""
import argparse
import os
import re
import struct
import sys

BLOCK = 32768
DATE = 0x5A21  # 2025-01-01
TIME = 0x6000  # 12:00:00
ATTRIB_ARCHIVE = 0x20
ATTRIB_UTF_NAME = 0x80


def files_of(folder):
    for root, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(root, name)
            yield os.path.relpath(path, folder).replace(os.sep, "\\"), path


def cabinet(entries):
    """entries: (name, bytes) pairs; the cabinet's bytes."""
    data = b""
    file_entries = b""
    for name, content in entries:
        encoded = name.encode("utf-8")
        attribs = ATTRIB_ARCHIVE | (ATTRIB_UTF_NAME if any(b >= 0x80 for b in encoded) else 0)
        file_entries += struct.pack("<IIHHHH", len(content), len(data), 0, DATE, TIME, attribs)
        file_entries += encoded + b"\0"
        data += content
    blocks = b""
    count = 0
    for at in range(0, len(data), BLOCK):
        chunk = data[at:at + BLOCK]
        blocks += struct.pack("<IHH", 0, len(chunk), len(chunk)) + chunk
        count += 1
    header_size, folder_size = 36, 8
    files_at = header_size + folder_size
    data_at = files_at + len(file_entries)
    if len(entries) > 0xFFFF or count > 0xFFFF:
        raise ValueError("too many files for one cabinet")
    header = b"MSCF" + struct.pack("<IIIII", 0, data_at + len(blocks), 0, files_at, 0)
    header += struct.pack("<BBHHHHH", 3, 1, 1, len(entries), 0, 0x4C56, 0)
    folder = struct.pack("<IHH", data_at, count, 0)  # no compression
    return header + folder + file_entries + blocks


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("folder")
    parser.add_argument("--panel-type")
    args = parser.parse_args()
    entries = []
    for name, path in files_of(args.folder):
        with open(path, "rb") as f:
            content = f.read()
        if args.panel_type and name == "Config.xml":
            content, replaced = re.subn(rb"<PanelType>[^<]*</PanelType>",
                                        b"<PanelType>" + args.panel_type.encode("utf-8") + b"</PanelType>",
                                        content)
            if replaced != 1:
                print(f"{path}: no single <PanelType> to set", file=sys.stderr)
                return 1
        entries.append((name, content))
    temporary = args.out + ".part"
    with open(temporary, "wb") as f:
        f.write(cabinet(entries))
    os.replace(temporary, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
