#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Launch -> first menu frame of the game against a bare SDL+GL window (the
# same size and buffers, cleared once), side by side in one run: the two are
# started in turn, RUNS times each (default 7), and each ends at its first
# buffer swap. The game runs twice per turn: with its transform plans'
# wisdom already in the cache (every start after the first) and with an
# empty cache (the first start, which measures its plans).
#
#   bench/launch/launch_bench.sh [RUNS]
#
# Needs a build with the benchmarks (scripts/test makes build/test; BUILD
# picks another). Uses DISPLAY and the sound server it finds, or starts
# private ones when there are none.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${BUILD:-$root/build/test}"
runs="${1:-7}"
game="$build/app/velmora"
bare="$build/bench/launch/bare_window"
shim="$build/bench/launch/first_frame_exit.so"
for file in "$game" "$bare" "$shim"; do
  [[ -e "$file" ]] || { echo "Missing $file: build first (scripts/test)." >&2; exit 1; }
done
(( runs >= 5 )) || { echo "RUNS must be at least 5." >&2; exit 1; }

source "$root/tests/support/services.sh"
started=()
cleanup() {
  [[ " ${started[*]} " == *" sound "* ]] && stop_sound_server
  [[ " ${started[*]} " == *" display "* ]] && stop_display
  rm -rf "${scratch:-}"
}
trap cleanup EXIT
if [[ -z "${DISPLAY:-}" ]]; then start_display; started+=(display); fi
if ! pactl info >/dev/null 2>&1; then start_sound_server; started+=(sound); fi

scratch=$(mktemp -d)
warm_cache="$scratch/warm"
mkdir -p "$warm_cache"
# One start fills the warm cache.
XDG_CACHE_HOME="$warm_cache" LD_PRELOAD="$shim" "$game" >/dev/null 2>&1 || true
[[ -s "$warm_cache/velmora/fftw-wisdom" ]] || { echo "The game wrote no wisdom file." >&2; exit 1; }

# Seconds from start to end of one run of the command.
seconds() {
  local start end
  start=$(date +%s%N)
  LD_PRELOAD="$shim" "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))" | awk '{ printf "%.4f\n", $1 / 1e6 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

bare_times=() warm_times=() cold_times=() warm_ratios=() cold_ratios=()
for (( i = 0; i < runs; ++i )); do
  b=$(seconds env "$bare")
  w=$(seconds env XDG_CACHE_HOME="$warm_cache" "$game")
  mkdir -p "$scratch/cold$i"
  c=$(seconds env XDG_CACHE_HOME="$scratch/cold$i" "$game")
  bare_times+=("$b") warm_times+=("$w") cold_times+=("$c")
  warm_ratios+=("$(awk -v a="$w" -v b="$b" 'BEGIN { printf "%.3f", a / b }')")
  cold_ratios+=("$(awk -v a="$c" -v b="$b" 'BEGIN { printf "%.3f", a / b }')")
done

report() {
  local name=$1; shift
  printf '%-40s median %s  (min %s, max %s)\n' "$name" \
    "$(printf '%s\n' "$@" | median)" "$(printf '%s\n' "$@" | sort -g | head -n1)" "$(printf '%s\n' "$@" | sort -g | tail -n1)"
}
echo "Launch -> first frame, $runs runs each, seconds:"
report "bare SDL+GL window" "${bare_times[@]}"
report "game, wisdom in the cache" "${warm_times[@]}"
report "game, empty cache (first start)" "${cold_times[@]}"
echo "Ratio game / bare window, per turn:"
report "with wisdom" "${warm_ratios[@]}"
report "empty cache" "${cold_ratios[@]}"
