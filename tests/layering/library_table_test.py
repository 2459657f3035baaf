#!/usr/bin/python3
"""The README's table from folder to library matches the build.

  library_table_test.py SOURCE_DIR PRODUCT_SOURCES_TSV

PRODUCT_SOURCES_TSV is written when the build is generated: one line per
target of the product folders (target, its folder, its sources). Each row of
the README's "Folders and libraries" table names a folder (or a single file),
the target(s) it compiles into and the folder(s) whose CMakeLists.txt declare
them. Every C/C++ source that a product target compiles must be covered by its
nearest listed folder, and that row must give exactly the targets that compile
it and where they are declared; a row that covers no compiled source is stale.
A target compiles only sources under the folder that declares it (no
CMakeLists reaches into another folder) and is listed in one row.
So "which library is this file in?" is one look in the table.
"""
import os
import re
import sys

HEADING = "## Folders and libraries"


def read_table(readme_text):
    """[(path, frozenset(targets), line number, [declaring folders])] of the table's rows."""
    rows = []
    inside = False
    for number, line in enumerate(readme_text.splitlines(), 1):
        if line.startswith("## "):
            inside = line.strip() == HEADING
            continue
        if not inside:
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        path = re.fullmatch(r"`([^`]+)`", cells[0]) if cells else None
        if path is None:
            continue
        targets = re.findall(r"`([^`]+)`", cells[1]) if len(cells) > 1 else []
        declared = re.findall(r"`([^`]+)`", cells[2]) if len(cells) > 2 else []
        rows.append((path.group(1).rstrip("/"), frozenset(targets), number, dict(zip(targets, declared))))
    return rows


def read_sources(top, tsv_text):
    """({source path relative to top: set(targets)} for the C/C++ sources,
    {target: folder relative to top that declares it})."""
    owners = {}
    homes = {}
    for line in tsv_text.splitlines():
        if not line.strip():
            continue
        target, folder, *sources = line.split("\t")
        homes[target] = os.path.relpath(folder, top)
        for s in sources:
            if not s.endswith((".c", ".cpp")):
                continue
            path = os.path.normpath(s if os.path.isabs(s) else os.path.join(folder, s))
            rel = os.path.relpath(path, top)
            owners.setdefault(rel, set()).add(target)
    return owners, homes


def nearest(rows, path):
    best = None
    for row in rows:
        p = row[0]
        if path == p or path.startswith(p + "/"):
            if best is None or len(p) > len(best[0]):
                best = row
    return best


def check(rows, owners, homes):
    """The list of disagreements between the table and the build."""
    problems = []
    seen = {}
    listed = {}
    for path, targets, number, declared in rows:
        for t in sorted(targets):
            if t in listed:
                problems.append("README line %d: `%s` is listed again (also line %d); one row per library folder"
                                % (number, t, listed[t]))
            listed.setdefault(t, number)
        if path in seen:
            problems.append("README line %d: `%s` is listed twice (also line %d)" % (number, path, seen[path]))
        seen[path] = number
        if not targets:
            problems.append("README line %d: `%s` names no target" % (number, path))
        for t in sorted(targets):
            if t in homes and declared.get(t) != homes[t]:
                problems.append("README line %d: `%s` is declared in `%s`, not `%s`"
                                % (number, t, homes[t], declared.get(t)))
    used = set()
    for source in sorted(owners):
        actual = owners[source]
        for t in sorted(actual):
            home = homes.get(t)
            if home is not None and not source.startswith(home + "/"):
                problems.append("%s compiles into %s, declared in `%s`: outside that folder" % (source, t, home))
        row = nearest(rows, source)
        want = "| `%s` | %s | %s |" % (os.path.dirname(source), ", ".join("`%s`" % t for t in sorted(actual)),
                                      ", ".join("`%s`" % homes.get(t, "?") for t in sorted(actual)))
        if row is None:
            problems.append("%s compiles into %s but no folder of the table covers it; add %s"
                            % (source, sorted(actual), want))
            continue
        used.add(row[0])
        if set(row[1]) != actual:
            problems.append("%s compiles into %s, but README line %d (`%s`) says %s"
                            % (source, sorted(actual), row[2], row[0], sorted(row[1])))
    for path, _, number, _ in rows:
        if path not in used:
            problems.append("README line %d: `%s` covers no source that the build compiles" % (number, path))
    return problems


def self_check(rows, owners, homes):
    """The check must notice a wrong target, a wrong declaring folder, a
    missing row and a stale row."""
    failures = []
    if not rows or not owners:
        return ["the table or the build's source list is empty"]
    path, targets, number, declared = rows[0]
    wrong = [(path, frozenset({"not_a_target"}), number, {})] + rows[1:]
    if not any("says ['not_a_target']" in p for p in check(wrong, owners, homes)):
        failures.append("a row with a wrong target went unnoticed")
    elsewhere = [(path, targets, number, {t: "no/such/folder" for t in targets})] + rows[1:]
    if not any("not `no/such/folder`" in p for p in check(elsewhere, owners, homes)):
        failures.append("a row with a wrong declaring folder went unnoticed")
    if not any("no folder of the table covers it" in p for p in check(rows[1:], owners, homes)):
        failures.append("a missing row went unnoticed")
    again = rows + [("no/such/folder", targets, 0, declared)]
    if not any("is listed again" in p for p in check(again, owners, homes)):
        failures.append("a library listed in two rows went unnoticed")
    reaching = dict(owners)
    reaching["no/such/folder/x.cpp"] = owners[sorted(owners)[0]]
    if not any("outside that folder" in p for p in check(rows, reaching, homes)):
        failures.append("a target compiling another folder's source went unnoticed")
    stale = rows + [("no/such/folder", frozenset({"x"}), 0, {})]
    if not any("covers no source" in p for p in check(stale, owners, homes)):
        failures.append("a stale row went unnoticed")
    return failures


def main():
    top, tsv = sys.argv[1], sys.argv[2]
    with open(os.path.join(top, "README.md"), encoding="utf-8") as f:
        rows = read_table(f.read())
    with open(tsv, encoding="utf-8") as f:
        owners, homes = read_sources(top, f.read())
    problems = self_check(rows, owners, homes) + check(rows, owners, homes)
    for p in problems:
        print("FAILED: " + p, file=sys.stderr)
    print("%d table rows, %d compiled sources checked" % (len(rows), len(owners)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
