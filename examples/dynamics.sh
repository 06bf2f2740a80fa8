#!/bin/sh
# Avalanche dynamics of the D-dimensional model near its critical disorder: rfdynamics
# at two lattice sizes (durations, sizes, pulse shapes, power spectrum, averaged over
# seeds), then rfscale dynamics on both for 1/sigma nu z (from <S>(T) and from the
# collapse of the pulse shapes), sigma nu z (from <T>(S)), the integrated duration and
# size exponents, their scaling relation and the collapsed shape with its asymmetry,
# of the larger size, with the change from the smaller one in every total error.
#
#   examples/dynamics.sh D [WORKDIR]        (D = 3 or 4; WORKDIR: examples/dynamics/D<D>)
#
# The averages of a finished study are kept in WORKDIR/L<size>/data; a size whose
# files are there is not run again, so an interrupted study resumes and a second call
# only fits.  WORKDIR/table.txt holds the table, WORKDIR/timings.txt the time of every
# rfdynamics call, and the images are written into WORKDIR.  A fit that fails says so
# and the script ends with status 1.  Programs: $RFDYNAMICS and $RFSCALE if set, else those on
# PATH, else the build tree.
set -eu
me=dynamics.sh
here=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  3) D=3; R=2.25; sizes="128 256"; runs=16; window="--tmin 40 --tmax 400" ;;
  4) D=4; R=4.25; sizes="32 48"; runs=16; window="--tmin 20 --tmax 150" ;;
  *) echo "usage: $me D [WORKDIR]   (D = 3 or 4)" >&2; exit 2 ;;
esac
work=${2:-$here/examples/dynamics/D$D}

find_program() {   # name, build-tree path
  if command -v "$1" >/dev/null 2>&1; then command -v "$1"
  elif [ -x "$here/$2" ]; then echo "$here/$2"
  else echo "$me: cannot find $1 (set \$$(echo "$1" | tr a-z A-Z) or build it)" >&2; exit 1
  fi
}
absolute() {   # a program's path that still holds after a cd
  case $1 in
    /*) echo "$1" ;;
    */*) echo "$(pwd)/$1" ;;
    *) command -v "$1" ;;
  esac
}
RFDYNAMICS=$(absolute "${RFDYNAMICS:-$(find_program rfdynamics build/bin/rfdynamics)}")
RFSCALE=$(absolute "${RFSCALE:-$(find_program rfscale plot/rfscale)}")

mkdir -p "$work"
work=$(cd "$work" && pwd)
dirs=
for L in $sizes; do
  dir=$work/L$L
  mkdir -p "$dir"
  if [ ! -s "$dir/data/DurationHisto/Average_DurationHisto_D${D}_L${L}_R${R}0_seed1_seed$runs" ]; then
    start=$(date +%s)
    (cd "$dir" && "$RFDYNAMICS" D "$D" L "$L" R "$R" seed 1 runs "$runs" > rfdynamics.out)
    echo "L=$L $(( $(date +%s) - start )) s" >> "$work/timings.txt"
  fi
  dirs="$dirs L$L/data"
done
cd "$work"
# shellcheck disable=SC2086
if ! "$RFSCALE" dynamics $dirs -o . $window > table.txt; then
  cat table.txt
  echo "$me: the fits failed" >&2
  exit 1
fi
cat table.txt
