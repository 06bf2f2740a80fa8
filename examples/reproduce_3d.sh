#!/bin/sh
# The critical disorder and the correlation-length exponent of the three-dimensional
# model from the spanning avalanches: rfsweep at seven lattice sizes, then rfscale.
#
#   examples/reproduce_3d.sh [WORKDIR]          (default: reproduce_3d)
#
# Each size is swept in WORKDIR/L<size> over the disorders 2.0 to 2.6 of rfsweep's
# table; rfsweep spreads its runs over every processor it may use (OMP_NUM_THREADS
# limits them). A size whose files are already there is not swept again, so an
# interrupted reproduction resumes. The numbers of runs are chosen so that the
# sweeps take about seven and a half minutes on two idle cores of a 2020s machine;
# RUNS_PERCENT=50 halves them (a quicker, noisier run), 200 doubles them.
# Programs: $RFSWEEP and $RFSCALE if set, else those on PATH, else the build tree.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-reproduce_3d}
percent=${RUNS_PERCENT:-100}

find_program() {   # name, build-tree path
  if command -v "$1" >/dev/null 2>&1; then command -v "$1"
  elif [ -x "$here/$2" ]; then echo "$here/$2"
  else echo "reproduce_3d: cannot find $1 (set \$$(echo "$1" | tr a-z A-Z) or build it)" >&2; exit 1
  fi
}
rfsweep=${RFSWEEP:-$(find_program rfsweep build/release/bin/rfsweep)}
rfscale=${RFSCALE:-$(find_program rfscale build/release/bin/rfscale)}

mkdir -p "$work"
cd "$work"
start=$(date +%s)
# size and runs per disorder: about equal work for every size but the largest
for pair in 16:1000 24:600 32:400 48:200 64:120 96:40 128:16; do
  L=${pair%%:*}
  runs=$(( ${pair#*:} * percent / 100 ))
  [ "$runs" -ge 2 ] || runs=2
  dir=$(printf 'L%03d' "$L")
  if ls "$dir"/data/Infinite3DMoments/RRange_Infinite3DMoments0_D3_L"$L"_* >/dev/null 2>&1; then
    echo "L = $L: already swept in $work/$dir"
    continue
  fi
  mkdir -p "$dir"
  t0=$(date +%s)
  (cd "$dir" && "$rfsweep" D 3 L "$L" runs "$runs" rMin 2.0 rMax 2.6 >rfsweep.log)
  echo "L = $L: $runs runs at each of 17 disorders in $(( $(date +%s) - t0 )) s"
done
echo "sweeps: $(( $(date +%s) - start )) s"
"$rfscale" spanning L016 L024 L032 L048 L064 L096 L128 -o .
echo "total: $(( $(date +%s) - start )) s"
