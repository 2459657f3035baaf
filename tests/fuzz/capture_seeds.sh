#!/usr/bin/env bash
# Captures seed inputs for the fuzz targets from independent peers, inside a
# private network namespace: minidlna's description, service description and
# Browse replies (with a DIDL-Lite Result), plus HTTP answers and requests as
# they cross the wire. Run once by hand; the seeds are checked in.
#   tests/fuzz/capture_seeds.sh            (calls scripts/netns-run.sh itself)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
if [ "${1:-}" != --inside ]; then
  exec "$top/scripts/netns-run.sh" "$0" --inside
fi
seeds="$here/seeds"
work=$(mktemp -d /tmp/castora-seeds.XXXXXX)
trap 'kill $(cat "$work/db/minidlna.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/media/Music/Deep & Nested" "$work/media/Photos" "$work/db"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1" -metadata title='Tone & "Quote"' \
  -metadata artist='Artist <1>' -metadata album='专辑' "$work/media/Music/Deep & Nested/tone.mp3"
ffmpeg -loglevel error -f lavfi -i "testsrc=size=64x48:duration=1" -frames:v 1 "$work/media/Photos/照片.jpg"
port=8207
cat > "$work/minidlna.conf" <<CONF
port=$port
network_interface=lo
media_dir=$work/media
db_dir=$work/db
log_dir=$work/db
inotify=no
friendly_name=seed-server
CONF
/usr/sbin/minidlnad -f "$work/minidlna.conf" -P "$work/db/minidlna.pid"
base="http://127.0.0.1:$port"
for _ in $(seq 50); do curl -s --max-time 1 "$base/rootDesc.xml" -o /dev/null && break; sleep 0.2; done
sleep 2  # the scan of a handful of files
mkdir -p "$seeds/controller_docs" "$seeds/http_parser"
# controller_docs: first byte 0 Browse reply, 1 LastChange, 2 service description, 3 device description
{ printf '\x03'; curl -s "$base/rootDesc.xml"; } > "$seeds/controller_docs/device-description"
{ printf '\x02'; curl -s "$base/ContentDir.xml"; } > "$seeds/controller_docs/cds-scpd"
{ printf '\x02'; curl -s "$base/ConnectionMgr.xml"; } > "$seeds/controller_docs/cms-scpd"
browse() {
  curl -s -H 'Content-Type: text/xml; charset="utf-8"' \
    -H 'SOAPACTION: "urn:schemas-upnp-org:service:ContentDirectory:1#Browse"' \
    --data "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>$1</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>50</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>" \
    "$base/ctl/ContentDir"
}
for id in 0 1 1\$4 2\$8 3\$13; do
  { printf '\x00'; browse "$id"; } > "$seeds/controller_docs/browse-${id//\$/_}"
done
# http_parser: first byte is where the input is cut in two
{ printf '\x05'; curl -s -i "$base/rootDesc.xml"; } > "$seeds/http_parser/answer-description"
{ printf '\x09'; curl -s -i -r 0-99 "$base/MediaItems/22.mp3" | head -c 600; } > "$seeds/http_parser/answer-range"
printf '\x03GET /rootDesc.xml HTTP/1.1\r\nHost: 127.0.0.1:49152\r\nUser-Agent: seed\r\n\r\n' > "$seeds/http_parser/request-get"
printf '\x07POST /upload HTTP/1.1\r\nHost: 127.0.0.1:49152\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n' > "$seeds/http_parser/request-chunked"
printf '\x02HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\nabcd\r\n0\r\nTrailer: 1\r\n\r\n' > "$seeds/http_parser/answer-chunked"
echo "seeds written to $seeds"
