#!/usr/bin/env python3
"""Checks that the source tree keeps its layers.

Every folder belongs to a layer; a file may include files of its own layer and of
lower ones only. Within the tree, no two components (a header with its source) may
include each other through any chain. The public headers (quor/*.h, what an
application includes) form a layer of their own that sees only the other public
headers and the few engine headers it must: the error values and sentinels. Prints
each violation and exits 1 when there is one; exits 0 otherwise.

Usage: tools/check_layers.py [ROOT]
"""
import os
import re
import sys

# Lowest first. A path belongs to the first prefix that matches it; folders named
# "testing" belong to the layer of the folder that holds them. The headers directly
# in quor/ are the public layer (PUBLIC_HEADER); everything else there, their
# sources and tests included, is the typed layer that implements them.
PUBLIC = 10
TYPED = 11
LAYERS = [
    ("quor/core/base/", 0),
    ("quor/core/util/", 0),
    ("quor/core/types/", 1),
    ("quor/core/page/", 2),
    ("quor/core/pool/", 3),
    ("quor/core/storage/", 4),
    ("quor/core/index/", 5),
    ("quor/core/catalog/", 6),
    ("quor/core/table/", 7),
    ("quor/core/query/", 8),
    ("quor/core/", 9),
    ("quor/typed/", TYPED),
    ("quor/", TYPED),
    ("tools/", 12),
    ("demo/", 12),
    ("bench/", 12),
    ("fuzz/", 12),
]
LAYER_NAMES = {0: "base/util", 1: "types", 2: "page", 3: "pool", 4: "storage", 5: "index",
               6: "catalog", 7: "table", 8: "query", 9: "core", PUBLIC: "public",
               TYPED: "typed layer", 12: "tools/demo/bench/fuzz"}
PUBLIC_HEADER = re.compile(r"^quor/[^/]+\.h$")
# The only engine headers a public header may include.
PUBLIC_ENGINE_HEADERS = {
    "quor/core/base/errors.h",
    "quor/core/base/sentinel_errors.h",
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE = re.compile(r"\.(h|cc)$")


def layer_of(path):
    if PUBLIC_HEADER.match(path):
        return PUBLIC
    for prefix, layer in LAYERS:
        if path.startswith(prefix):
            return layer
    return None


def component(path):
    """A header and its source form one component; a test is its own."""
    base = SOURCE.sub("", path)
    return base


def sources(root):
    for folder in ("quor", "tools", "demo", "bench", "fuzz"):
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if SOURCE.search(name):
                    yield os.path.relpath(os.path.join(dirpath, name), root)


def strongly_connected(graph):
    """Tarjan's algorithm, iterative; yields components of more than one node."""
    index, low, on_stack, stack, counter = {}, {}, set(), [], [0]
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            advanced = False
            for nxt in edges:
                if nxt not in graph:
                    continue
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph[nxt]))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                if len(members) > 1:
                    yield sorted(members)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = []
    graph = {}
    for path in sorted(sources(root)):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        own = layer_of(path)
        node = component(path)
        graph.setdefault(node, set())
        for target in INCLUDE.findall(text):
            if not os.path.exists(os.path.join(root, target)):
                continue  # a system or generated header
            theirs = layer_of(target)
            if own is not None and theirs is not None and theirs > own:
                problems.append(f"{path}: includes {target}, a higher layer "
                                f"({LAYER_NAMES[theirs]} above {LAYER_NAMES[own]})")
            elif (own == PUBLIC and theirs is not None and theirs < PUBLIC
                  and target not in PUBLIC_ENGINE_HEADERS):
                problems.append(f"{path}: includes {target}, an engine header a public "
                                f"header may not include (only "
                                f"{', '.join(sorted(PUBLIC_ENGINE_HEADERS))})")
            if component(target) != node:
                graph[node].add(component(target))
    for cycle in strongly_connected(graph):
        problems.append("include cycle: " + " -> ".join(cycle))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layering problem(s)")
        return 1
    print("layers: no upward include, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
