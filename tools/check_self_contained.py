#!/usr/bin/env python3
"""Checks that C++ files compile on their own, outside their unity batch.

The build compiles the sources of each target a few at a time as one unit,
so a source (or a header) that leans on what an earlier file of its batch
included still builds there, and breaks as soon as the batches move. This
compiles each given source alone, and each given header alone in a
one-line unit that includes it, with the flags the build gives the files
of its folder (from the build's compile_commands.json, unity batches
included), with -fsyntax-only, several at a time.

    tools/check_self_contained.py source/frame/main_frame.cpp source/frame/main_frame.h
    tools/check_self_contained.py --base main     # every file changed since parting from main
    tools/check_self_contained.py --recent 150    # the newest changes, up to 150 files
    tools/check_self_contained.py --headers       # every header of the tree
    tools/check_self_contained.py --all           # every source and header

Files of source/, tests/, bench/ and installer/ count. --base takes the
files changed since the checkout parted from the base, committed or not
(and new ones git does not ignore). --recent N takes the N files changed last: those changed in the
working tree, then those of the newest commits back along the first
parents, newest first (within a commit headers first): a check of what
changed last, bounded in time, which ./test.sh runs.
It prints each file that does not compile with the compiler's messages and
ends with a summary line; with --progress it also prints a line as each
file is done ("[12/60 34 s] source/frame/main_frame.cpp"), so that a long
check is seen to move. The exit status is 1 when any file failed, 2 on
a usage error (no build folder, a base git does not know).
"""

import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TREES = ("source", "tests", "bench", "installer")
SOURCE_SUFFIXES = (".cpp", ".cc")
HEADER_SUFFIXES = (".h",)


def fail(message):
    print(f"check_self_contained: {message}", file=sys.stderr)
    sys.exit(2)


def tree_files(suffixes):
    """Every file of the trees with one of the suffixes."""
    found = []
    for tree in TREES:
        for folder, _, names in os.walk(os.path.join(ROOT, tree)):
            found.extend(os.path.relpath(os.path.join(folder, n), ROOT) for n in names if n.endswith(suffixes))
    return sorted(found)


def changed_files(base):
    """The C++ files changed in the working tree since it parted from base, new ones included."""
    if subprocess.run(["git", "rev-parse", "--verify", "--quiet", base + "^{commit}"], cwd=ROOT,
                      capture_output=True).returncode != 0:
        fail(f"git does not know the base '{base}'")
    # What this side changed since the two parted, not what the base changed since.
    fork = subprocess.run(["git", "merge-base", base, "HEAD"], cwd=ROOT, check=True, capture_output=True,
                          text=True).stdout.strip()
    changed = subprocess.run(["git", "diff", "--name-only", "--diff-filter=d", fork, "--", *TREES], cwd=ROOT,
                             check=True, capture_output=True, text=True).stdout.split("\n")
    files = uncommitted_files() | {f for f in changed if f.endswith(SOURCE_SUFFIXES + HEADER_SUFFIXES)}
    return sorted(f for f in files if os.path.isfile(os.path.join(ROOT, f)))


def uncommitted_files():
    """The C++ files changed in the working tree or the index, new ones included."""
    changed = subprocess.run(["git", "diff", "--name-only", "--diff-filter=d", "HEAD", "--", *TREES], cwd=ROOT,
                             check=True, capture_output=True, text=True).stdout.split("\n")
    new = subprocess.run(["git", "ls-files", "--others", "--exclude-standard", "--", *TREES], cwd=ROOT, check=True,
                         capture_output=True, text=True).stdout.split("\n")
    return {f for f in changed + new if f.endswith(SOURCE_SUFFIXES + HEADER_SUFFIXES)}


def in_git_checkout():
    return subprocess.run(["git", "rev-parse", "--verify", "--quiet", "HEAD"], cwd=ROOT,
                          capture_output=True).returncode == 0


def recent_files(limit):
    """The limit files changed last: the uncommitted ones, then those of the newest commits, newest first
    (within one commit headers before sources). Answers the files and how many changed files it left out."""
    if not in_git_checkout():
        print("check_self_contained: not a git checkout with a commit: no changes to check")
        return [], 0

    def ordered(files):
        return sorted(files, key=lambda f: (not f.endswith(HEADER_SUFFIXES), f))

    groups = [ordered(uncommitted_files())]
    log = subprocess.run(["git", "log", "--first-parent", "-m", "--diff-filter=d", "--name-only", "--format=@%H",
                          "-n", "1000", "HEAD", "--", *TREES], cwd=ROOT, check=True, capture_output=True,
                         text=True).stdout
    commit = None
    for line in log.split("\n") + ["@"]:
        if line.startswith("@"):
            if commit:
                groups.append(ordered(commit))
            commit = set()
        elif line and line.endswith(SOURCE_SUFFIXES + HEADER_SUFFIXES):
            commit.add(line)
    chosen = []
    seen = set()
    left_out = 0
    for group in groups:
        for f in group:
            if f in seen or not os.path.isfile(os.path.join(ROOT, f)):
                continue
            seen.add(f)
            if len(chosen) < limit:
                chosen.append(f)
            else:
                left_out += 1
        if len(chosen) >= limit:
            break
    return chosen, left_out


def command_words(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def strip_output_flags(words, source):
    """The compile command without its launcher, output, dependency file and source."""
    if words and os.path.basename(words[0]) == "ccache":
        words = words[1:]
    kept = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
            continue
        if word in ("-c", "-MD", "-MMD") or word == source:
            continue
        kept.append(word)
    return kept


def load_commands(build):
    """Maps each source of the tree to (directory, compiler words without output or source).

    A unity batch's entry stands for every source its generated file includes.
    """
    path = os.path.join(build, "compile_commands.json")
    if not os.path.isfile(path):
        fail(f"{path} is missing: configure the build first (cmake --preset default)")
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    commands = {}
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        words = strip_output_flags(command_words(entry), entry["file"])
        words = [w for w in words if w != source]
        members = [source]
        if "/Unity/unity_" in source:
            members = []
            with open(source, encoding="utf-8") as unity:
                for line in unity:
                    line = line.strip()
                    if line.startswith("#include \"") and line.endswith("\""):
                        members.append(os.path.normpath(line[len("#include \""):-1]))
        for member in members:
            if member.startswith(ROOT + os.sep):
                commands.setdefault(os.path.relpath(member, ROOT), (entry["directory"], words))
    return commands


def flags_for(path, commands, by_folder):
    """The command a file is compiled with: its own, else that of a source beside it (the one of the same
    name first, then one that includes it), else of the nearest folder below it, else of the nearest folder above it."""
    if path in commands:
        return commands[path]
    folder, name = os.path.split(path)
    stem = os.path.splitext(name)[0]
    beside = by_folder.get(folder, [])
    for source in beside:
        if os.path.splitext(os.path.basename(source))[0] == stem:
            return commands[source]
    # A header with no source of its name: the flags of a source beside it
    # that includes it (a header that needs a library only some files of
    # its folder link, Qt say, finds that library's flags there).
    for source in beside:
        if includes(source, name):
            return commands[source]
    if beside:
        return commands[beside[0]]
    below = sorted(f for f in by_folder if f.startswith(folder + os.sep))
    if below:
        return commands[by_folder[below[0]][0]]
    while folder:
        folder = os.path.dirname(folder)
        if by_folder.get(folder):
            return commands[by_folder[folder][0]]
    return None


def includes(source, header_name):
    """Whether the source (a tree path) includes a header of that file name with quotes."""
    try:
        with open(os.path.join(ROOT, source), encoding="utf-8", errors="replace") as text:
            for line in text:
                line = line.strip()
                if line.startswith("#include \"") and os.path.basename(line.split("\"")[1]) == header_name:
                    return True
    except OSError:
        pass
    return False


def first_include(path):
    """The tree path of the first header a source includes with quotes, or None."""
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.strip()
            if line.startswith("#include"):
                words = line.split('"')
                return words[1] if len(words) >= 3 else None
    return None


def covered_headers(files):
    """The headers of the set that a source of the set includes before anything else: compiling that
    source alone compiles the header alone too."""
    covered = set()
    for f in files:
        if not f.endswith(SOURCE_SUFFIXES):
            continue
        included = first_include(f)
        if not included:
            continue
        for root in TREES + (os.path.dirname(f),):
            header = os.path.normpath(os.path.join(root, included))
            if header in files:
                covered.add(header)
    return covered


def check(path, command):
    directory, words = command
    absolute = os.path.join(ROOT, path)
    if path.endswith(HEADER_SUFFIXES):
        args = words + ["-x", "c++", "-fsyntax-only", "-"]
        unit = f'#include "{absolute}"\n'
    else:
        args = words + ["-fsyntax-only", absolute]
        unit = None
    done = subprocess.run(args, cwd=directory, input=unit, capture_output=True, text=True)
    return path, done.returncode == 0, done.stdout + done.stderr


def main():
    parser = argparse.ArgumentParser(description="Compiles C++ sources and headers each on its own "
                                     "(-fsyntax-only, with the build's flags).")
    parser.add_argument("files", nargs="*", help="sources (.cpp) and headers (.h) to check")
    parser.add_argument("-B", "--build", default=os.path.join(ROOT, "build"),
                        help="the build folder whose compile_commands.json gives the flags (default: build)")
    parser.add_argument("--base", help="also check every C++ file changed since the checkout parted from this git revision")
    parser.add_argument("--recent", type=int, metavar="N",
                        help="also check the N files changed last: uncommitted ones, then those of the newest "
                        "commits, newest first")
    parser.add_argument("--headers", action="store_true", help="also check every header of the tree")
    parser.add_argument("--all", action="store_true", help="check every source and header of the tree")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1,
                        help="files compiled at a time (default: the number of processors)")
    parser.add_argument("--progress", action="store_true",
                        help="print a line as each file is done, with how many are done and the time")
    options = parser.parse_args()

    files = set()
    for f in options.files:
        absolute = os.path.abspath(f)
        if not os.path.isfile(absolute):
            fail(f"no such file: {f}")
        files.add(os.path.relpath(absolute, ROOT))
    if options.base:
        files.update(changed_files(options.base))
    if options.recent is not None:
        chosen, left_out = recent_files(options.recent)
        files.update(chosen)
        if left_out:
            print(f"check_self_contained: the newest {len(chosen)} changed files; "
                  f"{left_out} more changed with them are left to a full check (--base, --all)")
    if options.headers or options.all:
        files.update(tree_files(HEADER_SUFFIXES))
    if options.all:
        files.update(tree_files((".cpp",)))
    files = {f for f in files if f.endswith(SOURCE_SUFFIXES + HEADER_SUFFIXES)}
    covered = covered_headers(files)
    files = sorted(files - covered)
    if not files:
        print("check_self_contained: no C++ files to check")
        return 0

    commands = load_commands(os.path.abspath(options.build))
    # Headers borrow the flags of the C++ sources of the tree (not of C files, nor of third-party
    # code compiled with flags of its own).
    by_folder = {}
    for source in sorted(commands):
        if source.endswith(".cpp") and source.startswith(tuple(t + "/" for t in TREES)):
            by_folder.setdefault(os.path.dirname(source), []).append(source)

    started = time.monotonic()
    work = []
    unbuilt = []
    for f in files:
        command = flags_for(f, commands, by_folder)
        if command is None:
            unbuilt.append(f)
        else:
            work.append((f, command))
    failed = []
    if options.progress:
        print(f"check_self_contained: {len(work)} files, {max(1, options.jobs)} at a time", flush=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        futures = [pool.submit(check, *item) for item in work]
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            path, ok, output = future.result()
            if not ok:
                failed.append(path)
                print(f"--- {path} does not compile on its own:\n{output}", end="" if output.endswith("\n") else "\n")
            if options.progress:
                print(f"[{done}/{len(work)} {time.monotonic() - started:.0f} s] {path}", flush=True)
    for f in unbuilt:
        print(f"check_self_contained: {f}: no file of its folder is in the build; not checked", file=sys.stderr)
    elapsed = time.monotonic() - started
    if failed:
        print(f"check_self_contained: {len(failed)} of {len(work)} files do not compile on their own "
              f"({elapsed:.0f} s): {' '.join(failed)}")
        return 1
    also = ""
    if covered:
        also = f", with the {len(covered)} header{'s' if len(covered) != 1 else ''} they include first"
    print(f"check_self_contained: {len(work)} files compile on their own{also} ({elapsed:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
