#!/usr/bin/python3
"""Library edges that must not exist, directly or through other libraries.

  forbidden_edges_test.py SOURCE_DIR PRODUCT_LINKS_TSV

PRODUCT_LINKS_TSV is written when the build is generated: one line per
target of the product folders (target, its folder, the libraries it links).
The layering links (layering.<library>) show that each library needs no more
than it declares; this shows that what it declares keeps the stack's shape:
- the controller, the media server (with its content database) and the
  renderer reach one another only through the stack's common part (the host's
  file slots, the running modules) or from the stack's entry above them all;
- the stack (src/) links nothing of platform/, the application or the tools.
"""
import os
import sys

MODULES = {
    "castora_dlna_dmc": {"castora_dlna_dms", "castora_dlna_db", "castora_dlna_dmr", "castora_dlna_stack"},
    "castora_dlna_dms": {"castora_dlna_dmc", "castora_dlna_dmr", "castora_dlna_stack"},
    "castora_dlna_db": {"castora_dlna_dmc", "castora_dlna_dmr", "castora_dlna_dms", "castora_dlna_stack"},
    "castora_dlna_dmr": {"castora_dlna_dmc", "castora_dlna_dms", "castora_dlna_db", "castora_dlna_stack"},
    "castora_dlna_common": {"castora_dlna_dmc", "castora_dlna_dms", "castora_dlna_db", "castora_dlna_dmr",
                            "castora_dlna_stack"},
}


def read_links(top, text):
    """({target: [linked names]}, {target: folder relative to top})."""
    links, homes = {}, {}
    for line in text.splitlines():
        if not line.strip():
            continue
        target, folder, *linked = line.split("\t")
        links[target] = [l for l in linked if l]
        homes[target] = os.path.relpath(folder, top)
    return links, homes


def reach(links, start):
    """{target reached: path from start} over our own targets."""
    paths = {start: [start]}
    todo = [start]
    while todo:
        t = todo.pop()
        for n in links.get(t, []):
            if n in links and n not in paths:
                paths[n] = paths[t] + [n]
                todo.append(n)
    return paths


def check(links, homes):
    problems = []
    for module, banned in MODULES.items():
        if module not in links:
            problems.append("%s is not a target of the build" % module)
            continue
        paths = reach(links, module)
        for b in sorted(banned & set(paths)):
            problems.append("%s reaches %s: %s" % (module, b, " -> ".join(paths[b])))
    for t, home in sorted(homes.items()):
        if not home.startswith("src/"):
            continue
        paths = reach(links, t)
        for n in sorted(paths):
            if not homes.get(n, "src/").startswith("src/"):
                problems.append("the stack's %s reaches %s (%s): %s" % (t, n, homes[n], " -> ".join(paths[n])))
    return problems


def self_check(links, homes):
    failures = []
    wrong = dict(links)
    wrong["castora_dlna_dmc"] = links.get("castora_dlna_dmc", []) + ["castora_dlna_dms"]
    if not any(p.startswith("castora_dlna_dmc reaches castora_dlna_dms") for p in check(wrong, homes)):
        failures.append("a controller linking the media server went unnoticed")
    upward = dict(links)
    upward["castora_dlna_common"] = links.get("castora_dlna_common", []) + ["castora_platform_runtime"]
    if not any("castora_dlna_common reaches castora_platform_runtime" in p for p in check(upward, homes)):
        failures.append("the stack linking platform/ went unnoticed")
    return failures


def main():
    top, tsv = sys.argv[1], sys.argv[2]
    with open(tsv, encoding="utf-8") as f:
        links, homes = read_links(top, f.read())
    problems = self_check(links, homes) + check(links, homes)
    for p in problems:
        print("FAILED: " + p, file=sys.stderr)
    print("%d targets checked" % len(links))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
