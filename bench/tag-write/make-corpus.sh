#!/usr/bin/env bash
# Builds the tag-writing corpus: 48 distinct short FLAC and Ogg Vorbis
# encodes (1.5 s of sine or noise, mono and stereo, four rates; flac keeps its
# default 8 KB padding), each with its own TITLE, ARTIST, ALBUM, TRACKNUMBER,
# DATE and GENRE comments, copied to COUNT files of each format in ten folders.
# Usage: make-corpus.sh OUTDIR [COUNT]
set -euo pipefail
out="${1:?output folder}"
count="${2:-1000}"
[ -f "$out/done-$count" ] && exit 0
rm -rf "$out"
mkdir -p "$out/base"
i=0
for rate in 44100 48000 22050 32000; do
  for src in sine noise; do
    for ch in 1 2; do
      for variant in 1 2 3; do
        i=$((i + 1))
        if [ "$src" = sine ]; then
          input="sine=frequency=$((200 + i * 37)):duration=1.5:sample_rate=$rate"
        else
          input="anoisesrc=color=pink:amplitude=0.3:duration=1.5:sample_rate=$rate:seed=$i"
        fi
        ffmpeg -v error -f lavfi -i "$input" -ac $ch -c:a pcm_s16le -fflags +bitexact -flags:a +bitexact -y "$out/base/$i.wav"
        tags=("TITLE=Song number $i" "ARTIST=Artist $((i % 7))" "ALBUM=Old album $i"
              "TRACKNUMBER=$((i % 20 + 1))" "DATE=$((1970 + i))" "GENRE=Test")
        fargs=() oargs=()
        for t in "${tags[@]}"; do fargs+=("--tag=$t"); oargs+=("--comment=$t"); done
        flac --silent -f "${fargs[@]}" -o "$out/base/$i.flac" "$out/base/$i.wav"
        oggenc --quiet -q $((i % 6)) "${oargs[@]}" -o "$out/base/$i.ogg" "$out/base/$i.wav"
        rm "$out/base/$i.wav"
      done
    done
  done
done
bases=$i
for ext in flac ogg; do
  for d in $(seq 0 9); do mkdir -p "$out/$ext/folder$d"; done
  for n in $(seq 0 $((count - 1))); do
    cp "$out/base/$(( n % bases + 1 )).$ext" "$out/$ext/folder$((n % 10))/$(printf 'track%04d' "$n").$ext"
  done
done
touch "$out/done-$count"
