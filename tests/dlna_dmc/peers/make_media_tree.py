"""Writes the media cache's fixture tree: photos of three sizes, songs with
title, artist and album tags, videos of two sizes, nested folders and Chinese
names, and a folder of plain WAV tracks so that the songs span more than one
page of 100.

  make_media_tree.py ROOT [TRACKS]
"""
import os
import subprocess
import sys
import wave


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def wav(path, frames=800):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\0\0" * frames)


def main():
    root = sys.argv[1]
    tracks = int(sys.argv[2]) if len(sys.argv) > 2 else 120
    photos = os.path.join(root, "照片", "假期")
    songs = os.path.join(root, "音乐")
    videos = os.path.join(root, "videos", "嵌套", "深层")
    plain = os.path.join(root, "tracks")
    for d in (photos, songs, videos, plain):
        os.makedirs(d, exist_ok=True)
    for name, size in (("海滩.jpg", "64x48"), ("mountain.jpg", "120x80"), ("小猫.jpg", "32x32")):
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=%s:rate=1" % size, "-frames:v", "1",
               os.path.join(photos, name))
    tags = (("月亮代表我的心", "邓丽君", "经典"), ("Morning Song", "The Testers", "Loopback Sessions"),
            ("夜曲", "周杰伦", "十一月的萧邦"), ("O'Brien & Sons", "Quote \"Band\"", "<Angle> Album"))
    for i, (title, artist, album) in enumerate(tags):
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=%d:duration=%d" % (440 + 100 * i, 1 + i),
               "-c:a", "libmp3lame", "-b:a", "64k", "-metadata", "title=" + title,
               "-metadata", "artist=" + artist, "-metadata", "album=" + album,
               os.path.join(songs, "歌曲%02d.mp3" % i))
    for name, size in (("clip_small.mp4", "160x120"), ("片段.mp4", "320x240")):
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=%s:rate=10:duration=1" % size,
               "-c:v", "mpeg4", os.path.join(videos, name))
    for i in range(tracks):
        wav(os.path.join(plain, "track%04d.wav" % i))
    nested = os.path.join(root, "nested", "level2", "level3")
    os.makedirs(nested, exist_ok=True)
    wav(os.path.join(nested, "深处.wav"))


if __name__ == "__main__":
    main()
