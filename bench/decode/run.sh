#!/usr/bin/env bash
# Decoding benchmark: every corpus file decoded to 16-bit PCM by our decoding
# module (kv_bench_decode: TcbAudioFileReader, PCM dropped) and by
# `ffmpeg -i FILE -f s16le -y /dev/null`, alternating, REPS times each; both
# timed as whole processes (wall clock), the median of each file taken and
# summed per format. Also printed: the in-process times (our program's own
# clock around opening and decoding, ffmpeg's -benchmark rtime), which leave
# out process start-up. With KV_BENCH_CLI=1 `korvalune-cli decode FILE --out
# /dev/null` is timed as well.
# Usage: bench/decode/run.sh [REPS] [BUILD FOLDER]
set -euo pipefail
cd "$(dirname "$0")/../.."
reps="${1:-7}"
build="${2:-build/release}"
[ -f "$build/build.ninja" ] || cmake --preset release >/dev/null
targets=(kv_bench_decode)
[ "${KV_BENCH_CLI:-0}" = 1 ] && targets+=(korvalune-cli)
cmake --build "$build" --target "${targets[@]}" -j2 >/dev/null
corpus="$build/bench-corpus/decode"
bench/decode/make-corpus.sh "$corpus"
cli=""
[ "${KV_BENCH_CLI:-0}" = 1 ] && cli="$build/bin/korvalune-cli"
python3 - "$corpus" "$reps" "$build/bin/kv_bench_decode" "$cli" <<'PY'
import json, os, re, statistics, subprocess, sys, time
corpus, reps, ours, cli = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
formats = ["mp3", "flac", "ogg", "m4a", "wv", "mpc", "wav"]
files = {f: sorted(os.path.join(corpus, n) for n in os.listdir(corpus) if n.endswith("." + f)) for f in formats}

inner = {}  # tool -> in-process seconds of the last run (ours: its own clock; ffmpeg: -benchmark rtime)
def timed(cmd):
    start = time.perf_counter()
    p = subprocess.run(cmd, check=True, capture_output=True, stdin=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if cmd[0] == ours:
        inner["korvalune"] = json.loads(p.stdout)["seconds"]
    elif cmd[0] == "ffmpeg":
        m = re.search(rb"rtime=([0-9.]+)s", p.stderr)
        inner["ffmpeg"] = float(m.group(1)) if m else float("nan")
    return wall

tools = {
    "korvalune": lambda f: [ours, f],
    "ffmpeg": lambda f: ["ffmpeg", "-hide_banner", "-nostats", "-loglevel", "info", "-benchmark", "-nostdin", "-i", f, "-f", "s16le", "-y", "/dev/null"],
}
if cli:
    tools["korvalune-cli"] = lambda f: [cli, "decode", f, "--out", "/dev/null"]

# Same PCM length from both (checked once, untimed).
for fmt in formats:
    for f in files[fmt]:
        mine = json.loads(subprocess.run([ours, f], check=True, capture_output=True).stdout)["bytes"]
        theirs = len(subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", f, "-f", "s16le", "-"],
                                    check=True, capture_output=True).stdout)
        if mine != theirs:
            print(f"decode: note {os.path.basename(f)}: korvalune {mine} bytes, ffmpeg {theirs} bytes")

results, inside = {}, {}
for fmt in formats:
    per_tool = {t: 0.0 for t in tools}
    per_inner = {"korvalune": 0.0, "ffmpeg": 0.0}
    for f in files[fmt]:
        runs = {t: [] for t in tools}
        inner_runs = {t: [] for t in per_inner}
        for t, make in tools.items():   # warm-up
            timed(make(f))
        for _ in range(reps):
            for t, make in tools.items():
                runs[t].append(timed(make(f)))
                if t in inner_runs:
                    inner_runs[t].append(inner[t])
        for t in tools:
            per_tool[t] += statistics.median(runs[t])
        for t in per_inner:
            per_inner[t] += statistics.median(inner_runs[t])
    results[fmt] = per_tool
    inside[fmt] = per_inner

audio_s = 20.0
print(json.dumps({"reps": reps, "filesPerFormat": len(files["mp3"]), "secondsPerFormat": results,
                  "inProcessSecondsPerFormat": inside}))
ratios = []
for fmt in formats:
    r = results[fmt]
    ratio = r["ffmpeg"] / r["korvalune"]
    ratios.append(ratio)
    line = (f"decode {fmt:4}: korvalune {r['korvalune']:.3f} s, ffmpeg {r['ffmpeg']:.3f} s "
            f"({len(files[fmt])} x {audio_s:.0f} s of audio), ratio ffmpeg/korvalune {ratio:.2f} (target >= 0.9)")
    i = inside[fmt]
    line += (f"; in-process korvalune {i['korvalune']:.3f} s, ffmpeg {i['ffmpeg']:.3f} s, "
             f"ratio {i['ffmpeg'] / i['korvalune']:.2f}")
    if "korvalune-cli" in r:
        line += f"; korvalune-cli decode {r['korvalune-cli']:.3f} s, ratio {r['ffmpeg'] / r['korvalune-cli']:.2f}"
    print(line)
print(f"decode: lowest ratio {min(ratios):.2f}, geometric mean {statistics.geometric_mean(ratios):.2f}")
PY
