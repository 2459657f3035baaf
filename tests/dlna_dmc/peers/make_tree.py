"""Writes the media-server fixture tree: many short WAV files in one folder,
nested folders with a few files each, and an empty folder.

  make_tree.py ROOT [MANY] [FOLDERS PER_FOLDER]
"""
import os
import sys
import wave


def wav(path, frames=800):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\0\0" * frames)


def main():
    root = sys.argv[1]
    many = int(sys.argv[2]) if len(sys.argv) > 2 else 250
    folders = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    per = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    os.makedirs(os.path.join(root, "many"), exist_ok=True)
    for i in range(many):
        wav(os.path.join(root, "many", "track%04d.wav" % i))
    nested = os.path.join(root, "nested", "level2", "level3")
    os.makedirs(nested, exist_ok=True)
    for depth, folder in enumerate([os.path.join(root, "nested"), os.path.join(root, "nested", "level2"), nested]):
        for i in range(2):
            wav(os.path.join(folder, "deep%d_%d.wav" % (depth, i)))
    os.makedirs(os.path.join(root, "empty"), exist_ok=True)
    for f in range(folders):
        d = os.path.join(root, "bulk", "folder%03d" % f)
        os.makedirs(d, exist_ok=True)
        for i in range(per):
            wav(os.path.join(d, "item%04d.wav" % i))


if __name__ == "__main__":
    main()
