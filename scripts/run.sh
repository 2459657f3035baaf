#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and shows the main job self-contained:
# in a private network namespace (loopback with multicast, nothing leaves the
# machine) a visible media server shares a small sample folder, the DLNA stack
# starts as the application starts it (controller only, option 9), and every
# event of the stack is printed as it comes.
#
#   bash scripts/run.sh [--seconds N] [--iface NAME]
#
# --iface NAME runs the stack on that real interface instead, on your network,
# and starts no media server of its own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=15
iface=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --iface) iface=$2; shift 2 ;;
    --inside) inside=1; shift ;;
    *) echo "usage: $0 [--seconds N] [--iface NAME]" >&2; exit 2 ;;
  esac
done
build="$top/build"
dlnactl="$build/tools/dlnactl/dlnactl"

if [ -z "${inside:-}" ]; then
  "$top/scripts/install-deps.sh"
  "$top/scripts/build.sh" release --target dlnactl >/dev/null
fi

# The sample folder, made once: a photo, a short track and a short clip.
sample="$build/data/sample"
if [ ! -f "$sample/.made" ]; then
  mkdir -p "$sample"
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=1 -frames:v 1 "$sample/photo.jpg"
  ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 "$sample/tone.mp3"
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 \
    -pix_fmt yuv420p "$sample/clip.mp4"
  touch "$sample/.made"
fi

# The stack's folder lives only for the run; on a failed run its log is kept
# (one file, overwritten by the next failed run) and named.
stack=""
trap '[ -z "$stack" ] || rm -rf "$stack"' EXIT
run_stack() {  # ip mac
  stack=$(mktemp -d "${TMPDIR:-/tmp}/castora-stack.XXXXXX")
  echo "== the stack (option 9) on $1; events as JSON lines for ${seconds}s"
  if ! { sleep "$seconds"; echo status; echo quit; } |
    "$dlnactl" --option 9 --ip "$1" --mac "$2" --db "$stack/db" --name "Castora" --product-type 1 \
      2>"$stack/log"; then
    cp "$stack/log" "${TMPDIR:-/tmp}/castora-stack-failed.log"
    echo "(the stack's log: ${TMPDIR:-/tmp}/castora-stack-failed.log)"
  fi
}

if [ -n "$iface" ]; then
  ip=$(ip -4 -o addr show dev "$iface" | awk '{print $4}' | cut -d/ -f1 | head -1)
  mac=$(cat "/sys/class/net/$iface/address")
  [ -n "$ip" ] || { echo "no IPv4 address on $iface" >&2; exit 1; }
  run_stack "$ip" "$mac"
  exit 0
fi

if [ -z "${inside:-}" ]; then
  exec "$top/scripts/netns-run.sh" bash "$0" --inside --seconds "$seconds"
fi

# Inside the private namespace: the media server on lo, then the stack.
work=$(mktemp -d /tmp/castora-run.XXXXXX)
cat >"$work/minidlna.conf" <<CONF
network_interface=lo
port=8200
media_dir=$sample
db_dir=$work/db
log_dir=$work/log
friendly_name=Castora sample folder
inotify=no
notify_interval=30
CONF
mkdir -p "$work/db" "$work/log"
minidlnad -f "$work/minidlna.conf" -P "$work/minidlna.pid" -S >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$work"; [ -z "$stack" ] || rm -rf "$stack"' EXIT
echo "== media server \"Castora sample folder\" shares: $(ls "$sample" | tr '\n' ' ')"
# The stand-in box: the box simulator in a second namespace, found by the box
# link's discovery, with its H.264 screen stream on port 9020 (scripts/standin-box.sh).
bash "$top/scripts/standin-box.sh" "$build/data/standin" --prepare
bash "$top/scripts/standin-box.sh" "$build/data/standin" &
standin=$!
trap 'kill $server $standin 2>/dev/null; wait $standin 2>/dev/null || true; rm -rf "$work"; [ -z "$stack" ] || rm -rf "$stack"' EXIT
sleep 1
run_stack 127.0.0.1 02:00:00:00:00:01
