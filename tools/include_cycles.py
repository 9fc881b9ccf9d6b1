#!/usr/bin/env python3
"""Lists include cycles in the source tree.

Every folder of source/ that holds sources is one library (one CMake target),
so an #include from a file in folder A of a header in folder B is a
dependency of A on B. This script builds that graph from the #include "..."
lines and prints each cycle: a set of folders that depend on each other,
with one include line for each dependency inside it. Tests are left out
(they sit above everything they test).

The folder tree is the layering, so a folder stands for everything below it
as well: the graph is looked at once per depth, each folder taken together
with its subfolders at that depth. A cycle that only goes through a
subfolder (a/sub includes b, b includes a) is one all the same.

    tools/include_cycles.py            # cycles between folders
    tools/include_cycles.py --files    # also cycles between files of one folder

It prints "no include cycles" and exits 0 when there are none, else exits 1.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def scan(root):
    """Yields (file, included file) pairs for the headers that exist under root."""
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp", ".cc")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                target = os.path.join(root, included)
                if os.path.isfile(target):
                    yield os.path.relpath(path, root), os.path.relpath(target, root)


def strongly_connected(graph):
    """Tarjan's algorithm, without recursion: the components of more than one node."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for succ in successors:
                if succ not in index:
                    index[succ] = low[succ] = counter
                    counter += 1
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(sorted(graph.get(succ, ())))))
                    advanced = True
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    result.append(sorted(component))
    return result


def folder_of(path, depth):
    """The folder of `path` cut to its first `depth` components."""
    parts = os.path.dirname(path).split(os.sep)
    return os.sep.join(parts[:depth])


def max_depth(includes):
    return max((len(os.path.dirname(p).split(os.sep)) for pair in includes for p in pair), default=1)


def folder_edges(includes, depth):
    """(folder, folder) -> the first include line between them, each folder
    standing for itself and what lies below it at `depth`."""
    edges = {}
    for source, header in includes:
        a, b = folder_of(source, depth), folder_of(header, depth)
        if a != b:
            edges.setdefault((a, b), (source, header))
    return edges


def report(title, edges, seen):
    """Prints each cycle of the graph that `seen` does not hold yet (a cycle
    found at one depth is often there at the next as well)."""
    graph = {}
    for (a, b) in edges:
        graph.setdefault(a, set()).add(b)
    cycles = [c for c in strongly_connected(graph) if tuple(c) not in seen]
    seen.update(tuple(c) for c in cycles)
    for members in cycles:
        inside = set(members)
        print(f"{title} cycle of {len(members)}: {', '.join(members)}")
        for (a, b), example in sorted(edges.items()):
            if a in inside and b in inside:
                print(f"    {a} -> {b}   ({example[0]} includes {example[1]})")
    return len(cycles)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", action="store_true", help="also list cycles between the files of each folder")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "source"))
    args = parser.parse_args()
    root = os.path.normpath(args.root)

    includes = list(scan(root))
    found = 0
    seen = set()
    for depth in range(1, max_depth(includes) + 1):
        found += report("folder", folder_edges(includes, depth), seen)

    file_edges = {}
    for source, header in includes:
        if os.path.dirname(source) == os.path.dirname(header):
            # A .cpp and its own header are one unit.
            unit = lambda p: os.path.splitext(p)[0]
            if unit(source) != unit(header):
                file_edges.setdefault((unit(source), unit(header)), (source, header))

    if args.files:
        found += report("file", file_edges, set())
    if not found:
        print("no include cycles")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
