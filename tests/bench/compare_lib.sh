# Shared by the compare-* scripts (sourced): they run the same scene on one
# or more tarnix builds and on LÖVE 11.4, alternating the sides within each
# repetition, and print one row per configuration and figure:
#   CONFIG FIGURE TARNIX_1 ... TARNIX_K LOVE RATIO_1 ... RATIO_K
# with the medians of REPS runs and the ratios tarnix / LÖVE (below 1 means
# tarnix is faster). The builds are given as build folders (default: build).
set -eu
export SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null
reps=${REPS:-3}
builds=()
for b in "${@:-build}"; do builds+=("$(realpath "$b")"); done
results=$(mktemp -d)
# tarnix writes tarnix.log into its working directory: each scene runs from a
# scratch copy, made in $game.
game=$(mktemp -d)
trap 'rm -rf "$results" "$game"' EXIT

xrun() { xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$@" 2>/dev/null; }
# field NAME: the last NAME=number in the input.
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.3f", a / b; else print "nan" }'; }
# record CONFIG FIGURE SIDE VALUE; SIDE is a build's number or "love".
file() { echo "$results/${1//\//_}.$2.$3"; }
record() { echo "$4" >>"$(file "$1" "$2" "$3")"; }
median() {
  sort -g "$(file "$1" "$2" "$3")" 2>/dev/null |
    awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : "nan")}'
}
# row CONFIG FIGURE: prints the row of the recorded figures.
row() {
  local love t=() i
  love=$(median "$1" "$2" love)
  for i in "${!builds[@]}"; do t+=("$(median "$1" "$2" "$i")"); done
  printf '%s %s' "$1" "$2"
  printf ' %s' "${t[@]}" "$love"
  for i in "${!t[@]}"; do printf ' %s' "$(ratio "${t[$i]}" "$love")"; done
  echo
}
