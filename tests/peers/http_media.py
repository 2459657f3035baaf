"""The media server of the renderer and player tests: serves one folder over
HTTP/1.1 on 127.0.0.1 with byte ranges and prints one line per request
("GET /path"), so a test sees what a renderer fetched. Can first write a
silent WAV file into the folder.

  http_media.py PORT FOLDER [--wav NAME SECONDS]
"""
import http.server
import os
import re
import sys
import wave

TYPES = {".wav": "audio/x-wav", ".jpg": "image/jpeg", ".mp4": "video/mp4"}


def make_wav(path, seconds):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\0\0" * 8000 * seconds)


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_head_of(self, path):
        if not os.path.isfile(path):
            self.send_error(404)
            return None
        size = os.path.getsize(path)
        start, end = 0, size - 1
        m = re.match(r"bytes=(\d*)-(\d*)", self.headers.get("Range", ""))
        ranged = bool(m and m.group(1))
        if ranged:
            start = int(m.group(1))
            if m.group(2):
                end = min(int(m.group(2)), size - 1)
        if start >= size:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        self.send_response(206 if ranged else 200)
        ext = os.path.splitext(path)[1]
        self.send_header("Content-Type", TYPES.get(ext, "application/octet-stream"))
        self.send_header("Accept-Ranges", "bytes")
        if ranged:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        return start, end

    def do_HEAD(self):
        print("HEAD " + self.path, flush=True)
        self.send_head_of(self.translate_path(self.path))

    def do_GET(self):
        print("GET " + self.path, flush=True)
        path = self.translate_path(self.path)
        span = self.send_head_of(path)
        if not span:
            return
        start, end = span
        with open(path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            try:
                while left > 0:
                    chunk = f.read(min(65536, left))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    left -= len(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    if len(sys.argv) >= 5 and sys.argv[3] == "--wav":
        make_wav(os.path.join(folder, sys.argv[4]), int(sys.argv[5]))
    os.chdir(folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
