#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (build/fuzz) and runs them, keeping per target
#   tests/fuzz/corpus/<target>/   the corpus, grown and minimised (-merge=1)
#   tests/fuzz/stats/<target>.tsv one line per run: executions of the run and
#                                 in total, corpus files and bytes, findings
# and prints a table of the targets run. Findings (crash, leak, sanitizer
# report, timeout over 10 s, more than 1 GiB) are left in
# build/fuzz/findings/<target>/, the last run's output in build/fuzz/logs/.
#
# Usage: scripts/fuzz.sh [options] [target…]      (default: every target)
#   --seconds S     seconds per target and run (default 60)
#   --until N       run targets again and again, S seconds at a time, until
#                   each has done N executions in total (across runs)
#   --max-time T    with --until: start no new run after T seconds
#   --seeds DIR     more seed files, read only (repeatable): the binary
#                   formats' runs start from them too, but nothing found from
#                   them joins the corpus in the tree
#   --no-encoders   no seed files made with the encoders on this machine
#   --no-build      use the fuzz build as it is
#   --list          print the targets and stop
#
# The fuzzers run under `nice -n 19`, one at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=60
until_execs=0
max_time=0
build=1
encoders=1
list=0
foreign=()
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --until) until_execs=$2; shift 2 ;;
    --max-time) max_time=$2; shift 2 ;;
    --seeds) foreign+=("$(cd "$2" && pwd)"); shift 2 ;;
    --no-encoders) encoders=0; shift ;;
    --no-build) build=0; shift ;;
    --list) list=1; shift ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
all=$(cd tests/fuzz && ls ./*_fuzz.cpp | sed 's|^\./||; s/_fuzz\.cpp$//')
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <<<"$all"
for t in "${targets[@]}"; do
  grep -qx "$t" <<<"$all" || { echo "fuzz.sh: no target $t (tests/fuzz/${t}_fuzz.cpp)" >&2; exit 2; }
done
if [ "$list" = 1 ]; then printf '%s\n' "${targets[@]}"; exit 0; fi

# Text inputs are short; a file format needs its headers and a tag or two.
max_len_of() {
  case "$1" in
    filter|ini|naming|fromname|tagtext|update|m3u|editjournal) echo 4096 ;;
    *) echo 16384 ;;
  esac
}
is_text() { [ "$(max_len_of "$1")" = 4096 ]; }
# Inputs kept in the tree stay small; named seeds (crash-…, hand-made) are
# never removed.
keep_bytes=16384

if [ "$build" = 1 ]; then
  scripts/deps.sh
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DKV_LIBFUZZER=ON -DKV_SANITIZE=ON -DKV_WERROR=OFF -DKV_BUILD_BENCH=OFF >/dev/null
  nice cmake --build build/fuzz --target "${targets[@]/#/fuzz_}"
fi

# Targets that go through files (saves sync them) run much faster on a
# memory file system.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Small files made by the encoders: a third of a second of a tone, mono,
# low rate, with a few tags.
enc="$tmp/encoded"
mkdir -p "$enc"
if [ "$encoders" = 1 ]; then
  (
    cd "$enc"
    have() { command -v "$1" >/dev/null 2>&1; }
    tone() { ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=${3:-0.3}:sample_rate=$2" -ac 1 "$1"; }
    meta=(-metadata title="Fuzz Title" -metadata artist="Fuzz Artist" -metadata album="Fuzz Album" -metadata track=3/9)
    if have ffmpeg; then
      tone tone8k.wav 8000
      tone tone32k.wav 32000 0.2
      tone tone48k.wav 48000 0.2
      ffmpeg -nostdin -v error -i tone8k.wav -c:a aac -b:a 16k "${meta[@]}" aac.m4a || true
      ffmpeg -nostdin -v error -i tone8k.wav -c:a aac -b:a 16k -f adts adts.aac || true
      ffmpeg -nostdin -v error -i tone8k.wav -c:a alac "${meta[@]}" alac.m4a || true
      ffmpeg -nostdin -v error -i tone8k.wav -c:a wmav2 -b:a 32k "${meta[@]}" wma.wma || true
      ffmpeg -nostdin -v error -i tone8k.wav -c:a pcm_u8 "${meta[@]}" u8-info.wav || true
      ffmpeg -nostdin -v error -i tone48k.wav -c:a flac "${meta[@]}" ff.flac || true
      ffmpeg -nostdin -v error -i tone48k.wav -c:a libopus -b:a 8k "${meta[@]}" ff.opus 2>/dev/null || true
    fi
    if have lame && [ -f tone8k.wav ]; then
      lame --silent -b 8 --tt "Fuzz Title" --ta "Fuzz Artist" --tl "Fuzz Album" --tn 3/9 --tg Rock --add-id3v2 tone8k.wav cbr.mp3 || true
      lame --silent -V 9 --id3v1-only --tt "Fuzz Title" tone8k.wav vbr-v1.mp3 || true
      lame --silent -V 9 --id3v2-only --tt "Fuzz Title" --tc "Comment" tone32k.wav vbr-v2.mp3 || true
    fi
    if have flac && [ -f tone8k.wav ]; then
      flac --silent -T TITLE="Fuzz Title" -T ARTIST="Fuzz Artist" -T TRACKNUMBER=3 -o tone.flac tone8k.wav || true
    fi
    if have oggenc && [ -f tone8k.wav ]; then
      oggenc --quiet -q -1 -t "Fuzz Title" -a "Fuzz Artist" -o tone.ogg tone8k.wav || true
    fi
    if have opusenc && [ -f tone48k.wav ]; then
      opusenc --quiet --bitrate 6 --title "Fuzz Title" --artist "Fuzz Artist" tone48k.wav tone.opus || true
    fi
    if have wavpack && [ -f tone8k.wav ]; then
      wavpack -q -w "Title=Fuzz Title" -w "Artist=Fuzz Artist" tone8k.wav -o tone.wv || true
    fi
    if have mpcenc && [ -f tone32k.wav ]; then
      mpcenc --silent --quality 1 --tag Title="Fuzz Title" tone32k.wav tone.mpc 2>/dev/null || true
    fi
    rm -f tone32k.wav tone48k.wav
  ) 2>/dev/null
fi

stats_line() { # target → "total_execs total_findings"
  local f="tests/fuzz/stats/$1.tsv"
  if [ -f "$f" ]; then
    awk -F'\t' 'NR > 1 { e = $4; n += $7 } END { printf "%d %d\n", e, n }' "$f"
  else
    echo "0 0"
  fi
}

# The executions a libFuzzer run reports (also when it stopped on a finding).
execs_of() {
  local n
  n=$(grep -ao 'stat::number_of_executed_units: [0-9]*' "$1" | tail -1 | awk '{print $2}')
  [ -n "$n" ] || n=$(grep -aoE '^#[0-9]+' "$1" | tail -1 | tr -d '#')
  echo "${n:-0}"
}

declare -A run_execs run_findings
started=$(date +%s)

run_target() {
  local t=$1 secs=$2
  local bin="build/fuzz/bin/fuzz_$t"
  local corpus="$root/tests/fuzz/corpus/$t"
  local len
  len=$(max_len_of "$t")
  mkdir -p "$corpus" tests/fuzz/stats "build/fuzz/findings/$t"
  local work="$tmp/work-$t" other="$tmp/other-$t" art="$tmp/art-$t"
  rm -rf "$work" "$other" "$art"
  mkdir -p "$work" "$other" "$art"
  local opts=(-max_len="$len" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1
              -artifact_prefix="$art/" -close_fd_mask=1)
  local seeds=()
  is_text "$t" || seeds=("$enc")
  # A quarter of the time goes to the read-only seed folders.
  local own=$secs other_secs=0
  if [ ${#foreign[@]} -gt 0 ] && ! is_text "$t"; then
    other_secs=$((secs / 4))
    own=$((secs - other_secs))
  fi
  local execs=0
  QT_QPA_PLATFORM=offscreen nice -n 19 "$bin" "${opts[@]}" -max_total_time="$own" \
    "$work" "$corpus" "${seeds[@]}" >"$tmp/log-$t" 2>&1 || true
  execs=$(( execs + $(execs_of "$tmp/log-$t") ))
  if [ "$other_secs" -gt 0 ]; then
    QT_QPA_PLATFORM=offscreen nice -n 19 "$bin" "${opts[@]}" -max_total_time="$other_secs" \
      "$other" "$corpus" "${foreign[@]}" >"$tmp/log2-$t" 2>&1 || true
    execs=$(( execs + $(execs_of "$tmp/log2-$t") ))
    cat "$tmp/log2-$t" >>"$tmp/log-$t"
  fi
  # What our own seeds' run found joins the tree corpus, minimised; inputs
  # found from the read-only folders are dropped.
  QT_QPA_PLATFORM=offscreen nice -n 19 "$bin" -merge=1 -max_len="$len" -timeout=10 -rss_limit_mb=1024 \
    -artifact_prefix="$art/merge-" "$corpus" "$work" "${seeds[@]}" >"$tmp/merge-$t" 2>&1 || true
  find "$corpus" -type f -size +"$keep_bytes"c -regextype posix-extended \
    -regex '.*/[0-9a-f]{40}' -delete
  mkdir -p build/fuzz/logs
  cat "$tmp/log-$t" "$tmp/merge-$t" >"build/fuzz/logs/$t.log"
  local findings=0 a
  for a in "$art"/*; do
    [ -e "$a" ] || continue
    case "$(basename "$a")" in
      crash-*|leak-*|timeout-*|oom-*|merge-crash-*|merge-leak-*|merge-timeout-*|merge-oom-*)
        findings=$((findings + 1))
        cp "$a" "build/fuzz/findings/$t/"
        cp "$tmp/log-$t" "build/fuzz/findings/$t/$(basename "$a").log" ;;
    esac
  done
  local files bytes prev
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  prev=$(stats_line "$t" | awk '{print $1}')
  [ -f "tests/fuzz/stats/$t.tsv" ] ||
    printf 'date\tseconds\texecs\ttotal_execs\tcorpus_files\tcorpus_bytes\tfindings\n' >"tests/fuzz/stats/$t.tsv"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$secs" "$execs" $((prev + execs)) \
    "$files" "$bytes" "$findings" >>"tests/fuzz/stats/$t.tsv"
  run_execs[$t]=$(( ${run_execs[$t]:-0} + execs ))
  run_findings[$t]=$(( ${run_findings[$t]:-0} + findings ))
  printf '%-12s %10s executions, %5s files, %s finding(s)\n' "$t" "$execs" "$files" "$findings"
  if [ "$findings" -gt 0 ]; then
    grep -aE 'ERROR: |runtime error|SUMMARY' "$tmp/log-$t" | head -5 | sed 's/^/    /'
  fi
}

if [ "$until_execs" -gt 0 ]; then
  while :; do
    pending=()
    for t in "${targets[@]}"; do
      [ "$(stats_line "$t" | awk '{print $1}')" -ge "$until_execs" ] || pending+=("$t")
    done
    [ ${#pending[@]} -gt 0 ] || break
    for t in "${pending[@]}"; do
      if [ "$max_time" -gt 0 ] && [ $(( $(date +%s) - started )) -ge "$max_time" ]; then
        pending=()
        break
      fi
      run_target "$t" "$seconds"
    done
    [ ${#pending[@]} -gt 0 ] || break
  done
else
  for t in "${targets[@]}"; do
    run_target "$t" "$seconds"
  done
fi

echo
printf '%-12s %14s %14s %8s %10s %9s\n' target "execs (run)" "execs (total)" files bytes findings
for t in "${targets[@]}"; do
  read -r total found < <(stats_line "$t")
  files=$(find "tests/fuzz/corpus/$t" -type f 2>/dev/null | wc -l)
  bytes=$(find "tests/fuzz/corpus/$t" -type f -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
  printf '%-12s %14s %14s %8s %10s %9s\n' "$t" "${run_execs[$t]:-0}" "$total" "$files" "$bytes" "$found"
done
