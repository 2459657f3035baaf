#!/usr/bin/env bash
# The media server under hostile clients (slow, many, flooding, large bodies,
# never reading their answers), in a private network namespace.
# Usage: hostile_clients.sh [dlnactl] [args...]
# (default: the release build's build/tools/dlnactl/dlnactl).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dlnactl=${1:-$top/build/tools/dlnactl/dlnactl}
shift || true
exec "$top/scripts/netns-run.sh" /usr/bin/python3 "$top/bench/upnp/hostile_clients.py" --dlnactl "$dlnactl" "$@"
