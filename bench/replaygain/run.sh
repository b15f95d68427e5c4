#!/usr/bin/env bash
# ReplayGain benchmark: albums of MP3 and Ogg Vorbis analysed (track and
# album gain, nothing written) by `korvalune-cli replaygain --album`, beside
# mp3gain (MP3) and vorbisgain (Ogg) on the same files, each album timed as a
# whole process, the median of REPS runs per album summed per format.
# loudgain is timed too when it is installed (it is not packaged for
# Debian 12).
# Usage: bench/replaygain/run.sh [REPS] [BUILD FOLDER]
set -euo pipefail
cd "$(dirname "$0")/../.."
reps="${1:-3}"
build="${2:-build/release}"
[ -f "$build/build.ninja" ] || cmake --preset release >/dev/null
cmake --build "$build" --target korvalune-cli -j2 >/dev/null
corpus="$build/bench-corpus/replaygain"
albums=4 tracks=5 secs=40
mkdir -p "$corpus"
for a in $(seq 1 "$albums"); do
  d="$corpus/album$a"
  mkdir -p "$d"
  for t in $(seq 1 "$tracks"); do
    w="$d/$t.wav"
    [ -f "$d/$t.mp3" ] && [ -f "$d/$t.ogg" ] && continue
    f1=$((110 + 37 * a + 11 * t)); f2=$((f1 * 5 / 4)); f3=$((f1 * 3 / 2))
    amp=$(python3 -c "print(0.05 + 0.04 * $t)")
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=$f1:duration=$secs" \
      -f lavfi -i "sine=frequency=$f2:duration=$secs" -f lavfi -i "sine=frequency=$f3:duration=$secs" \
      -f lavfi -i "anoisesrc=color=pink:amplitude=$amp:duration=$secs:seed=$((a * 100 + t))" \
      -filter_complex "[0][1][2][3]amix=inputs=4,aformat=sample_fmts=s16:channel_layouts=stereo:sample_rates=44100" "$w"
    lame --quiet -b 192 "$w" "$d/$t.mp3"
    oggenc -Q -q 5 -o "$d/$t.ogg" "$w"
    rm -f "$w"
  done
done
python3 - "$build/bin/korvalune-cli" "$corpus" "$albums" "$reps" <<'PY'
import glob, json, os, resource, shutil, statistics, subprocess, sys, time
cli, corpus, albums, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
loudgain = shutil.which("loudgain")
def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
# Wall time and CPU time (user + system) of one run; on a shared machine
# the CPU time is the steadier of the two.
def timed(cmd):
    start, start_cpu = time.perf_counter(), cpu()
    p = subprocess.run(cmd, capture_output=True, stdin=subprocess.DEVNULL)
    if p.returncode != 0:
        raise SystemExit(f"failed: {' '.join(cmd)}\n{p.stderr.decode(errors='replace')}")
    return (time.perf_counter() - start, cpu() - start_cpu), p.stdout
peers = {
    "mp3": {"mp3gain": lambda fs: ["mp3gain", "-q", "-s", "s"] + fs},
    "ogg": {"vorbisgain": lambda fs: ["vorbisgain", "-a", "-d", "-q"] + fs},
}
if loudgain:
    for ext in peers:
        peers[ext]["loudgain"] = lambda fs: [loudgain, "-a", "-q"] + fs
print(f"replaygain: {albums} albums per format, {len(glob.glob(os.path.join(corpus, 'album1', '*.mp3')))} tracks each, median of {reps} runs"
      + ("" if loudgain else "; loudgain: not installed"))
for ext, tools in peers.items():
    totals = {"korvalune": 0.0, **{t: 0.0 for t in tools}}
    cpus = {t: 0.0 for t in totals}
    audio = 0.0
    gains = []
    for a in range(1, albums + 1):
        files = sorted(glob.glob(os.path.join(corpus, f"album{a}", f"*.{ext}")))
        runs = {t: [] for t in totals}
        for _ in range(reps):
            secs, out = timed([cli, "replaygain", "--album"] + files)
            runs["korvalune"].append(secs)
            for t, cmd in tools.items():
                runs[t].append(timed(cmd(files))[0])
        r = json.loads(out)
        gains.append(r["album"]["gain"])
        for t in totals:
            totals[t] += statistics.median(r[0] for r in runs[t])
            cpus[t] += statistics.median(r[1] for r in runs[t])
        audio += 40.0 * len(files)
    ours = totals["korvalune"]
    print(f"  {ext}: {audio:.0f} s of audio; korvalune {ours:.2f} s wall, {cpus['korvalune']:.2f} s CPU ({audio / ours:.0f}x real time)")
    for t in tools:
        # Speed ratio: how many times faster we are (their time / ours).
        print(f"    {t:<11} {totals[t]:.2f} s wall, {cpus[t]:.2f} s CPU   speed ratio {t}/korvalune = "
              f"{totals[t] / ours:.2f} wall, {cpus[t] / cpus['korvalune']:.2f} CPU")
    print(f"    album gains (korvalune): {', '.join(f'{g:+.2f}' for g in gains)} dB")
PY
