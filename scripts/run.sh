#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the application and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" release
exec "$top/build/Castora/Main/castora" "$@"
