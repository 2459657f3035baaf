#!/usr/bin/env bash
# The run command's stand-in box: a second network namespace joined to the
# calling one (the run's private namespace) by a veth pair, with the box
# simulator, its H.264 screen stream (port 9020) and its app-install service
# (port 15648) inside. Prints the box's JSON lines on standard output and hands
# its standard input to the install service (tests/tvappmarket/
# app_install_service.py commands); runs until it is killed (TERM), then
# removes its namespace.
#
#   bash scripts/standin-box.sh STREAM_DIR [--prepare]
#
# --prepare only makes the stream file (once) and returns.
#
# The phone side gets 10.79.0.1/24 and the default route, so the box's
# discovery broadcast stays on the veth; the box answers at 10.79.0.2.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?usage: $0 STREAM_DIR}
stream="$dir/box-screen.h264"
if [ ! -s "$stream" ]; then
  mkdir -p "$dir"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'testsrc2=size=960x640:rate=25' -frames:v 125 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -f h264 "$stream.tmp"
  mv "$stream.tmp" "$stream"
fi
[ "${2:-}" = "--prepare" ] && exit 0
ns="castora-box-$$"
vp="cbp$$"; vb="cbb$$"
cleanup() { ip netns del "$ns" 2>/dev/null || true; ip link del "$vp" 2>/dev/null || true; }
trap cleanup EXIT
ip netns add "$ns"
ip link add "$vp" type veth peer name "$vb"
ip link set "$vb" netns "$ns"
ip addr add 10.79.0.1/24 dev "$vp"
ip link set "$vp" up
ip route add default dev "$vp" 2>/dev/null || true
ip -n "$ns" addr add 10.79.0.2/24 dev "$vb"
ip -n "$ns" link set lo up
ip -n "$ns" link set "$vb" up
# Standard input stays the box's: it takes the install service's commands.
ip netns exec "$ns" /usr/bin/python3 "$top/scripts/standin_box.py" --ip 10.79.0.2 --stream "$stream" <&0 &
box=$!
trap 'kill $box 2>/dev/null; wait $box 2>/dev/null || true; cleanup' EXIT
trap 'exit 0' TERM INT
wait $box
