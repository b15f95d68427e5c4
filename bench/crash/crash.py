#!/usr/bin/python3
"""Crash-safety harness for korvalune-cli.

Makes a small corpus (MP3 with ID3v2 + APEv2 + ID3v1, FLAC, Ogg Vorbis, M4A),
imports it into a library, then again and again starts a batch tag write, an
import or an organise run and kills it with SIGKILL after a random delay.
After each kill the CLI is started once more with a harmless command (the
start that recovers) and the tree and the library are checked:

  - every song file exists exactly once (a song is known by its decoded audio,
    its title as fallback);
  - it decodes to the same PCM as before (md5 of every frame ffmpeg
    decodes);
  - each tag block holds the old or the new tags, as TagLib and mutagen read
    them, and all blocks of a file agree;
  - it keeps its mode;
  - no temporary or unknown file is left in the tree or beside the library;
  - PRAGMA integrity_check says ok and every song row names an existing file,
    and every song file has its row.

Prints the kills, the files checked and each kind of loss; exits 1 on any.
With --self-test it damages the corpus once in each of these ways instead
and fails unless every damage is found.
"""

import argparse
import array
import glob
import hashlib
import json
import math
import os
import random
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time
import unicodedata
import wave
from concurrent.futures import ThreadPoolExecutor

import mutagen
from mutagen.apev2 import APEv2, APENoHeaderError
from mutagen.flac import FLAC
from mutagen.id3 import ID3, COMM, TALB, TCON, TIT2, TPE1, TRCK, TYER, ID3NoHeaderError
from mutagen.mp4 import MP4
from mutagen.oggvorbis import OggVorbis

AUDIO_EXTENSIONS = {".mp3", ".flac", ".ogg", ".m4a"}

# Each kind of loss, in the order printed.
LOSS_KINDS = [
    ("missing", "song files missing"),
    ("duplicate", "song files present more than once"),
    ("audio", "audio changed or undecodable"),
    ("taglib", "tags neither old nor new (TagLib)"),
    ("mutagen", "tags neither old nor new (mutagen)"),
    ("mixed", "tag blocks of one file disagree"),
    ("mode", "file mode changed"),
    ("temp", "temporary or unknown files left"),
    ("restart", "next start failed"),
    ("integrity", "library integrity check failed"),
    ("dangling", "library rows naming a missing file"),
    ("unlisted", "song files without a library row"),
]

# The tag states an album edit moves the files between: the album and the
# comment change together; the comments grow past any padding and shrink to
# nothing, so that writes happen in place and as rewrites.
WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
STATES = {
    "A": ("Crash Album", "Short note"),
    "B": ("Crash Album Grown", ("Grown note " + WORDS * 24).rstrip()),
    "C": ("Crash Album Large", ("Large note " + WORDS * 96).rstrip()),
    "D": ("Crash Album Small", ""),
}
ARTIST = "Crash Artist"

TEMPLATES = [
    ("ByArtist", "ARTIST\\ALBUM\\TRACK - TITLE"),
    ("ByAlbum", "ALBUM\\TITLE"),
]


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def sha1_of(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def write_tone(path, freq, seconds, channels, rate=44100):
    """A sine tone as 16-bit PCM WAVE: each song its own frequency, so its
    decoded audio tells it apart."""
    frames = int(rate * seconds)
    pcm = array.array("h")
    for i in range(frames):
        v = int(12000 * math.sin(2 * math.pi * freq * i / rate))
        pcm.extend([v] * channels)
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


# Every decoded frame, without the trimming of an MP3's encoder delay and
# padding: ffmpeg applies that only while the LAME header's byte count roughly
# matches the file's size, so a tag that grows by a few kilobytes changes the
# trimmed PCM although not one audio byte changed.
DECODE = ["-flags2", "+skip_manual"]


def pcm_md5(path):
    r = run(["ffmpeg", "-nostdin", "-v", "error", *DECODE, "-i", path, "-map", "0:a", "-f", "md5", "-"])
    out = r.stdout.decode(errors="replace").strip()
    if r.returncode != 0 or not out.startswith("MD5="):
        return None
    return out[4:]


def pcm_md5_many(paths, scratch):
    """pcm_md5 of each path; one ffmpeg for a few files at a time (its start
    costs more than decoding a short file), each file alone when a group
    fails."""
    out = []
    for i in range(0, len(paths), 12):
        group = paths[i:i + 12]
        cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
        for p in group:
            cmd += [*DECODE, "-i", p]
        outs = [os.path.join(scratch, "%d.md5" % n) for n in range(len(group))]
        for n, o in enumerate(outs):
            cmd += ["-map", "%d:a" % n, "-f", "md5", o]
        r = run(cmd)
        if r.returncode == 0:
            for o in outs:
                with open(o) as f:
                    text = f.read().strip()
                out.append(text[4:] if text.startswith("MD5=") else None)
        else:
            out += [pcm_md5(p) for p in group]
        for o in outs:
            if os.path.exists(o):
                os.remove(o)
    return out


def hot_journal(path):
    """Whether a rollback journal would be played back (its header is not
    zeroed)."""
    try:
        with open(path, "rb") as f:
            head = f.read(8)
    except OSError:
        return False
    return any(head)


def kvnocase(a, b):
    """The library's case-insensitive collation: ASCII texts by their folded
    letters; others by their folded letters without accents first, then by
    their folded characters."""
    if a.isascii() and b.isascii():
        x, y = a.lower(), b.lower()
    else:
        def base(t):
            return "".join(c for c in unicodedata.normalize("NFD", t) if unicodedata.category(c) != "Mn").casefold()
        x, y = base(a), base(b)
        if x == y:
            x, y = a.casefold(), b.casefold()
    return (x > y) - (x < y)


def v1_matches(value, expected, width):
    """An ID3v1 field holds at most `width` bytes of the text."""
    return value.rstrip(" \0") == expected[:width].rstrip(" ")


class Window:
    """Where in a run the files change, from the outcomes of recent kills:
    after the latest kill that found nothing done, before the earliest that
    found everything done (or the run's normal end)."""

    def __init__(self):
        self.none = []  # delays of recent kills that found nothing done
        self.all = []  # … and everything done

    def add(self, delay, done, total):
        if done == 0:
            self.none = (self.none + [delay])[-12:]
        elif done == total:
            self.all = (self.all + [delay])[-12:]

    def bounds(self, end):
        """The window, for a run that normally ends at `end`."""
        lo = max(self.none, default=0.0)
        hi = min(self.all, default=end)
        # A margin on either side; a window the machine's load has made
        # empty is no window.
        return lo * 0.9, hi * 1.1


class Song:
    def __init__(self, sid, fmt, title, track, mode):
        self.sid = sid
        self.fmt = fmt
        self.title = title
        self.track = track
        self.mode = mode
        self.md5 = None
        self.allowed = {"A"}  # the states the file may be in now
        self.blocks = None  # the tag blocks it had at the start
        self.seen = None  # (inode, bytes) at the last check


class Harness:
    def __init__(self, args):
        self.args = args
        self.cli = os.path.abspath(args.cli)
        self.taglib = os.path.abspath(args.taglib)
        self.rng = random.Random(args.seed)
        self.work = tempfile.mkdtemp(prefix="kv-crash-")
        self.music = os.path.join(self.work, "music")
        self.data = os.path.join(self.work, "data")
        self.library = os.path.join(self.work, "library.edb")
        self.scratch = os.path.join(self.work, "scratch.edb")
        self.songs = []
        self.by_md5 = {}
        self.by_title = {}
        self.cache = {}  # sha1 of a file's bytes -> what the readers made of it
        self.losses = {k: 0 for k, _ in LOSS_KINDS}
        self.reported = set()
        self.files_checked = 0
        self.checks = 0
        self.log = []
        self.notes = set()
        self.writes = {}  # format -> [written in place, replaced]
        self.stale_now = set()  # files whose row holds another album than the file
        self.stale_runs = {}  # the runs after which such rows appeared -> how many
        self.albums_now = {}
        self.by_sid = {}
        self.sqlite_ext = self.find_sqlite_extension()
        self.shell_checked = None

    # ----- the program ------------------------------------------------------

    def cli_args(self, library, *rest):
        return [self.cli, "--data-dir", self.data, "--library", library, *rest]

    def call(self, library, *rest, check=True):
        r = run(self.cli_args(library, *rest), stdin=subprocess.DEVNULL)
        if check and r.returncode != 0:
            raise SystemExit("crash: korvalune-cli %s failed (%d): %s" %
                             (" ".join(rest), r.returncode, r.stderr.decode(errors="replace")))
        return r

    def find_sqlite_extension(self):
        ext = os.environ.get("KV_SQLITE_EXT")
        if ext:
            return ext
        folder = os.path.dirname(self.cli)
        for pattern in ("*kvnocase*.so", "*collation*.so", "*sqlite*ext*.so"):
            found = sorted(glob.glob(os.path.join(folder, pattern)) + glob.glob(os.path.join(folder, "*", pattern)))
            if found:
                return found[0]
        return None

    # ----- the corpus -------------------------------------------------------

    def make_corpus(self):
        kinds = [("mp3", 0.3), ("flac", 0.25), ("ogg", 0.25), ("m4a", 0.2)]
        total = self.args.files
        modes = [0o644, 0o600, 0o664, 0o640]
        plan = []
        n = 0
        for fmt, share in kinds:
            count = max(2, round(total * share))
            for _ in range(count):
                n += 1
                plan.append(Song(n, fmt, "Song %03d %s" % (n, fmt), n % 99 + 1, modes[n % len(modes)]))
        src = os.path.join(self.work, "src")
        os.makedirs(src)
        for fmt in {s.fmt for s in plan}:
            os.makedirs(os.path.join(self.music, "in", fmt))

        def make(song):
            wav = os.path.join(src, "%03d.wav" % song.sid)
            write_tone(wav, 180 + song.sid * 37, 0.8 + (song.sid % 4) * 0.3, 1 if song.sid % 3 == 0 else 2)
            out = self.song_path(song)
            if song.fmt == "mp3":
                cmd = ["lame", "--silent", "-b", "96", wav, out]
            elif song.fmt == "flac":
                cmd = ["flac", "-s", "-f", "-o", out, wav]
            elif song.fmt == "ogg":
                cmd = ["oggenc", "-Q", "-q", "2", "-o", out, wav]
            else:
                cmd = ["ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-c:a", "aac", "-b:a", "64k", out]
            r = run(cmd)
            if r.returncode:
                raise SystemExit("crash: %s failed: %s" % (cmd[0], r.stderr.decode(errors="replace")))
            self.tag(song, out)
            os.chmod(out, song.mode)
            song.md5 = pcm_md5(out)
            return song

        with ThreadPoolExecutor(2) as pool:
            self.songs = list(pool.map(make, plan))
        shutil.rmtree(src)
        for s in self.songs:
            if s.md5 is None or s.md5 in self.by_md5:
                raise SystemExit("crash: corpus file %s has no distinct audio" % s.title)
            self.by_md5[s.md5] = s
            self.by_sid[s.sid] = s
            self.by_title[s.title] = s

    def song_path(self, song):
        return os.path.join(self.music, "in", song.fmt, "%s.%s" % (song.title.replace(" ", "_"), song.fmt))

    def tag(self, song, path):
        album, comment = STATES["A"]
        if song.fmt == "mp3":
            id3 = ID3()
            id3.add(TIT2(encoding=0, text=song.title))
            id3.add(TPE1(encoding=0, text=ARTIST))
            id3.add(TALB(encoding=0, text=album))
            id3.add(TRCK(encoding=0, text=str(song.track)))
            id3.add(TYER(encoding=0, text="2001"))
            id3.add(TCON(encoding=0, text="Rock"))
            id3.add(COMM(encoding=0, lang="eng", desc="", text=comment))
            # APEv2 first: the ID3v1 block is then appended behind it.
            ape = APEv2()
            ape.update({"Title": song.title, "Artist": ARTIST, "Album": album, "Track": str(song.track),
                        "Year": "2001", "Genre": "Rock", "Comment": comment})
            ape.save(path)
            id3.save(path, v1=0, v2_version=3, padding=lambda info: 600)
            # ID3v1.1 with its comment (mutagen writes none).
            field = lambda text, n: text.encode("latin-1")[:n].ljust(n, b"\0")
            with open(path, "ab") as f:
                f.write(b"TAG" + field(song.title, 30) + field(ARTIST, 30) + field(album, 30) + b"2001" +
                        field(comment, 28) + b"\0" + bytes([song.track]) + bytes([17]))
        else:
            f = {"flac": FLAC, "ogg": OggVorbis, "m4a": MP4}[song.fmt](path)
            if f.tags is None:
                f.add_tags()
            if song.fmt == "m4a":
                f.tags.update({"\xa9nam": [song.title], "\xa9ART": [ARTIST], "\xa9alb": [album],
                               "trkn": [(song.track, 0)], "\xa9day": ["2001"], "\xa9gen": ["Rock"],
                               "\xa9cmt": [comment]})
                f.save()
            else:
                f.tags.update({"TITLE": song.title, "ARTIST": ARTIST, "ALBUM": album, "TRACKNUMBER": str(song.track),
                               "DATE": "2001", "GENRE": "Rock", "COMMENT": comment})
                f.save(padding=lambda info: 600) if song.fmt == "flac" else f.save()

    # ----- reading a file ---------------------------------------------------

    def mutagen_blocks(self, path, fmt):
        """The (title, album, comment) of each tag block mutagen reads, or an
        error text."""
        blocks = {}
        try:
            if fmt == "mp3":
                try:
                    id3 = ID3(path)
                    comms = [c for c in id3.getall("COMM") if c.desc == ""]
                    blocks["id3v2"] = (str(id3.get("TIT2", "")), str(id3.get("TALB", "")),
                                       str(comms[0]) if comms else "")
                except ID3NoHeaderError:
                    pass
                try:
                    ape = APEv2(path)
                    blocks["ape"] = (str(ape.get("Title", "")), str(ape.get("Album", "")), str(ape.get("Comment", "")))
                except APENoHeaderError:
                    pass
            elif fmt == "m4a":
                tags = MP4(path).tags or {}
                first = lambda k: str(tags[k][0]) if k in tags and tags[k] else ""
                blocks["mp4"] = (first("\xa9nam"), first("\xa9alb"), first("\xa9cmt"))
            else:
                f = FLAC(path) if fmt == "flac" else OggVorbis(path)
                tags = f.tags
                if tags is not None:
                    first = lambda k: tags[k][0] if k in tags and tags[k] else ""
                    comment = first("comment") or first("description")
                    blocks["xiph"] = (first("title"), first("album"), comment)
            if mutagen.File(path) is None:
                return "mutagen does not know the file"
        except Exception as e:  # any reader failure is a finding
            return "%s: %s" % (type(e).__name__, e)
        return blocks

    def read_new(self, paths):
        """Fills the cache for files whose bytes were not seen before."""
        todo = {}
        for p in paths:
            try:
                key = sha1_of(p)
            except OSError:
                continue
            if key not in self.cache:
                todo[key] = p
        if not todo:
            return
        keys = list(todo)
        half = (len(keys) + 1) // 2
        parts = [[todo[k] for k in keys[:half]], [todo[k] for k in keys[half:]]]
        with ThreadPoolExecutor(2) as pool:
            md5s = [m for part in pool.map(lambda n: pcm_md5_many(parts[n], self.decode_dir(n)), (0, 1))
                    for m in part]
        r = run([self.taglib, "-"], input="\n".join(todo[k] for k in keys).encode())
        taglib = {}
        for line in r.stdout.decode(errors="replace").splitlines():
            try:
                d = json.loads(line)
            except ValueError:
                continue
            taglib[d["file"]] = d
        for k, md5 in zip(keys, md5s):
            p = todo[k]
            fmt = os.path.splitext(p)[1][1:].lower()
            self.cache[k] = {"sha1": k, "md5": md5, "taglib": taglib.get(p, {"valid": False}),
                             "mutagen": self.mutagen_blocks(p, fmt)}

    def decode_dir(self, n):
        d = os.path.join(self.work, "md5-%d" % n)
        os.makedirs(d, exist_ok=True)
        return d

    # ----- checking ---------------------------------------------------------

    def loss(self, kind, key, detail):
        if (kind, key) in self.reported:
            return
        self.reported.add((kind, key))
        self.losses[kind] += 1
        self.log.append("  %s: %s" % (kind, detail))

    def block_states(self, song, blocks_taglib, blocks_mutagen):
        """The states each tag block matches, as (reader, block, states,
        texts) tuples."""
        out = []

        def match(reader, name, title, album, comment, v1=False):
            found = set()
            for st, (a, c) in STATES.items():
                if v1:
                    ok = v1_matches(title, song.title, 30) and v1_matches(album, a, 30) and (
                        v1_matches(comment, c, 28) or v1_matches(comment, c, 30))
                else:
                    ok = title == song.title and album == a and comment == c
                if ok:
                    found.add(st)
            out.append((reader, name, found, "album=%r comment=%r title=%r" % (album[:30], comment[:30], title[:30])))

        for name, b in sorted(blocks_taglib.items()):
            match("taglib", name, b["title"], b["album"], b["comment"], v1=(name == "id3v1"))
        for name, (title, album, comment) in sorted(blocks_mutagen.items()):
            match("mutagen", name, title, album, comment)
        return out

    def check(self, label):
        """Checks the tree and the library; returns the number of new losses."""
        self.checks += 1
        before = sum(self.losses.values())
        known_files = []
        for root, dirs, files in os.walk(self.music):
            for name in files:
                path = os.path.join(root, name)
                ext = os.path.splitext(name)[1].lower()
                if name.startswith(".") or ext not in AUDIO_EXTENSIONS or os.path.islink(path):
                    self.loss("temp", path, "%s: %s" % (label, os.path.relpath(path, self.work)))
                    continue
                known_files.append(path)
        for name in os.listdir(self.work):
            if name in ("music", "data", "library.edb", "scratch.edb", "md5-0", "md5-1"):
                continue
            path = os.path.join(self.work, name)
            if name.endswith("-journal") and not hot_journal(path):
                # A rollback journal with a zeroed header is not replayed:
                # SQLite leaves it behind a killed run in exclusive locking
                # mode and reuses it at the next write.
                self.notes.add(name)
                continue
            self.loss("temp", name, "%s: beside the library: %s" % (label, name))
        self.read_new(known_files)

        seen = {}
        for path in known_files:
            try:
                info = self.cache[sha1_of(path)]
            except (OSError, KeyError):
                self.loss("missing", path, "%s: %s vanished while checked" % (label, path))
                continue
            song = self.by_md5.get(info["md5"])
            if song is None:
                t = info["taglib"].get("tag", {}).get("title", "") if info["taglib"].get("valid") else ""
                song = self.by_title.get(t)
                if song is None:
                    self.loss("temp", path, "%s: unknown file %s (audio md5 %s)" %
                              (label, os.path.relpath(path, self.work), info["md5"]))
                    continue
                self.loss("audio", song.sid, "%s: %s audio %s (was %s)" % (label, path, info["md5"], song.md5))
            seen.setdefault(song.sid, []).append((path, info))

        for song in self.songs:
            where = seen.get(song.sid, [])
            if not where:
                self.loss("missing", song.sid, "%s: %s (%s) is gone" % (label, song.title, song.fmt))
                continue
            if len(where) > 1:
                self.loss("duplicate", song.sid, "%s: %s at %s" % (label, song.title, [p for p, _ in where]))
            for path, info in where:
                self.files_checked += 1
                self.check_file(label, song, path, info)

        # The album each file holds now, where the check could tell.
        self.albums_now = {path: STATES[next(iter(self.by_sid[sid].allowed))][0]
                           for sid, where in seen.items() for path, _ in where
                           if len(self.by_sid[sid].allowed) == 1}
        self.check_library(label, self.library, [p for p in known_files], main=True)
        if os.path.exists(self.scratch):
            # The import's own library: checked once, right after the import
            # (the next organise would leave its rows behind).
            self.check_library(label, self.scratch, [p for p in known_files], main=False)
            for f in glob.glob(self.scratch + "*"):
                os.remove(f)
        return sum(self.losses.values()) - before

    def check_file(self, label, song, path, info):
        st = os.stat(path)
        # How the file changed since the last check: the same inode with new
        # bytes is a write in place, a new inode a replaced file.
        bytes_now = info["sha1"]
        if song.seen is not None and song.seen[1] != bytes_now:
            self.writes.setdefault(song.fmt, [0, 0])[0 if song.seen[0] == st.st_ino else 1] += 1
        song.seen = (st.st_ino, bytes_now)
        mode = stat.S_IMODE(st.st_mode)
        if mode != song.mode:
            self.loss("mode", song.sid, "%s: %s mode %o (was %o)" % (label, path, mode, song.mode))
        tl = info["taglib"]
        if not tl.get("valid"):
            self.loss("taglib", song.sid, "%s: TagLib cannot read %s (%s)" % (label, path, song.fmt))
            return
        mg = info["mutagen"]
        if isinstance(mg, str):
            self.loss("mutagen", song.sid, "%s: mutagen cannot read %s (%s): %s" % (label, path, song.fmt, mg))
            return
        tblocks = tl.get("blocks", {})
        if song.blocks is None:
            song.blocks = (sorted(tblocks), sorted(mg))
        lost = [b for b in song.blocks[0] if b not in tblocks] + [b for b in song.blocks[1] if b not in mg]
        if lost:
            self.loss("taglib" if any(b not in tblocks for b in song.blocks[0]) else "mutagen", (song.sid, "blocks"),
                      "%s: %s (%s) lost its tag blocks %s" % (label, path, song.fmt, lost))
        where = "%s: %s (%s) may hold %s" % (label, os.path.relpath(path, self.work), song.fmt,
                                               "/".join(sorted(song.allowed)))
        common = set(song.allowed)
        # A damage is counted once for the bytes that show it.
        for reader, name, found, texts in self.block_states(song, tblocks, mg):
            if not found & song.allowed:
                self.loss(reader, (song.sid, info["sha1"]), "%s; %s %s holds %s %s" % (where, reader, name,
                                                                        "/".join(sorted(found)) or "neither", texts))
                common = None
            elif common is not None:
                common &= found
        if common is None:
            song.allowed = set(STATES)  # damaged: from now on any state the edits write
        elif not common:
            self.loss("mixed", (song.sid, info["sha1"]), "%s; its blocks hold different states: %s" % (where, ", ".join(
                "%s %s %s" % (r, n, "/".join(sorted(f & song.allowed)))
                for r, n, f, _ in self.block_states(song, tblocks, mg))))
            song.allowed = set(STATES)
        elif len(common) == 1:
            song.allowed = common

    def integrity(self, db):
        """PRAGMA integrity_check by the sqlite3 shell when it can read the
        library (with the collation's extension when one is built), else by
        Python's sqlite3 with the same case-insensitive collation."""
        if shutil.which("sqlite3") and self.shell_checked is not False:
            cmd = ["sqlite3", "-readonly"]
            if self.sqlite_ext:
                cmd += ["-cmd", ".load " + self.sqlite_ext]
            r = run(cmd + [db, "PRAGMA integrity_check;"])
            out = (r.stdout + r.stderr).decode(errors="replace").strip()
            if r.returncode == 0:
                self.shell_checked = True
                return out
            if "collation" not in out:
                return out
            self.shell_checked = False
        con = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
        try:
            con.create_collation("KVNOCASE", kvnocase)
            return "\n".join(r[0] for r in con.execute("PRAGMA integrity_check"))
        finally:
            con.close()

    def check_library(self, label, db, files, main):
        name = os.path.basename(db)
        try:
            result = self.integrity(db)
        except sqlite3.Error as e:
            result = "%s" % e
        if result != "ok":
            self.loss("integrity", (name, label), "%s: %s: %s" % (label, name, result[:300]))
            return
        try:
            con = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
            pairs = list(con.execute("SELECT filename, album FROM songs"))
            rows = [r[0] for r in pairs]
            con.close()
        except sqlite3.Error as e:
            if main:
                self.loss("integrity", (name, "rows"), "%s: %s: songs unreadable: %s" % (label, name, e))
            return
        for f in rows:
            if not os.path.isfile(f):
                self.loss("dangling", (name, f), "%s: %s row names missing %s" % (label, name, f))
        if main:
            stale = {f for f, album in pairs if f in self.albums_now and album != self.albums_now[f]}
            if stale - self.stale_now:
                self.stale_runs[label] = len(stale - self.stale_now)
            self.stale_now = stale
            have = set(rows)
            for f in files:
                if f not in have:
                    self.loss("unlisted", f, "%s: %s has no row in %s" % (label, f, name))

    # ----- the commands -----------------------------------------------------

    def current_files(self):
        out = []
        for root, _, files in os.walk(self.music):
            for name in files:
                if os.path.splitext(name)[1].lower() in AUDIO_EXTENSIONS and not name.startswith("."):
                    out.append(os.path.join(root, name))
        return sorted(out)

    def command(self, kind):
        """The arguments of one run of a kind, the library it opens, and what
        the run would change (the state an edit writes)."""
        if kind == "edit":
            now = set()
            for s in self.songs:
                now |= s.allowed
            target = self.rng.choice([k for k in STATES if k not in now] or list(STATES))
            album, comment = STATES[target]
            files = self.current_files()
            args = ["edit", *files, "--set", "Album=" + album, "--set", "Comment=" + comment]
            return args, self.library, target
        if kind == "organise":
            # Into whichever tree holds fewer files now.
            counts = [sum(1 for f in self.current_files() if f.startswith(os.path.join(self.music, b) + "/"))
                      for b, _ in TEMPLATES]
            base, template = TEMPLATES[counts.index(min(counts))]
            return (["organise", "--base", os.path.join(self.music, base), "--template", template, "--all", "--yes"],
                    self.library, base)
        if kind == "import":
            for f in glob.glob(self.scratch + "*"):
                os.remove(f)
            return ["library", "add", self.music, "--no-art"], self.scratch, None
        if kind == "reload":
            return ["library", "reload", self.music], self.library, None
        raise ValueError(kind)

    def start(self, kind):
        args, library, target = self.command(kind)
        if kind == "edit":
            for s in self.songs:
                s.allowed = s.allowed | {target}
        # Messages go to a file: a run that is killed is never waited on.
        self.stderr = open(os.path.join(self.data, "run-messages.txt"), "w+b")
        t0 = time.monotonic()
        proc = subprocess.Popen(self.cli_args(library, *args), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=self.stderr)
        return proc, t0, library, target

    def messages(self):
        self.stderr.seek(0)
        text = self.stderr.read().decode(errors="replace").strip()
        self.stderr.close()
        return text

    def finish(self, kind, target):
        """After an edit that ended by itself, every file holds the new
        state."""
        if kind == "edit":
            for s in self.songs:
                if target in s.allowed:
                    s.allowed = {target}

    def measure(self, kinds):
        """Each kind's normal run time, from runs that are not killed."""
        times = {}
        for kind in kinds:
            spent = []
            for _ in range(2):
                proc, t0, library, target = self.start(kind)
                proc.wait()
                spent.append(time.monotonic() - t0)
                err = self.messages()
                if proc.returncode != 0:
                    raise SystemExit("crash: %s failed without a kill: %s" % (kind, err))
                self.finish(kind, target)
                if self.check("clean %s" % kind):
                    print("\n".join(self.log), file=sys.stderr)
                    raise SystemExit("crash: losses after a clean %s run" % kind)
            times[kind] = max(spent)
        return times

    def self_test(self):
        """Damages the imported corpus in each way the checks look for and
        makes sure each is seen: a check that cannot fail proves nothing."""
        by_fmt = {}
        for song in self.songs:
            by_fmt.setdefault(song.fmt, []).append(song)
        mp3 = by_fmt["mp3"]
        path = {s.sid: p for p in self.current_files() for s in [self.identify(p)] if s}

        def damage_audio(p):
            # One byte in the middle of the MPEG frames.
            data = bytearray(open(p, "rb").read())
            start = data.index(b"\xff\xfb", 4096 if len(data) > 8192 else 0)
            data[start + (len(data) - start) // 3] ^= 0x55
            open(p, "wb").write(data)

        def ape_album(p, album):
            ape = APEv2(p)
            ape["Album"] = album
            ape.save(p)

        def id3_state(p, state):
            album, comment = STATES[state]
            id3 = ID3(p)
            id3.delall("TALB")
            id3.delall("COMM")
            id3.add(TALB(encoding=0, text=album))
            id3.add(COMM(encoding=0, lang="eng", desc="", text=comment))
            with open(p, "rb") as f:
                v1 = f.read()[-128:]
            id3.save(p, v1=1, v2_version=3)
            with open(p, "r+b") as f:  # the ID3v1 block as it was
                f.seek(-128, os.SEEK_END)
                f.write(v1)

        extra = os.path.join(os.path.dirname(path[mp3[3].sid]), "copy of it.mp3")
        faults = [
            ("missing", lambda: os.remove(path[by_fmt["ogg"][0].sid])),
            ("dangling", lambda: None),  # the removed file's row
            ("duplicate", lambda: shutil.copy2(path[by_fmt["flac"][0].sid], extra[:-4] + ".flac")),
            ("unlisted", lambda: None),  # the copy has no row
            ("audio", lambda: damage_audio(path[mp3[0].sid])),
            ("taglib", lambda: ape_album(path[mp3[1].sid], "Nobody's album")),
            ("mutagen", lambda: None),  # the same APE tag, read by both
            ("mixed", lambda: (mp3[2].allowed.add("B"), id3_state(path[mp3[2].sid], "B"))),
            ("mode", lambda: os.chmod(path[by_fmt["m4a"][0].sid], 0o606)),
            ("temp", lambda: open(os.path.join(self.music, ".Song.mp3.tmp1234"), "wb").close()),
        ]
        for _, act in faults:
            act()
        self.check("self test")
        # A damaged library hides its rows, so it comes last.
        self.damage_index(self.library)
        self.check("self test, damaged index")
        missed = [k for k, _ in faults + [("integrity", None)] if self.losses[k] == 0]
        for k, text in LOSS_KINDS:
            print("  %-10s %4d  %s" % (k, self.losses[k], text))
        print("\n".join(self.log))
        if missed:
            print("self test: the checks missed %s" % ", ".join(missed))
            return 1
        print("self test: every damage was found")
        shutil.rmtree(self.work, ignore_errors=True)
        return 0

    def identify(self, p):
        info = self.cache.get(sha1_of(p))
        return self.by_md5.get(info["md5"]) if info else None

    def damage_index(self, db):
        """Swaps the first stored copies of two equally long file names, so
        that the table and its file-name index no longer agree."""
        con = sqlite3.connect(db)
        rows = [r[0] for r in con.execute("SELECT filename FROM songs ORDER BY rowid LIMIT 2")]
        con.close()
        a, b = (r.encode() for r in rows)
        with open(db, "r+b") as f:
            data = f.read()
            ia, ib = data.find(a), data.find(b)
            if ia >= 0 and ib >= 0 and len(a) == len(b):
                f.seek(ia)
                f.write(b)
                f.seek(ib)
                f.write(a)

    def main(self):
        a = self.args
        t_start = time.monotonic()
        self.make_corpus()
        self.call(self.library, "settings", "set", "TAG Versions", "Tag versions", "1001-1001-10011111")
        self.call(self.library, "library", "add", self.music, "--no-art")
        if self.check("initial import"):
            print("\n".join(self.log), file=sys.stderr)
            raise SystemExit("crash: the fresh corpus does not pass the checks")
        if a.self_test:
            return self.self_test()
        kinds = ["edit", "edit", "organise", "import", "reload"]
        if a.kinds:
            kinds = a.kinds.split(",")
        times = self.measure(sorted(set(kinds)))
        print("corpus: %d files in %s; normal run times: %s" % (
            len(self.songs), self.work, ", ".join("%s %.0f ms" % (k, v * 1000) for k, v in sorted(times.items()))))
        kills = finished = failed = attempts = 0
        mid_batch = {"edit": 0, "organise": 0}  # kills that left part of the batch done
        window = {"edit": Window(), "organise": Window()}
        spread = [0] * 5  # kills by quarter of the normal run time, and after it
        per_kind = {}
        while kills < a.kills and attempts < a.kills * 4:
            attempts += 1
            kind = self.rng.choice(kinds)
            # Half the kills spread over the whole run, from its start to a
            # little past its normal end; the other half of an edit's or an
            # organise run's land between the latest kill that found nothing
            # done and the earliest that found everything done, where the
            # files change.
            delay = self.rng.uniform(0.0, times[kind] * 1.1)
            if kind in window and self.rng.random() < 0.5:
                lo, hi = window[kind].bounds(times[kind] * 1.1)
                if lo < hi:
                    delay = self.rng.uniform(lo, hi)
            proc, t0, library, target = self.start(kind)
            try:
                proc.wait(timeout=max(0.0, delay - (time.monotonic() - t0)))
                ended = time.monotonic()
            except subprocess.TimeoutExpired:
                ended = None
            if ended is None:
                proc.send_signal(signal.SIGKILL)
                proc.wait()
                kills += 1
                per_kind[kind] = per_kind.get(kind, 0) + 1
                spread[min(4, int(4 * delay / times[kind]))] += 1
                label = "kill %d (%s after %.0f ms, %.0f%% of a run)" % (kills, kind, delay * 1000,
                                                                         100 * delay / times[kind])
            else:
                finished += 1
                label = "run %d (%s ended by itself, exit %d)" % (attempts, kind, proc.returncode)
                if proc.returncode == 0:
                    self.finish(kind, target)
                    # The machine's load changes: the normal run time
                    # follows the runs that end by themselves.
                    times[kind] = 0.7 * times[kind] + 0.3 * (ended - t0)
                else:
                    failed += 1
                    self.log.append("  failed run: %s: %s" % (label, self.messages()[:300].replace("\n", " ")))
            if not self.stderr.closed:
                self.stderr.close()
            # The next start, with a harmless command, recovers. (An import
            # killed before it made its library leaves nothing to open.)
            if os.path.exists(library):
                r = self.call(library, "library", "albums", check=False)
                if r.returncode != 0:
                    self.loss("restart", label, "%s: library albums on %s exit %d: %s" %
                              (label, os.path.basename(library), r.returncode,
                               r.stderr.decode(errors="replace").strip()[:300]))
            if library != self.library:
                r = self.call(self.library, "library", "albums", check=False)
                if r.returncode != 0:
                    self.loss("restart", label + " main", "%s: library albums exit %d" % (label, r.returncode))
            new = self.check(label)
            if ended is None and kind in window:
                if kind == "edit":
                    done = sum(1 for x in self.songs if x.allowed == {target})
                else:
                    done = sum(1 for f in self.current_files() if f.startswith(os.path.join(self.music, target) + "/"))
                window[kind].add(delay, done, len(self.songs))
                mid_batch[kind] += 0 < done < len(self.songs)
            if a.verbose or new:
                print(label + (": %d new losses" % new if new else ""), flush=True)
        total = sum(self.losses.values())
        print("kills: %d (%s); runs that ended before their kill: %d (%d of them failed)" % (
            kills, ", ".join("%s %d" % kv for kv in sorted(per_kind.items())), finished, failed))
        print("kill points (share of a normal run): " + ", ".join(
            "%s %d" % (name, n) for name, n in zip(("0-25%", "25-50%", "50-75%", "75-100%", "later"), spread)))
        print("files checked: %d in %d checks; integrity by %s" % (
            self.files_checked, self.checks,
            "the sqlite3 shell" + (" with " + self.sqlite_ext if self.sqlite_ext else "")
            if self.shell_checked else "Python's sqlite3 (KVNOCASE registered)"))
        print("kills with part of the batch done: album edits %d of %d, organise runs %d of %d" % (
            mid_batch["edit"], per_kind.get("edit", 0), mid_batch["organise"], per_kind.get("organise", 0)))
        print("tag writes seen (in place / file replaced): " + ", ".join(
            "%s %d/%d" % (fmt, w[0], w[1]) for fmt, w in sorted(self.writes.items())))
        for k, text in LOSS_KINDS:
            print("  %-10s %4d  %s" % (k, self.losses[k], text))
        print("losses: %d; %.1f s" % (total, time.monotonic() - t_start))
        if self.stale_runs:
            labels = list(self.stale_runs)
            print("not counted: %d runs left song rows holding another album than their files (%d rows; the next "
                  "reload or edit brings them in line), after: %s%s" % (
                      len(labels), sum(self.stale_runs.values()), "; ".join(labels[:4]),
                      "; …" if len(labels) > 4 else ""))
        if self.notes:
            print("not counted: stale rollback journals with a zeroed header (never played back) were left beside "
                  "the libraries after the next start: " + ", ".join(sorted(self.notes)))
        if self.log:
            print("findings:")
            print("\n".join(self.log[:a.max_findings]))
            if len(self.log) > a.max_findings:
                print("  … %d more" % (len(self.log) - a.max_findings))
        if a.keep or total:
            print("work folder kept: %s" % self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)
        return 1 if total else 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--kills", type=int, default=300)
    p.add_argument("--files", type=int, default=48)
    p.add_argument("--cli", required=True)
    p.add_argument("--taglib", required=True)
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--keep", action="store_true")
    p.add_argument("--verbose", action="store_true")
    p.add_argument("--max-findings", type=int, default=60)
    p.add_argument("--self-test", action="store_true")
    p.add_argument("--kinds", help="the runs to kill, from edit, organise, import, reload (comma-separated)")
    args = p.parse_args()
    if args.seed is None:
        args.seed = random.randrange(1 << 30)
    print("seed: %d" % args.seed)
    sys.exit(Harness(args).main())


if __name__ == "__main__":
    main()
