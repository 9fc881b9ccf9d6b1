#!/usr/bin/env python3
"""Checks that the panel program carries the runtime only.

kestro links the frame's runtime core; the page editor, the property model
and its windows, the Ethernet link with its deploy windows, and the desktop
shell of the frame are the desktop's. This lists the symbols the program
defines (nm -C --defined-only) that belong to that desktop code, and fails
when there is any.

What belongs to it is read from the code itself, so that a class added there
is covered without a change here: the classes, structs, unions and enums
declared at the top level of the headers of those folders, the free
functions declared there at the top level, and the namespaces they open that
no other folder of source/ opens too. A symbol is counted when one of those
names stands in it on its own, not as a member of another namespace or
class ("vtable for CHTMLEditor", "devicelink::CDeploy::Run()",
"std::unique_ptr<CPropertyPane>::~unique_ptr()"), or, for a free function,
when the symbol is that function.

    tools/check_panel_symbols.py                      # build/panel/kestro
    tools/check_panel_symbols.py build-asan/panel/kestro
    tools/check_panel_symbols.py --counts-only        # the figures, no list

It prints each offending symbol under its folder's heading and a summary
line with the count for each folder; it exits 1 when any was found, 2 when
the program or nm is missing, or when there is nothing to check (a
stripped program, a folder whose names the script cannot read).
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "source")

# The desktop's code, by kind: (heading, folder under source/, folders left out).
DESKTOP_CODE = [
    ("editor", "editor", []),
    # The compiled-in property documents are data the runtime's settings read.
    ("properties", "properties", ["properties/resources"]),
    ("deploy", "devicelink", []),
    ("desktop shell", "frame/desktop", []),
]

TYPE = re.compile(r"^(?:template\s*<[^;{]*>\s*)?(?:class|struct|union|enum(?:\s+class)?)\s+"
                  r"(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\b(?:\s+final)?\s*(?::[^;]*)?\{", re.M)
NAMESPACE = re.compile(r"^namespace\s+([A-Za-z_][\w:]*)\s*\{", re.M)
FUNCTION = re.compile(r"^(?!return\b|using\b|typedef\b|namespace\b|class\b|struct\b|enum\b|union\b|template\b|"
                      r"static_assert\b|#|//|inline\s+constexpr\b|constexpr\b|extern\b)"
                      r"(?:inline\s+)?[A-Za-z_][\w:<>,\s\*&]*?[\s\*&]([A-Za-z_]\w*)\s*\(", re.M)


def headers(folder, left_out=()):
    base = os.path.join(SOURCE, folder)
    for path, dirs, names in os.walk(base):
        rel = os.path.relpath(path, SOURCE)
        if any(rel == out or rel.startswith(out + os.sep) for out in left_out):
            dirs[:] = []
            continue
        for name in sorted(names):
            if name.endswith(".h"):
                yield os.path.join(path, name)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        # Comments out, so that a word in a comment is never taken for a name.
        text = f.read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def names_outside():
    """The names that the rest of source/ (a left-out folder included)
    declares too: the namespaces its files open, the types and the free
    functions its headers declare."""
    desktop = [folder for _, folder, _ in DESKTOP_CODE]
    left_out = [out for _, _, outs in DESKTOP_CODE for out in outs]
    found = set()
    for path, dirs, names in os.walk(SOURCE):
        rel = os.path.relpath(path, SOURCE)
        inside = lambda folders: any(rel == f or rel.startswith(f + os.sep) for f in folders)
        if inside(desktop) and not inside(left_out):
            continue
        for name in names:
            if name.endswith((".h", ".cpp")):
                text = read(os.path.join(path, name))
                found.update(NAMESPACE.findall(text))
                if name.endswith(".h"):
                    found.update(TYPE.findall(text))
                    found.update(FUNCTION.findall(text))
    return found


def desktop_names():
    """Per heading: (heading, folder, type and namespace names, free function names)."""
    # A name that other code declares too is left to that code: counting it
    # would count the runtime's own symbols.
    outside = names_outside()
    result = []
    for heading, folder, left_out in DESKTOP_CODE:
        scopes, functions = set(), set()
        for path in headers(folder, left_out):
            text = read(path)
            scopes.update(name for name in TYPE.findall(text) + NAMESPACE.findall(text) if name not in outside)
            functions.update(name for name in FUNCTION.findall(text)
                             if not name.startswith("operator") and name not in outside)
        result.append((heading, folder, scopes, functions))
    return result


def matcher(scopes, functions):
    parts = []
    if scopes:
        names = "|".join(sorted((re.escape(s) for s in scopes), key=len, reverse=True))
        # A name on its own: not a member of something else, not part of a
        # longer name.
        parts.append(r"(?<![\w:])(?:%s)(?![\w])" % names)
    if functions:
        names = "|".join(sorted((re.escape(f) for f in functions), key=len, reverse=True))
        parts.append(r"^(?:%s)(?=[(<])" % names)
    return re.compile("|".join(parts)) if parts else None


def symbols(program):
    out = subprocess.run(["nm", "-C", "--defined-only", program], check=True, capture_output=True, text=True).stdout
    result = set()
    for line in out.splitlines():
        fields = line.split(" ", 2)
        if len(fields) == 3:
            result.add(fields[2])
    return sorted(result)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", nargs="?", default=os.path.join(ROOT, "build", "panel", "kestro"))
    parser.add_argument("--counts-only", action="store_true", help="the figures alone, no list of symbols")
    args = parser.parse_args()
    if not os.path.isfile(args.program):
        print("check_panel_symbols: no program %s (build kestro first)" % args.program, file=sys.stderr)
        return 2
    try:
        defined = symbols(args.program)
    except (OSError, subprocess.CalledProcessError) as error:
        print("check_panel_symbols: nm failed on %s: %s" % (args.program, error), file=sys.stderr)
        return 2
    # A stripped program, or folders the parser reads nothing from, would
    # pass without having been checked.
    if not defined:
        print("check_panel_symbols: %s defines no symbols nm can list (stripped?)" % args.program, file=sys.stderr)
        return 2
    names = desktop_names()
    for heading, _, scopes, functions in names:
        if not scopes and not functions:
            print("check_panel_symbols: no class, namespace or function found in the %s code" % heading,
                  file=sys.stderr)
            return 2
    counts = []
    offending = set()
    for heading, folder, scopes, functions in names:
        pattern = matcher(scopes, functions)
        found = [s for s in defined if pattern.search(s)] if pattern else []
        counts.append("%s %d" % (heading, len(found)))
        offending.update(found)
        if found and not args.counts_only:
            print("=== %s code in %s (source/%s) ===" % (heading, os.path.basename(args.program), folder))
            for symbol in found:
                print("  " + symbol)
    # A symbol may name the code of two folders (an editor method taking a
    # property handler): the total counts it once.
    print("%s: %d of %d defined symbols are the desktop's (%s)" %
          (os.path.relpath(args.program), len(offending), len(defined), ", ".join(counts)))
    return 1 if offending else 0


if __name__ == "__main__":
    sys.exit(main())
