#!/usr/bin/env bash
# Builds the tag-reading corpus: about 100 distinct small MP3 encodes (CBR,
# VBR, mono, MPEG-2 rates), copied to COUNT files, each given its own ID3v2
# (2.3 or 2.4), ID3v1 and APE tags by the corpus tool.
# Usage: make-corpus.sh OUTDIR [COUNT] [TOOL]
set -euo pipefail
out="${1:?output folder}"
count="${2:-10000}"
tool="${3:?path of kv_bench_tagcorpus}"
mkdir -p "$out/base"
i=0
for rate in 44100 48000 32000 22050 24000 16000; do
  for mode in cbr128 cbr192 cbr64 vbr2 vbr5 abr96 cbr320 vbr0 mono96 cbr32 cbr160 vbr7 abr160 cbr256 vbr4 cbr112 cbr80; do
    f="$out/base/$(printf %03d $i).mp3"
    i=$((i + 1))
    [ -s "$f" ] && continue
    freq=$((220 + i * 7))
    ch=2
    case "$mode" in
      cbr*) opts="-b ${mode#cbr}" ;;
      vbr*) opts="-V ${mode#vbr}" ;;
      abr*) opts="--abr ${mode#abr}" ;;
      mono*) opts="-b ${mode#mono} -m m"; ch=1 ;;
    esac
    ffmpeg -v error -f lavfi -i "sine=frequency=$freq:duration=2:sample_rate=$rate" -ac $ch -f wav - |
      lame --quiet $opts --resample $((rate / 1000)) - "$f" 2>/dev/null ||
      ffmpeg -v error -f lavfi -i "sine=frequency=$freq:duration=2:sample_rate=$rate" -ac $ch -b:a 64k -y "$f"
  done
done
"$tool" "$out/base" "$out/files" "$count"
