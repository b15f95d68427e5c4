#!/usr/bin/env bash
# Builds the decoding corpus: two 20-second stereo signals (tones with noise,
# 44.1 and 48 kHz) encoded to each format by its own encoder: mp3 (lame
# -V2), flac, ogg (oggenc -q5), m4a (ffmpeg AAC 192k), wv (wavpack), mpc
# (mpcenc) and plain 16-bit wav.
# Usage: make-corpus.sh OUTDIR
set -euo pipefail
out="${1:?output folder}"
[ -f "$out/done" ] && exit 0
rm -rf "$out"
mkdir -p "$out"
for rate in 44100 48000; do
  w="$out/s$rate.wav"
  ffmpeg -v error -f lavfi \
    -i "aevalsrc=0.25*sin(2*PI*440*t)+0.1*sin(2*PI*(880+200*sin(t))*t)+0.1*(random(0)*2-1)|0.25*sin(2*PI*554*t)+0.1*sin(2*PI*1320*t)+0.1*(random(1)*2-1):s=$rate:d=20" \
    -c:a pcm_s16le -fflags +bitexact -flags:a +bitexact -y "$w"
  lame --quiet -V 2 "$w" "$out/s$rate.mp3"
  flac --silent -f -o "$out/s$rate.flac" "$w"
  oggenc --quiet -q 5 -o "$out/s$rate.ogg" "$w"
  ffmpeg -v error -i "$w" -c:a aac -b:a 192k -y "$out/s$rate.m4a"
  wavpack -q -y "$w" -o "$out/s$rate.wv"
  mpcenc --silent --overwrite "$w" "$out/s$rate.mpc" 2>/dev/null
  cp "$w" "$out/plain$rate.wav"
  rm "$w"
done
touch "$out/done"
