#!/usr/bin/env bash
# Tries Korvalune's tag and stream readers and its tag writers on any folder of
# audio files, without changing one of them:
#   - reads every file the program knows (by extension) with
#     `korvalune-cli tags read` and compares duration, sample rate and
#     channels with ffprobe (duration within 1 % or 50 ms), and title, artist,
#     album, track, year and genre with TagLib and mutagen;
#   - write-tests a copy of each writable file in a temporary folder: a new
#     title and comment written through `korvalune-cli tags write`, read back
#     by the CLI, TagLib and mutagen; the decoded audio (md5 of ffmpeg's PCM)
#     must not change; `flac -t` for FLAC and `ogginfo` for Ogg Vorbis, when
#     present, must pass.
# Prints a table of the disagreements and failures and exits 1 when there is
# any. Where our value agrees with one of the other two readers (ffprobe or
# TagLib for stream values, TagLib or mutagen for text) and the third reads
# something else, the value is listed as a note and not counted; so is a
# length that agrees with what ffmpeg decodes from the file, a length no
# other reader gives, and a write refused with its reason and the file left
# as it was. Files that no reader (ours, TagLib, ffprobe) can open are listed
# as skipped.
# Usage: scripts/corpus-check.sh DIR [BUILD FOLDER]
# KV_CLI and KV_TAGLIB_DUMP name the programs instead of a build folder.
set -euo pipefail
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: scripts/corpus-check.sh DIR [BUILD FOLDER]" >&2
  exit 2
fi
dir="$(cd "$1" && pwd)"
cd "$(dirname "$0")/.."
build="${2:-build/release}"
if [ -z "${KV_CLI:-}" ] || [ -z "${KV_TAGLIB_DUMP:-}" ]; then
  [ -f "$build/build.ninja" ] || cmake --preset "$(basename "$build")" >/dev/null
  nice cmake --build "$build" --target korvalune-cli kv_taglib_dump -j2 >/dev/null
  KV_CLI="${KV_CLI:-$PWD/$build/bin/korvalune-cli}"
  KV_TAGLIB_DUMP="${KV_TAGLIB_DUMP:-$(find "$PWD/$build" -name kv_taglib_dump -type f -perm -u+x | head -n1)}"
fi
python="${PYTHON:-/usr/bin/python3}"
if ! "$python" -c 'import mutagen' 2>/dev/null; then
  echo "corpus-check: $python has no mutagen (python3-mutagen)" >&2
  exit 2
fi
command -v ffprobe >/dev/null || { echo "corpus-check: ffprobe is missing (scripts/deps.sh)" >&2; exit 2; }

exec "$python" - "$dir" "$KV_CLI" "$KV_TAGLIB_DUMP" <<'PY'
import json, os, re, shutil, subprocess, sys, tempfile

import mutagen
from mutagen.apev2 import APEv2, APENoHeaderError
from mutagen.id3 import ID3, ID3NoHeaderError
import mutagen.aac
from mutagen.easyid3 import EasyID3

root, cli, taglib = sys.argv[1], sys.argv[2], sys.argv[3]
READ = {".aac", ".ape", ".fla", ".flac", ".ogg", ".mp3", ".m4a", ".m4b", ".mp4", ".mpc", ".mpp", ".mp+", ".wav",
        ".wma", ".wv"}
WRITE = READ - {".wav"}
# Formats whose channel value is the MPEG channel-mode code.
MODE_CODE = {".mp3", ".aac", ".mpc", ".mpp", ".mp+"}
NEW_TITLE = "Korvalune check Ωμέγα ✓"
NEW_COMMENT = "written by the corpus check"

work = tempfile.mkdtemp(prefix="kv-corpus-")
data = os.path.join(work, "data")
rows = []      # (file, what, ours, taglib, mutagen / other)
skipped = []
notes = []


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, **kw)


def short(v, n=40):
    s = str(v)
    return s if len(s) <= n else s[:n - 1] + "…"


def report(path, what, ours, tl, mg):
    rows.append((os.path.relpath(path, root) if path.startswith(root) else os.path.basename(path), what,
                 short(ours), short(tl), short(mg)))


def minority(path, what, ours, other):
    """A value where ours agrees with one of the two other readers and the
    third reads something else: listed, not counted."""
    notes.append("%s: %s %s agrees with %s; %s" % (
        os.path.relpath(path, root) if path.startswith(root) else os.path.basename(path), what, short(ours),
        "TagLib" if not other.startswith("TagLib") else "mutagen", other))


def cli_read(paths):
    r = run([cli, "--data-dir", data, "tags", "read", *paths])
    try:
        return json.loads(r.stdout.decode())
    except ValueError:
        return None


def taglib_read(paths):
    r = subprocess.run([taglib, "-"], input="\n".join(paths).encode(), stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    out = {}
    for line in r.stdout.decode(errors="replace").splitlines():
        try:
            d = json.loads(line)
            out[d["file"]] = d
        except ValueError:
            pass
    return out


def ffprobe(path):
    r = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
             "stream=sample_rate,channels,duration:format=duration", "-of", "json", path])
    if r.returncode:
        return None
    try:
        d = json.loads(r.stdout.decode())
    except ValueError:
        return None
    streams = d.get("streams") or []
    if not streams:
        return None
    s = streams[0]
    dur = s.get("duration") or d.get("format", {}).get("duration")
    return {"rate": int(s.get("sample_rate") or 0), "channels": int(s.get("channels") or 0),
            "ms": float(dur) * 1000 if dur not in (None, "N/A") else None}


def decoded_ms(path):
    """The length ffmpeg decodes from the file (None when it decodes nothing)."""
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-ac", "1",
             "-ar", "8000", "-"])
    if r.returncode or not r.stdout:
        return None
    return len(r.stdout) / 2 / 8.0


def pcm_md5(path):
    # Every decoded frame: ffmpeg trims an MP3's encoder padding only while
    # the LAME header's byte count matches the file size, which a larger tag
    # changes without changing one audio byte.
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-flags2", "+skip_manual", "-i", path, "-map", "0:a", "-f", "md5",
             "-"])
    out = r.stdout.decode(errors="replace").strip()
    return out[4:] if r.returncode == 0 and out.startswith("MD5=") else None


def mpeg_audio(path):
    """The bytes of an MPEG audio file between its tags (ID3v2 in front;
    APEv2, Lyrics3 v2 and ID3v1 behind)."""
    with open(path, "rb") as fh:
        d = fh.read()
    start, end = 0, len(d)
    if d[:3] == b"ID3" and len(d) >= 10:
        start = 10 + ((d[6] & 127) << 21 | (d[7] & 127) << 14 | (d[8] & 127) << 7 | (d[9] & 127))
        start += 10 if d[5] & 0x10 else 0
    if end - start >= 128 and d[end - 128:end - 125] == b"TAG":
        end -= 128
    for _ in range(2):
        if end - start >= 32 and d[end - 32:end - 24] == b"APETAGEX":
            size = int.from_bytes(d[end - 20:end - 16], "little")
            flags = int.from_bytes(d[end - 12:end - 8], "little")
            end -= size + (32 if flags & 0x80000000 else 0)
        elif end - start >= 15 and d[end - 9:end] == b"LYRICS200":
            try:
                end -= int(d[end - 15:end - 9]) + 15
            except ValueError:
                break
    return d[max(start, 0):max(end, start)]


def mutagen_fields(path):
    """title, artist, album, track, year, genre, comment as lists of texts;
    None when mutagen cannot read the file."""
    try:
        if path.lower().endswith(".aac"):
            # mutagen's guess takes an ADTS stream with an ID3v2 tag for
            # MPEG audio: its AAC class reads the stream, EasyID3 the tag.
            f = mutagen.aac.AAC(path)
            try:
                tags = EasyID3(path)
            except ID3NoHeaderError:
                tags = {}
        else:
            f = mutagen.File(path, easy=True)
            tags = (f.tags or {}) if f is not None else {}
    except Exception as e:
        return "error: %s" % type(e).__name__
    if f is None:
        return None
    def get(*keys):
        for k in keys:
            try:
                v = tags.get(k) if hasattr(tags, "get") else None
            except Exception:
                v = None
            if v:
                # An APEv2 list comes as one text with NULs between its values.
                return [p for x in (v if isinstance(v, list) else [v]) for p in str(x).split("\0")]
        return []
    out = {"title": get("title", "Title", "TITLE", "WM/Title"),
           "artist": get("artist", "Artist", "ARTIST", "Author"),
           "album": get("album", "Album", "ALBUM", "WM/AlbumTitle"),
           "track": get("tracknumber", "Track", "TRACKNUMBER", "WM/TrackNumber"),
           "year": get("date", "Year", "DATE", "YEAR", "WM/Year"),
           "genre": get("genre", "Genre", "GENRE", "WM/Genre"),
           "comment": []}
    # Comments are not among the easy keys.
    try:
        ext = os.path.splitext(path)[1].lower()
        if ext in (".mp3", ".aac"):
            try:
                out["comment"] = [str(c) for c in ID3(path).getall("COMM") if c.desc == ""][:1]
            except ID3NoHeaderError:
                pass
        raw = mutagen.File(path)
        rt = raw.tags if raw is not None else None
        if not out["comment"] and rt is not None:
            for k in ("comment", "COMMENT", "Comment", "description", "\xa9cmt", "Description"):
                try:
                    v = rt.get(k)
                except Exception:
                    v = None
                if v:
                    out["comment"] = [str(x) for x in (v if isinstance(v, list) else [v])][:1]
                    break
    except Exception:
        pass
    return out


def number(text):
    m = re.match(r"\s*(\d+)", str(text or ""))
    return int(m.group(1)) if m else 0


def year(text):
    m = re.search(r"(\d{4})", str(text or ""))
    return m.group(1) if m and m.group(1) != "0000" else ""


def norm(text):
    return str(text or "").strip().rstrip("\0").strip()


def agree(field, ours, tl, mg_values):
    """Whether TagLib and mutagen agree with our value of a field."""
    if field == "track":
        o = number(ours)
        return o == int(tl or 0), (mg_values is None or o == (number(mg_values[0]) if mg_values else 0))
    if field == "year":
        o = year(ours)
        t = str(tl) if tl else ""
        return o == t, (mg_values is None or o == (year(mg_values[0]) if mg_values else ""))
    o = norm(ours)
    t_ok = o == norm(tl) or o == norm(tl).replace(" ", "")  # TagLib joins several values with spaces
    if mg_values is None:
        return t_ok, True
    vals = [norm(v) for v in mg_values]
    m_ok = (not vals and o == "") or o in vals or o in (" / ".join(vals), "/".join(vals), "; ".join(vals),
                                                     " ".join(vals))
    if not t_ok and len(vals) > 1 and o == vals[0]:
        t_ok = norm(tl) in (" ".join(vals),)
    return t_ok, m_ok


files = []
for dirpath, dirs, names in os.walk(root):
    dirs.sort()
    for n in sorted(names):
        if os.path.splitext(n)[1].lower() in READ:
            files.append(os.path.join(dirpath, n))

FIELDS = [("title", "Title"), ("artist", "Artist"), ("album", "Album"), ("track", "Track"), ("year", "Year"),
          ("genre", "Genre")]

read_ok = 0
written_ok = 0
records = []
for i in range(0, len(files), 200):
    chunk = files[i:i + 200]
    got = cli_read(chunk)
    if got is None or len(got) != len(chunk):
        # The call failed as a whole: one at a time, to name the file.
        got = []
        for f in chunk:
            r = cli_read([f])
            got.append(r[0] if r else None)
    records += got
tl_all = taglib_read(files)
for f, rec in zip(files, records):
    ext = os.path.splitext(f)[1].lower()
    probe = ffprobe(f)
    tl = tl_all.get(f, {"valid": False})
    if rec is None:
        report(f, "read", "CLI failed", "", "")
        continue
    if probe is None and not tl.get("valid") and not rec.get("Duration"):
        skipped.append(os.path.relpath(f, root))
        continue
    bad_before = len(rows)
    # Stream values against ffprobe.
    if probe is None:
        if rec.get("Duration"):
            # Neither ffprobe nor (below) TagLib reads the stream: our value
            # cannot be checked here.
            notes.append("%s: duration %s ms, which no other reader gives" % (os.path.relpath(f, root),
                                                                              rec.get("Duration")))
    else:
        if probe["ms"] is not None:
            diff = abs(rec.get("Duration", 0) - probe["ms"])
            tol = max(50.0, probe["ms"] * 0.01)
            if diff > tol:
                tl_ms = tl.get("lengthMs") or 0
                dec = None if tl_ms and abs(rec.get("Duration", 0) - tl_ms) <= tol else decoded_ms(f)
                if tl_ms and abs(rec.get("Duration", 0) - tl_ms) <= tol:
                    minority(f, "duration", "%s ms" % rec.get("Duration"), "ffprobe reads %.0f ms" % probe["ms"])
                elif dec is not None and abs(rec.get("Duration", 0) - dec) <= max(100.0, dec * 0.02):
                    # ffprobe's and TagLib's lengths come from headers (of a
                    # longer file, or estimated from the bit rate); the
                    # decoded length is the audio the file holds (encoder
                    # delay and padding allowed for).
                    notes.append("%s: duration %s ms agrees with the decoded %.0f ms; ffprobe reads %.0f ms" % (
                        os.path.relpath(f, root), rec.get("Duration"), dec, probe["ms"]))
                else:
                    report(f, "duration ms", rec.get("Duration"), tl.get("lengthMs", ""), "ffprobe %.0f" % probe["ms"])
        if rec.get("Samplerate") != probe["rate"]:
            if rec.get("Samplerate") and rec.get("Samplerate") == tl.get("sampleRate"):
                minority(f, "sample rate", rec.get("Samplerate"), "ffprobe reads %d" % probe["rate"])
            else:
                report(f, "sample rate", rec.get("Samplerate"), tl.get("sampleRate", ""), "ffprobe %d" % probe["rate"])
        code = rec.get("Channelmode", 0)
        channels = (1 if code == 1 else 2 if code in (2, 3, 4) else 0) if ext in MODE_CODE else code
        if channels != probe["channels"]:
            if channels and channels == tl.get("channels"):
                minority(f, "channels", channels, "ffprobe reads %d" % probe["channels"])
            else:
                report(f, "channels", "%d (code %d)" % (channels, code), tl.get("channels", ""),
                       "ffprobe %d" % probe["channels"])
    # Text fields against TagLib and mutagen (the program reads no tags
    # from WAVE files).
    mg = mutagen_fields(f)
    mutagen_reads = isinstance(mg, dict)
    if isinstance(mg, str):
        # mutagen fails on the file as it came: noted, not ours to count.
        notes.append("%s: mutagen cannot read it (%s)" % (os.path.relpath(f, root), mg))
    if not mutagen_reads:
        mg = None
    ttag = tl.get("tag") if tl.get("valid") else None
    taglib_reads = ttag is not None
    if ttag is None and any(norm(rec.get(k)) for _, k in FIELDS):
        report(f, "TagLib", "", "cannot read", "")
    for field, key in FIELDS if ext != ".wav" else []:
        ours = rec.get(key, "")
        tval = ttag.get(field, "") if ttag else None
        t_ok, m_ok = agree(field, ours, tval if ttag else ("" if field not in ("track",) else 0),
                           None if mg is None else mg[field])
        if ttag is None:
            t_ok = True
        if ttag is not None and mg is not None and t_ok != m_ok:
            # Two readers of three agree: the third is noted, not counted.
            minority(f, field, ours, ("mutagen reads %s" % " | ".join(mg[field])) if t_ok else
                     ("TagLib reads %s" % tval))
            continue
        if not (t_ok and m_ok):
            report(f, field, ours, tval if ttag else "-", "-" if mg is None else " | ".join(mg[field]))
    if len(rows) == bad_before:
        read_ok += 1

    # The write test on a copy.
    if ext not in WRITE:
        continue
    copy_dir = tempfile.mkdtemp(dir=work)
    copy = os.path.join(copy_dir, os.path.basename(f))
    shutil.copyfile(f, copy)
    md5_before = pcm_md5(copy)
    r = run([cli, "--data-dir", data, "tags", "write", copy, "--set", "Title=" + NEW_TITLE,
             "--set", "Comment=" + NEW_COMMENT])
    bad_before = len(rows)
    if r.returncode != 0 and open(copy, "rb").read() == open(f, "rb").read() and r.stderr.strip():
        # A refusal that names its reason and leaves the file as it was.
        notes.append("%s: write refused, file unchanged: %s" % (
            os.path.relpath(f, root), short(r.stderr.decode(errors="replace").strip().replace("\n", " "), 120)))
    elif r.returncode != 0:
        report(f, "write", "exit %d" % r.returncode, "", r.stderr.decode(errors="replace").strip().replace("\n", " "))
    else:
        back = cli_read([copy])
        back = back[0] if back else {}
        if back.get("Title") != NEW_TITLE or back.get("Comment") != NEW_COMMENT:
            report(f, "write: read back", "%s / %s" % (back.get("Title"), back.get("Comment")), "", "")
        # Each reader is asked about the copy when it could read the
        # original.
        t = taglib_read([copy]).get(copy, {})
        ttag = t.get("tag") if t.get("valid") else None
        if taglib_reads and (ttag is None or ttag.get("title") != NEW_TITLE or ttag.get("comment") != NEW_COMMENT):
            report(f, "write: TagLib", "", "invalid" if ttag is None else "%s / %s" % (ttag.get("title"),
                                                                                      ttag.get("comment")), "")
        m = mutagen_fields(copy)
        if mutagen_reads and (not isinstance(m, dict) or NEW_TITLE not in m["title"] or
                              NEW_COMMENT not in m["comment"]):
            report(f, "write: mutagen", "", "", m if not isinstance(m, dict) else "%s / %s" % (
                " | ".join(m["title"]), " | ".join(m["comment"])))
        md5_after = pcm_md5(copy)
        if md5_before != md5_after:
            # An MPEG frame may borrow bits from the bytes before it, which
            # for the first frames are the tag's: compare the audio bytes.
            if ext in MODE_CODE and mpeg_audio(f) == mpeg_audio(copy):
                notes.append("%s: decoded audio differs, audio bytes identical" % os.path.relpath(f, root))
            else:
                report(f, "write: audio", "md5 %s" % md5_after, "", "before %s" % md5_before)
        if ext in (".flac", ".fla") and shutil.which("flac"):
            before = run(["flac", "-t", "-s", f]).returncode
            ft = run(["flac", "-t", "-s", copy])
            if ft.returncode != 0 and before == 0:
                report(f, "write: flac -t", "", "", ft.stderr.decode(errors="replace").strip().replace("\n", " "))
        if ext == ".ogg" and shutil.which("ogginfo"):
            before = run(["ogginfo", f]).returncode
            oi = run(["ogginfo", copy])
            if oi.returncode != 0 and before == 0:
                report(f, "write: ogginfo", "", "", oi.stdout.decode(errors="replace").strip().splitlines()[-1:])
    if len(rows) == bad_before:
        written_ok += 1
    shutil.rmtree(copy_dir, ignore_errors=True)

shutil.rmtree(work, ignore_errors=True)
print("files: %d (read cleanly %d, written cleanly %d, skipped %d)" % (len(files), read_ok, written_ok,
                                                                       len(skipped)))
if skipped:
    print("skipped (no reader opens them): " + ", ".join(skipped))
for n in notes:
    print("note: " + n)
if rows:
    head = ("file", "what", "ours", "TagLib", "mutagen / other")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(5)]
    widths = [min(w, 48) for w in widths]
    line = lambda r: "  ".join(str(c)[:widths[i]].ljust(widths[i]) for i, c in enumerate(r)).rstrip()
    print(line(head))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))
    print("disagreements and failures: %d" % len(rows))
sys.exit(1 if rows else 0)
PY
