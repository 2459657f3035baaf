#!/usr/bin/env bash
# Runs a command in a private network namespace: loopback up with multicast and a
# route for 224.0.0.0/4 on lo. Nothing inside can reach the machine's interfaces.
set -euo pipefail
inner='ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && exec "$@"'
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- bash -c "$inner" netns "$@"
else
  exec unshare --net --map-root-user -- bash -c "$inner" netns "$@"
fi
