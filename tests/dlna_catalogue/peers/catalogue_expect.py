"""What the catalogue must hold for one media server, from an independent
GUPnP Browse walk (gupnp_walk.py --records) and the catalogue's own keys:
items that reference another object (refID) are not stored; an item's table
follows its class (audioItem, videoItem, imageItem; others are not stored);
an image is one row per (parent, url), audio and video one row per url, a
folder one row per id, the first one met wins. Prints one JSON object:
{"Image": {"count": N, "titles": [sorted]}, "Audio": ..., "Video": ...,
 "Folder": ..., "browses": N}.

  catalogue_expect.py NAME [TIMEOUT_S]
"""
import json
import os
import subprocess
import sys

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "dlna_dmc", "peers")
TABLES = (("object.item.audioItem", "Audio"), ("object.item.videoItem", "Video"),
          ("object.item.imageItem", "Image"))


def table_of(cls):
    for prefix, table in TABLES:
        if (cls or "").startswith(prefix):
            return table
    return None


def main():
    name = sys.argv[1]
    timeout = sys.argv[2] if len(sys.argv) > 2 else "90"
    out = subprocess.run(["/usr/bin/python3", os.path.join(PEERS, "gupnp_walk.py"), name, timeout, "--records"],
                         check=True, capture_output=True, text=True).stdout
    walk = json.loads(out)
    if "records" not in walk:
        print(json.dumps(walk))
        return 1
    rows = {"Image": {}, "Audio": {}, "Video": {}, "Folder": {}}
    for r in walk["records"]:
        if r["kind"] == "container":
            rows["Folder"].setdefault(r["id"], r["title"])
            continue
        if r["refID"] is not None:
            continue
        table = table_of(r["class"])
        if table is None:
            continue
        key = (r["parent"], r["url"]) if table == "Image" else r["url"]
        rows[table].setdefault(key, r["title"])
    result = {t: {"count": len(v), "titles": sorted(x or "" for x in v.values())} for t, v in rows.items()}
    result["browses"] = walk["browses"]
    print(json.dumps(result, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
