"""The shared tree of the ContentDirectory tests, made with ffmpeg and sox:
photos, songs (one with a .lrc beside it), a video with two subtitle files,
twelve nested folder levels and names with blanks, quotes, "&" and Chinese
characters. Small files, made in about a second."""
import os
import shutil
import subprocess

PHOTOS = ["pic one.jpg", 'pic "quoted" & more.png', "照片.jpg"]
SONGS = ["Song A.mp3", "Zed's Tune.wav", "歌曲 & 曲.flac"]
VIDEO = "Clip.mp4"
SUBTITLES = ["Clip_en_US.srt", "Clip_zh_CN.srt"]
DEPTH = 12  # nested folders below "Deep"; the scan reaches ten levels below the share


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def image(path, size="32x24", color="red"):
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "color=c=%s:s=%s" % (color, size), "-frames:v", "1", path)


def make(root):
    """Builds the tree under root; answers a dict of what the server must show."""
    photos = os.path.join(root, "Photos")
    music = os.path.join(root, "Music Folder")
    video = os.path.join(root, "Video & Clips")
    for d in (photos, music, video):
        os.makedirs(d)
    for i, name in enumerate(PHOTOS):
        image(os.path.join(photos, name), color=["red", "green", "blue"][i])
    tone = os.path.join(root, "tone.wav")
    run("sox", "-n", "-r", "8000", "-c", "1", tone, "synth", "0.3", "sine", "440")
    run("ffmpeg", "-nostdin", "-y", "-i", tone, "-c:a", "libmp3lame", "-b:a", "32k",
        os.path.join(music, SONGS[0]))
    run("sox", tone, os.path.join(music, SONGS[1]))
    run("sox", tone, os.path.join(music, SONGS[2]))
    os.remove(tone)
    with open(os.path.join(music, "Song A.lrc"), "w") as f:
        f.write("[00:00.00]la la\n")
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:d=0.5:r=10", "-c:v", "mpeg4",
        os.path.join(video, VIDEO))
    for s in SUBTITLES:
        with open(os.path.join(video, s), "w") as f:
            f.write("1\n00:00:00,000 --> 00:00:00,400\nhello\n")
    deep = os.path.join(root, "Deep")
    level = deep
    reachable = []
    # One encoder run for all levels: on a busy machine each run takes seconds.
    first = None
    for n in range(1, DEPTH + 1):
        level = os.path.join(level, "l%02d" % n)
        os.makedirs(level)
        name = "deep%02d.jpg" % n
        if first is None:
            first = os.path.join(level, name)
            image(first, size="8x8")
        else:
            shutil.copyfile(first, os.path.join(level, name))
        # The share is level 0, Deep level 1, lNN level NN + 1; levels up to 10 are scanned.
        if n + 1 <= 10:
            reachable.append(name)
    return {"photos": PHOTOS + reachable, "songs": SONGS, "videos": [VIDEO], "deep_reachable": reachable,
            "deep_all": ["deep%02d.jpg" % n for n in range(1, DEPTH + 1)]}
