#!/usr/bin/env bash
# The media server and the renderer under hostile peers (trickling uploads,
# silent sources, trickling imports, a 2 GB export, silent event subscribers,
# subscribers that accept and never read or never answer, subscribers that
# keep their SUBSCRIBE connection open),
# in a private network namespace. Usage: hostile_peers.sh [dlnactl] [args...]
# (default: the release build's build/tools/dlnactl/dlnactl).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dlnactl=${1:-$top/build/tools/dlnactl/dlnactl}
shift || true
exec "$top/scripts/netns-run.sh" /usr/bin/python3 "$top/bench/upnp/hostile_peers.py" --dlnactl "$dlnactl" "$@"
