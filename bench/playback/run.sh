#!/usr/bin/env bash
# Playback benchmark: CPU seconds per second of audio while playing through
# the mixer channel (refill thread at the default interval, equaliser on,
# spectrum drawn every turn) on SDL's disk driver, beside plain decoding of
# the same file. Target: below 2 % of one core per second of audio.
# Usage: bench/playback/run.sh [SECONDS] [BUILD FOLDER]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-20}"
build="${2:-build/release}"
[ -f "$build/build.ninja" ] || cmake --preset release >/dev/null
cmake --build "$build" --target kv_bench_playback -j2 >/dev/null
corpus="$build/bench-corpus/playback"
mkdir -p "$corpus"
# A minute of music-like material: a chord with noise, as MP3, Ogg and FLAC.
src="$corpus/src.wav"
if [ ! -f "$src" ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=220:duration=60" \
    -f lavfi -i "sine=frequency=277:duration=60" -f lavfi -i "sine=frequency=330:duration=60" \
    -f lavfi -i "anoisesrc=color=pink:amplitude=0.2:duration=60" \
    -filter_complex "[0][1][2][3]amix=inputs=4,aformat=sample_fmts=s16:channel_layouts=stereo:sample_rates=44100" "$src"
fi
[ -f "$corpus/music.mp3" ] || lame --quiet -b 192 "$src" "$corpus/music.mp3"
[ -f "$corpus/music.ogg" ] || oggenc -Q -q 5 -o "$corpus/music.ogg" "$src"
[ -f "$corpus/music.flac" ] || ffmpeg -nostdin -loglevel error -y -i "$src" "$corpus/music.flac"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
python3 - "$build/bin/kv_bench_playback" "$seconds" "$corpus" <<'PY'
import json, subprocess, sys
prog, seconds, corpus = sys.argv[1], sys.argv[2], sys.argv[3]
print(f"playback: {seconds} s of each file on SDL's disk driver, equaliser and spectrum on, interval 100")
print(f"{'file':<12}{'play cpu/s':>12}{'% of core':>11}{'decode cpu/s':>14}{'ratio':>8}{'turns':>8}{'frames':>8}")
for name in ["music.mp3", "music.ogg", "music.flac"]:
    r = json.loads(subprocess.run([prog, f"{corpus}/{name}", seconds], check=True, capture_output=True).stdout)
    play, dec = r["playCpuPerAudioSecond"], r["decodeCpuPerAudioSecond"]
    ratio = play / dec if dec > 0 else float("nan")
    verdict = "ok" if play < 0.02 else "ABOVE TARGET"
    print(f"{name:<12}{play:>12.5f}{play*100:>10.2f}%{dec:>14.5f}{ratio:>8.2f}{int(r['refillTurns']):>8}{int(r['spectrumFrames']):>8}  {verdict}")
PY
