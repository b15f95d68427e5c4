#!/usr/bin/env bash
# Makes a folder of short audio files with every encoder on the machine, each
# tagged by its encoder where it can be: lame (CBR, VBR, mono, MPEG-2 and 2.5
# rates), flac (8, 16 and 24 bit, 8 to 192 kHz), oggenc, opusenc, ffmpeg (AAC
# in MP4 and ADTS, ALAC, AC-3, E-AC-3, FLAC and Opus in MP4, WMA), wavpack
# (stereo, four channels, an odd rate, float, lossy, DSD) and mpcenc. Missing
# encoders are skipped with a note. Meant for scripts/corpus-check.sh:
#   scripts/encoder-corpus.sh /tmp/enc && scripts/corpus-check.sh /tmp/enc
# Usage: scripts/encoder-corpus.sh OUTDIR
set -uo pipefail
if [ $# -ne 1 ]; then
  echo "usage: scripts/encoder-corpus.sh OUTDIR" >&2
  exit 2
fi
out="$1"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
made=0
skipped=()

have() { command -v "$1" >/dev/null 2>&1; }
# run NAME COMMAND...: runs an encoder, counts the file or says why not.
run() {
  local name="$1"
  shift
  if "$@" >"$work/log" 2>&1 && [ -s "$out/$name" ]; then
    made=$((made + 1))
  else
    echo "encoder-corpus: $name not made: $(tail -n 1 "$work/log")" >&2
    rm -f "$out/$name"
  fi
}
# wav NAME RATE CHANNELS CODEC SECONDS: a sine test signal.
wav() {
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=$2:duration=$5" \
    -af "aformat=channel_layouts=$([ "$3" = 1 ] && echo mono || ([ "$3" = 2 ] && echo stereo || echo quad))" \
    -ac "$3" -c:a "$4" "$work/$1.wav"
}

if ! have ffmpeg; then
  echo "encoder-corpus: ffmpeg is needed to make the source signals" >&2
  exit 1
fi
wav s44 44100 2 pcm_s16le 3
wav m22 22050 1 pcm_s16le 3
wav m8 8000 1 pcm_s16le 3
wav q44 44100 4 pcm_s16le 2
wav f44 44100 2 pcm_f32le 2
wav s48 48000 2 pcm_s16le 2
tags=(Title "Sine title" Artist "Sine Artist" Album "Sine Album" Year 2021 Track 3 Genre Jazz)

if have lame; then
  lt=(--tt "Sine title" --ta "Sine Artist" --tl "Sine Album" --ty 2021 --tn 3/12 --tg Jazz --add-id3v2)
  run lame-cbr128.mp3 lame --quiet -b 128 "${lt[@]}" "$work/s44.wav" "$out/lame-cbr128.mp3"
  run lame-vbr.mp3 lame --quiet -V 2 "${lt[@]}" "$work/s44.wav" "$out/lame-vbr.mp3"
  run lame-mono22-32k.mp3 lame --quiet -m m -b 32 "${lt[@]}" "$work/m22.wav" "$out/lame-mono22-32k.mp3"
  run lame-mpeg25-8k.mp3 lame --quiet -m m -b 16 "${lt[@]}" "$work/m8.wav" "$out/lame-mpeg25-8k.mp3"
  run lame-notag.mp3 lame --quiet -b 96 "$work/s44.wav" "$out/lame-notag.mp3"
else
  skipped+=(lame)
fi

if have flac; then
  ft=(-T "TITLE=Sine title" -T "ARTIST=Sine Artist" -T "ALBUM=Sine Album" -T "DATE=2021" -T "TRACKNUMBER=3" -T "GENRE=Jazz")
  for rate in 8000 16000 22050 32000 44100 48000 88200 96000 176400 192000; do
    ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=1" -ac 2 -c:a pcm_s16le "$work/r$rate.wav"
    run "flac-16-$rate.flac" flac -s -f "${ft[@]}" -o "$out/flac-16-$rate.flac" "$work/r$rate.wav"
  done
  ffmpeg -v error -y -i "$work/s44.wav" -c:a pcm_u8 "$work/u8.wav"
  ffmpeg -v error -y -i "$work/s44.wav" -c:a pcm_s24le "$work/s24.wav"
  run flac-8.flac flac -s -f "${ft[@]}" -o "$out/flac-8.flac" "$work/u8.wav"
  run flac-24.flac flac -s -f "${ft[@]}" -o "$out/flac-24.flac" "$work/s24.wav"
  run flac-mono.flac flac -s -f "${ft[@]}" -o "$out/flac-mono.flac" "$work/m22.wav"
else
  skipped+=(flac)
fi

if have oggenc; then
  run oggenc.ogg oggenc -Q -t "Sine title" -a "Sine Artist" -l "Sine Album" -d 2021 -N 3 -G Jazz -o "$out/oggenc.ogg" "$work/s44.wav"
  run oggenc-mono.ogg oggenc -Q -t "Sine title" -a "Sine Artist" -o "$out/oggenc-mono.ogg" "$work/m22.wav"
else
  skipped+=(oggenc)
fi

if have opusenc; then
  run opusenc.opus opusenc --quiet --title "Sine title" --artist "Sine Artist" --album "Sine Album" --date 2021 \
    --tracknumber 3 --genre Jazz "$work/s44.wav" "$out/opusenc.opus"
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1.5" -c:a pcm_s16le "$work/o15.wav"
  run opusenc-1500ms.opus opusenc --quiet --title "Short" "$work/o15.wav" "$out/opusenc-1500ms.opus"
else
  skipped+=(opusenc)
fi

mt=()
for ((i = 0; i < ${#tags[@]}; i += 2)); do
  key="$(echo "${tags[i]}" | tr 'A-Z' 'a-z')"
  [ "$key" = year ] && key=date
  mt+=(-metadata "$key=${tags[i + 1]}")
done
run ffmpeg-aac.m4a ffmpeg -v error -y -i "$work/s44.wav" -c:a aac -b:a 96k "${mt[@]}" "$out/ffmpeg-aac.m4a"
run ffmpeg-aac.aac ffmpeg -v error -y -i "$work/s44.wav" -c:a aac -b:a 96k -f adts "$out/ffmpeg-aac.aac"
run ffmpeg-alac.m4a ffmpeg -v error -y -i "$work/s44.wav" -c:a alac "${mt[@]}" "$out/ffmpeg-alac.m4a"
run ffmpeg-ac3.m4a ffmpeg -v error -y -i "$work/s48.wav" -c:a ac3 "${mt[@]}" "$out/ffmpeg-ac3.m4a"
run ffmpeg-eac3.mp4 ffmpeg -v error -y -i "$work/s48.wav" -c:a eac3 "${mt[@]}" "$out/ffmpeg-eac3.mp4"
run ffmpeg-flac.mp4 ffmpeg -v error -y -i "$work/s44.wav" -c:a flac -strict -2 "${mt[@]}" "$out/ffmpeg-flac.mp4"
run ffmpeg-opus.mp4 ffmpeg -v error -y -i "$work/s48.wav" -c:a libopus -strict -2 "${mt[@]}" "$out/ffmpeg-opus.mp4"
run ffmpeg-wmav2.wma ffmpeg -v error -y -i "$work/s44.wav" -c:a wmav2 -b:a 64k "${mt[@]}" -metadata track=6/15 "$out/ffmpeg-wmav2.wma"
run ffmpeg-wmav1.wma ffmpeg -v error -y -i "$work/s44.wav" -c:a wmav1 -b:a 64k "${mt[@]}" "$out/ffmpeg-wmav1.wma"
run ffmpeg-libmp3lame.mp3 ffmpeg -v error -y -i "$work/s44.wav" -c:a libmp3lame -q:a 4 "${mt[@]}" "$out/ffmpeg-libmp3lame.mp3"
run ffmpeg-vorbis.ogg ffmpeg -v error -y -i "$work/s44.wav" -c:a libvorbis "${mt[@]}" "$out/ffmpeg-vorbis.ogg"
run ffmpeg-opus.opus ffmpeg -v error -y -i "$work/s48.wav" -c:a libopus "${mt[@]}" "$out/ffmpeg-opus.opus"
run ffmpeg-flac.flac ffmpeg -v error -y -i "$work/s44.wav" -c:a flac "${mt[@]}" "$out/ffmpeg-flac.flac"

if have wavpack; then
  wt=(-w "Title=Sine title" -w "Artist=Sine Artist" -w "Album=Sine Album" -w "Year=2021" -w "Track=3" -w "Genre=Jazz")
  run wavpack.wv wavpack -q -y "${wt[@]}" "$work/s44.wav" -o "$out/wavpack.wv"
  run wavpack-quad.wv wavpack -q -y "${wt[@]}" "$work/q44.wav" -o "$out/wavpack-quad.wv"
  run wavpack-float.wv wavpack -q -y "${wt[@]}" "$work/f44.wav" -o "$out/wavpack-float.wv"
  run wavpack-lossy.wv wavpack -q -y -b256 "${wt[@]}" "$work/s44.wav" -o "$out/wavpack-lossy.wv"
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=12345:duration=2" -c:a pcm_s16le "$work/odd.wav"
  run wavpack-12345hz.wv wavpack -q -y "${wt[@]}" "$work/odd.wav" -o "$out/wavpack-12345hz.wv"
  # A DSD stream file (DSF) of one second of DSD64 silence, stereo.
  python3 - "$work/dsd.dsf" <<'EOF'
import struct, sys
rate, channels, seconds = 2822400, 2, 1
block = 4096
samples = rate * seconds
blocks = (samples // 8 + block - 1) // block
data = bytes([0x69]) * (block * blocks * channels)
fmt = struct.pack('<4sQIIIIIIQII', b'fmt ', 52, 1, 0, 2, channels, rate, 1, samples, block, 0)
body = fmt + struct.pack('<4sQ', b'data', 12 + len(data)) + data
head = struct.pack('<4sQQQ', b'DSD ', 28, 28 + len(body), 0)
open(sys.argv[1], 'wb').write(head + body)
EOF
  run wavpack-dsd.wv wavpack -q -y "${wt[@]}" "$work/dsd.dsf" -o "$out/wavpack-dsd.wv"
else
  skipped+=(wavpack)
fi

if have mpcenc; then
  run mpcenc.mpc mpcenc --silent --overwrite --title "Sine title" --artist "Sine Artist" --album "Sine Album" \
    --year 2021 --track 3 --genre Jazz "$work/s44.wav" "$out/mpcenc.mpc"
else
  skipped+=(mpcenc)
fi

echo "encoder-corpus: $made files in $out${skipped[*]:+; no ${skipped[*]}}"
