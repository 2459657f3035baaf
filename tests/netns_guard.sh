#!/usr/bin/env bash
# Passes only when lo is the sole network interface, i.e. inside the private
# namespace of scripts/netns-run.sh.
links=$(ip -o link show | awk -F': ' '{print $2}' | tr '\n' ' ')
[ "$links" = "lo " ] || { echo "not in a private network namespace: $links"; exit 1; }
