#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and starts the application, castora,
# self-contained: in a private network namespace (loopback with multicast,
# nothing leaves the machine) with the sample phone library, a media server
# (minidlna) sharing a sample folder and a renderer (rygel) beside it.
#
#   bash scripts/run.sh               headless: the scripted tour, pictures and events as JSON lines
#   bash scripts/run.sh --window      the same set-up in a window, until it is closed
#   bash scripts/run.sh --iface NAME  on that real interface, on your network, without the sample peers
#
# The tour's pictures go to build/tour (or --out DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
iface=""
window=""
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --iface) iface=$2; shift 2 ;;
    --window) window=1; shift ;;
    --out) out=$2; shift 2 ;;
    --inside) inside=1; shift ;;
    *) echo "usage: $0 [--window] [--iface NAME] [--out DIR]" >&2; exit 2 ;;
  esac
done
build="$top/build"
castora="$build/Castora/Main/castora"
out=${out:-$build/tour}

if [ -z "${inside:-}" ]; then
  "$top/scripts/install-deps.sh"
  "$top/scripts/build.sh" release --target castora >/dev/null
fi

# The sample folder of the media server, made once: a photo, a short track and a short clip.
sample="$build/data/sample"
if [ ! -f "$sample/.made" ]; then
  mkdir -p "$sample"
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=1 -frames:v 1 "$sample/photo.jpg"
  ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 "$sample/tone.mp3"
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 \
    -pix_fmt yuv420p "$sample/clip.mp4"
  touch "$sample/.made"
fi

# The application's home lives only for the run; its phone library is the
# sample library, made once beside the sample folder.
library="$build/data/phone-library"
work=""
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

run_castora() {  # ip mac [extra args]
  local ip=$1 mac=$2
  shift 2
  work=$(mktemp -d "${TMPDIR:-/tmp}/castora-run.XXXXXX")
  mkdir -p "$work/home"
  local args=(--home "$work/home" --library "$library" --ip "$ip" --mac "$mac" --name "Castora" "$@")
  # Libraries' caches (the GL driver's shaders) stay in the run's home too.
  local h="$work/home"
  local own=(env -u CASTORA_HOME HOME="$h" XDG_DATA_HOME="$h/.local/share" XDG_CONFIG_HOME="$h/.config"
    XDG_CACHE_HOME="$h/.cache" XDG_STATE_HOME="$h/.local/state")
  if [ -n "$window" ]; then
    "${own[@]}" "$castora" --window "${args[@]}" 2>"$work/castora.log"
  else
    rm -rf "$out"
    "${own[@]}" "$castora" --tour-out "$out" "${args[@]}" 2>"$work/castora.log" || {
      rc=$?
      cp "$work/castora.log" "${TMPDIR:-/tmp}/castora-failed.log"
      echo "(castora's log: ${TMPDIR:-/tmp}/castora-failed.log)" >&2
      return $rc
    }
  fi
}

if [ -n "$iface" ]; then
  ip=$(ip -4 -o addr show dev "$iface" | awk '{print $4}' | cut -d/ -f1 | head -1)
  mac=$(cat "/sys/class/net/$iface/address")
  [ -n "$ip" ] || { echo "no IPv4 address on $iface" >&2; exit 1; }
  run_castora "$ip" "$mac"
  exit 0
fi

if [ -z "${inside:-}" ]; then
  exec "$top/scripts/netns-run.sh" bash "$0" --inside --out "$out" ${window:+--window}
fi

# Inside the private namespace: the media server and the renderer on lo.
peers=$(mktemp -d /tmp/castora-peers.XXXXXX)
trap 'cleanup; rm -rf "$peers"' EXIT
cat >"$peers/minidlna.conf" <<CONF
network_interface=lo
port=8200
media_dir=$sample
db_dir=$peers/db
log_dir=$peers/log
friendly_name=Castora sample folder
inotify=no
notify_interval=30
CONF
mkdir -p "$peers/db" "$peers/log" "$peers/cfg" "$peers/cache" "$peers/data"
minidlnad -f "$peers/minidlna.conf" -P "$peers/minidlna.pid" -S >/dev/null 2>&1 &
pids+=($!)
# This rygel reads its configuration from the user's folder only.
cat >"$peers/cfg/rygel.conf" <<CONF
[general]
interface=lo
port=0
upnp-enabled=true
enable-transcoding=false

[Playbin]
enabled=true
title=Castora renderer
audio-sink=fakesink sync=true
video-sink=fakesink sync=true

[MediaExport]
enabled=false

[External]
enabled=false

[MPRIS]
enabled=false

[Tracker]
enabled=false

[Tracker3]
enabled=false

[LMS]
enabled=false
CONF
HOME="$peers" XDG_CONFIG_HOME="$peers/cfg" XDG_CACHE_HOME="$peers/cache" XDG_DATA_HOME="$peers/data" \
  GST_REGISTRY="$peers/gst.bin" rygel >"$peers/rygel.log" 2>&1 &
pids+=($!)

# The stand-in box: the box simulator in a second namespace, found by the box
# link's discovery, with its H.264 screen stream on port 9020 (scripts/standin-box.sh).
bash "$top/scripts/standin-box.sh" "$build/data/standin" --prepare
bash "$top/scripts/standin-box.sh" "$build/data/standin" &
pids+=($!)

export LANGUAGE=${LANGUAGE:-zh_CN}
# The namespace has no sound device: the phone's player sounds nowhere.
run_castora 127.0.0.1 02:00:00:00:00:01 --audio-out null
