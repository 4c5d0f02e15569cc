#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the game costs a player's machine while it runs, as a system monitor
# shows it: the whole process's CPU time (user + system, every thread) over
# SECONDS (default 10), as % of one core, for
#   bare   a bare SDL+GL window that clears and swaps at 100 frames a second
#   menu   the game on its menu, left alone
#   play   the game on the play screen (Play clicked), left alone
# and the ratios menu/bare and play/bare. The three run in turn in each of
# ROUNDS rounds (default 3), on a private Xvfb and a private PulseAudio with
# the test devices, so that a ratio compares runs made under the same load
# from the rest of the machine; the load average is printed beside each.
# With THREADS=1 each game figure is also split by thread (the frame thread
# is the process's first; the others are named by the kernel's comm field).
# SHOTS=DIR keeps a screenshot of each game screen measured.
#
#   bench/cpu/cpu_bench.sh [ROUNDS [SECONDS]]
#
# Needs a build with the benchmarks (scripts/test makes build/test; BUILD
# picks another).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${BUILD:-$root/build/test}"
rounds="${1:-3}"
seconds="${2:-10}"
game="$build/app/velmora"
bare="$build/bench/cpu/bare_loop"
for file in "$game" "$bare"; do
  [[ -x "$file" ]] || { echo "Missing $file: build first (scripts/test)." >&2; exit 1; }
done
(( rounds >= 1 && seconds >= 2 )) || { echo "ROUNDS must be at least 1 and SECONDS at least 2." >&2; exit 1; }
settle="${SETTLE:-3}"  # seconds a screen runs before it is measured
ticks=$(getconf CLK_TCK)

source "$root/tests/support/services.sh"
scratch=$(mktemp -d)
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  stop_sound_server
  stop_display
  rm -rf "$scratch"
}
trap cleanup EXIT
start_display
start_sound_server pulseaudio
[[ -n "${SHOTS:-}" ]] && mkdir -p "$SHOTS"
# The player's folders are the bench's own: no remembered choices, and the
# transform plans' wisdom measured once before the first round.
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

# CPU ticks (user + system) of a process or thread; its comm field may hold
# blanks and parentheses, so the fields are counted after the last ')'.
cpu_ticks() {
  local stat
  stat=$(cat "$1/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) }
  awk '{ print $12 + $13 }' <<<"$stat"
}

# The ticks of each thread of process $1, one "tid ticks comm" per line.
thread_ticks() {
  local task
  for task in /proc/"$1"/task/*; do
    echo "${task##*/} $(cpu_ticks "$task") $(cat "$task/comm" 2>/dev/null)"
  done
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

# measure NAME: % of one core that process $pid used over $seconds; prints
# the figure and, with THREADS=1, keeps each thread's share for the report.
measure() {
  local name=$1 before after start end threads_before
  threads_before=$(thread_ticks "$pid")
  before=$(cpu_ticks /proc/"$pid")
  start=$(date +%s%N)
  sleep "$seconds"
  after=$(cpu_ticks /proc/"$pid")
  end=$(date +%s%N)
  kill -0 "$pid" 2>/dev/null || { echo "The $name process ended while it was measured." >&2; exit 1; }
  local percent
  percent=$(awk -v t=$(( after - before )) -v hz="$ticks" -v ns=$(( end - start )) \
    'BEGIN { printf "%.1f", 100 * t / hz / (ns / 1e9) }')
  if [[ "${THREADS:-0}" == 1 ]]; then
    {
      echo "  $name by thread (% of one core):"
      join <(sort <<<"$threads_before") <(thread_ticks "$pid" | sort) |
        awk -v hz="$ticks" -v s="$seconds" -v main="$pid" '{
          share = 100 * ($4 - $2) / hz / s
          name = ($1 == main) ? "frame (main)" : $3 " " $1
          if (share > 0) printf "    %5.1f  %s\n", share, name
        }' | sort -gr
    } >>"$scratch/threads"
  fi
  echo "$percent"
}

# The game's window, once it is shown: "id x y" on the root window.
game_window() {
  local id i
  for i in $(seq 150); do
    id=$(xdotool search --onlyvisible --name '^Velmora( \(F1: keys\))?$' 2>/dev/null | head -n1) || true
    if [[ -n "$id" ]]; then
      eval "$(xdotool getwindowgeometry --shell "$id")"
      echo "$id $X $Y"
      return
    fi
    sleep 0.1
  done
  echo "The game's window did not show." >&2
  exit 1
}

# Pixels of the Play item's colour, (0.5, 1, 0.5) on black, in its box
# (menu units x -0.7 .. -0.2, y 0.3 .. 0.5) of the window at $1, $2: many on
# the menu, none once the play screen has replaced it.
play_item_pixels() {
  local shot="$scratch/shot.png"
  import -window root "$shot"
  convert "$shot" -crop "200x60+$(( $1 + 120 ))+$(( $2 + 150 ))" +repage txt:- |
    awk -F'[(),]' 'NR > 1 { if ($4 > 200 && $3 > 90 && $3 < 170 && $5 > 90 && $5 < 170) n++ } END { print n + 0 }'
}

shot() { [[ -n "${SHOTS:-}" ]] && import -window root "$SHOTS/$1.png"; return 0; }

# One start fills the cache with the transform plans' wisdom.
"$game" >"$scratch/first.log" 2>&1 &
pid=$!
game_window >/dev/null
sleep 1
kill -KILL "$pid"; wait "$pid" 2>/dev/null || true; pid=""

bare_figures=() menu_figures=() play_figures=() menu_ratios=() play_ratios=()
for (( r = 1; r <= rounds; ++r )); do
  "$bare" >/dev/null 2>&1 &
  pid=$!
  sleep "$settle"
  bare_load=$(load)
  b=$(measure bare)
  kill -KILL "$pid"; wait "$pid" 2>/dev/null || true; pid=""

  "$game" >"$scratch/game.log" 2>&1 &
  pid=$!
  read -r _ wx wy < <(game_window)
  sleep "$settle"
  (( $(play_item_pixels "$wx" "$wy") > 50 )) || { echo "The game does not show its menu with Play." >&2; exit 1; }
  shot "menu-$r"
  menu_load=$(load)
  m=$(measure menu)
  # Play is a button press on its item, as a player clicks it.
  xdotool mousemove "$(( wx + 250 ))" "$(( wy + 180 ))" click 1
  sleep "$settle"
  (( $(play_item_pixels "$wx" "$wy") == 0 )) || { echo "Play did not open the play screen." >&2; exit 1; }
  shot "play-$r"
  play_load=$(load)
  p=$(measure play)
  kill -KILL "$pid"; wait "$pid" 2>/dev/null || true; pid=""

  mr=$(awk -v a="$m" -v b="$b" 'BEGIN { printf "%.2f", a / b }')
  pr=$(awk -v a="$p" -v b="$b" 'BEGIN { printf "%.2f", a / b }')
  bare_figures+=("$b") menu_figures+=("$m") play_figures+=("$p") menu_ratios+=("$mr") play_ratios+=("$pr")
  printf 'round %d: bare %5.1f %% (load %s)  menu %5.1f %% (load %s)  play %5.1f %% (load %s)  menu/bare %s  play/bare %s\n' \
    "$r" "$b" "$bare_load" "$m" "$menu_load" "$p" "$play_load" "$mr" "$pr"
  if [[ -s "$scratch/threads" ]]; then cat "$scratch/threads"; rm "$scratch/threads"; fi
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
report() {
  local name=$1; shift
  printf '%-22s median %6s  (min %s, max %s)\n' "$name" \
    "$(printf '%s\n' "$@" | median)" "$(printf '%s\n' "$@" | sort -g | head -n1)" "$(printf '%s\n' "$@" | sort -g | tail -n1)"
}
echo "Whole process, % of one core over $seconds s, $rounds rounds (load now $(load)):"
report "bare SDL+GL loop" "${bare_figures[@]}"
report "menu" "${menu_figures[@]}"
report "play screen" "${play_figures[@]}"
report "ratio menu/bare" "${menu_ratios[@]}"
report "ratio play/bare" "${play_ratios[@]}"
