#!/bin/sh
# The critical point of the D-dimensional model, D = 3, 4 or 5: sweeps at several
# lattice sizes around the critical disorder, then rfscale for Rc, 1/nu and theta
# (moment 0 of the spanning avalanches), beta/nu (moment 1) and, from the size
# distributions of one lattice above Rc, tau + sigma beta delta and 1/sigma.
#
#   examples/reproduce.sh D [WORKDIR]          (default WORKDIR: reproduce_D<D>)
#
# D = 3: rfsweep sweeps L = 16 ... 128 over the disorders 2.0 to 2.6 of its table.
# D = 4 and 5: rfsweep's table has no disorders near their critical points (about 4.1
# and 5.96), so rfmean runs at each disorder of the list below instead, in
# WORKDIR/L<size>/R<disorder>; it writes the same spanning moments, and the size
# distributions too.  For every D, rfmean also runs the largest size at a few
# disorders above Rc, in WORKDIR/sizes_L<size>/R<disorder>, for the size fit.
#
# The numbers of runs are chosen so that the whole job takes at most about fifteen
# minutes on two idle cores of a 2020s machine (the README gives the times measured);
# RUNS_PERCENT=50 halves them (a quicker, noisier run), 200 doubles them.
# LARGEST_L=N leaves out the sizes above N (a quick look; with fewer than three sizes
# the spanning fits fail and say so).  A sweep whose files are already there is not
# run again, so an interrupted reproduction resumes, and a second call only fits.
# A fit that fails says so in one line; the others go on, its rows of the table say
# "failed", and the script ends with status 1.
# Programs: $RFSWEEP, $RFMEAN and $RFSCALE if set, else those on PATH, else the
# build tree.
set -eu
me=reproduce.sh
here=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  3|4|5) D=$1 ;;
  *) echo "usage: $me D [WORKDIR]   (D = 3, 4 or 5)" >&2; exit 2 ;;
esac
work=${2:-reproduce_D$D}
percent=${RUNS_PERCENT:-100}
largest=${LARGEST_L:-1000000}

find_program() {   # name, build-tree path
  if command -v "$1" >/dev/null 2>&1; then command -v "$1"
  elif [ -x "$here/$2" ]; then echo "$here/$2"
  else echo "$me: cannot find $1 (set \$$(echo "$1" | tr a-z A-Z) or build it)" >&2; exit 1
  fi
}
rfsweep=${RFSWEEP:-$(find_program rfsweep build/release/bin/rfsweep)}
rfmean=${RFMEAN:-$(find_program rfmean build/release/bin/rfmean)}
rfscale=${RFSCALE:-$(find_program rfscale build/release/bin/rfscale)}

# size:runs per disorder (about equal work for every size but the largest), the
# disorders of the spanning sweep, and the size-distribution runs of the largest size.
case $D in
  3) pairs="16:1000 24:600 32:400 48:200 64:120 96:40 128:16"
     disorders="2.0 to 2.6 (rfsweep's table)"
     sizes_disorders="2.35 2.45 2.6 2.8 3.0"; sizes_runs=40; known_rc=2.16 ;;
  4) pairs="8:3000 12:1500 16:700 24:160 32:40"
     disorders="3.6 3.7 3.8 3.9 3.95 4.0 4.05 4.1 4.15 4.2 4.3 4.4 4.6"
     sizes_disorders="4.35 4.45 4.6 4.8 5.0"; sizes_runs=30; known_rc=4.1 ;;
  5) pairs="6:1500 8:500 10:180 12:70 16:15"
     disorders="5.5 5.7 5.8 5.9 5.95 6.0 6.05 6.1 6.2 6.3 6.45 6.6 6.8"
     sizes_disorders="6.2 6.3 6.45 6.6 6.8"; sizes_runs=20; known_rc=5.96 ;;
esac

scaled_runs() {   # runs per disorder after RUNS_PERCENT, at least 2
  r=$(( $1 * percent / 100 ))
  [ "$r" -ge 2 ] || r=2
  echo "$r"
}

# rfmean at each disorder of a list, seeds 1 + i * runs for the i-th, each in
# DIR/R<disorder>; disorders already averaged there are left alone (their
# Infinite<D>DMoments file, the last that rfmean writes, is there).
mean_runs() {   # dir L runs disorders...
  dir=$1 L=$2 runs=$3; shift 3
  i=0 ran=0
  for R in "$@"; do
    sub=$dir/$(printf 'R%.3f' "$R")
    if ! ls "$sub/data/Infinite${D}DMoments/Average_Infinite${D}DMoments_D${D}_L${L}_"* >/dev/null 2>&1; then
      mkdir -p "$sub"
      (cd "$sub" && "$rfmean" D "$D" L "$L" R "$R" runs "$runs" seed $((1 + i * runs)) >rfmean.log)
      ran=$((ran + 1))
    fi
    i=$((i + 1))
  done
  echo "$ran"
}

mkdir -p "$work"
cd "$work"
start=$(date +%s)
swept=""
for pair in $pairs; do
  L=${pair%%:*}
  [ "$L" -le "$largest" ] || continue
  runs=$(scaled_runs "${pair#*:}")
  dir=$(printf 'L%03d' "$L")
  swept="$swept $dir"
  t0=$(date +%s)
  if [ "$D" = 3 ]; then
    if ls "$dir"/data/Infinite3DMoments/RRange_Infinite3DMoments0_D3_L"$L"_* >/dev/null 2>&1; then
      echo "L = $L: already swept in $work/$dir"
      continue
    fi
    mkdir -p "$dir"
    (cd "$dir" && "$rfsweep" D 3 L "$L" runs "$runs" rMin 2.0 rMax 2.6 >rfsweep.log)
    echo "L = $L: $runs runs at each of 17 disorders in $(( $(date +%s) - t0 )) s"
  else
    ran=$(mean_runs "$dir" "$L" "$runs" $disorders)
    if [ "$ran" = 0 ]; then
      echo "L = $L: already swept in $work/$dir"
    else
      echo "L = $L: $runs runs at each of $ran disorders in $(( $(date +%s) - t0 )) s"
    fi
  fi
done
top=${pair%%:*}
for pair in $pairs; do
  [ "${pair%%:*}" -le "$largest" ] && top=${pair%%:*}
done
sizes_dir=$(printf 'sizes_L%03d' "$top")
sizes_runs=$(scaled_runs "$sizes_runs")
t0=$(date +%s)
ran=$(mean_runs "$sizes_dir" "$top" "$sizes_runs" $sizes_disorders)
if [ "$ran" = 0 ]; then
  echo "size distributions of L = $top: already there in $work/$sizes_dir"
else
  echo "size distributions of L = $top: $sizes_runs runs at each of $ran disorders in $(( $(date +%s) - t0 )) s"
fi
echo "sweeps: $(( $(date +%s) - start )) s"

# The fits.  Each one's output is kept in fit_<name>.txt; a failure is one line.
failed=0
fit() {   # name, rfscale arguments...
  name=$1; shift
  if "$rfscale" "$@" -o . >"fit_$name.txt" 2>"fit_$name.err"; then
    cat "fit_$name.txt"
    return 0
  fi
  echo "$me: the $name fit failed: $(tail -n 1 "fit_$name.err")"
  failed=1
  return 1
}
row() {   # file parameter -> "value error shift", or nothing
  [ -f "$1" ] && awk -v p="$2" '$1 == p && NF >= 3 { print $2, $3, ($4 == "" ? "-" : $4); exit }' "$1"
}
rc=$known_rc nu_inverse=""
: >fit_spanning.txt; : >fit_jump.txt; : >fit_sizes.txt
if fit spanning spanning $swept; then
  rc=$(row fit_spanning.txt Rc | cut -d' ' -f1)
  nu_inverse=$(row fit_spanning.txt 1/nu | cut -d' ' -f1)
fi
echo
fit jump spanning --moment 1 $swept || true
echo
sizes_dirs=""
for R in $sizes_disorders; do
  sizes_dirs="$sizes_dirs $sizes_dir/$(printf 'R%.3f' "$R")"
done
fit sizes sizes --rc "$rc" $sizes_dirs || true
echo

# The table: every quantity with its statistical error and its shift without the
# smallest lattice (spanning) or without the smallest avalanches (sizes).
smallest=$(echo $swept | cut -d' ' -f1 | sed 's/^L0*//')
echo "D = $D: L =$(echo "$swept" | sed 's/ L0*/, /g; s/^,//'); size distributions of L = $top"
printf '%-22s %10s %18s %12s\n' quantity value "statistical error" shift
line() {   # label file parameter [invert]
  values=$(row "$2" "$3" || true)
  if [ -z "$values" ]; then
    printf '%-22s %10s\n' "$1" failed
  elif [ "${4:-}" = invert ]; then
    echo "$values" | awk -v label="$1" '{ v = 1 / $1; e = $2 / ($1 * $1);
      s = ($3 !~ /^[-+][0-9]/) ? $3 : sprintf("%+.4f", 1 / ($1 + $3) - v);
      printf "%-22s %10.4f %18.4f %12s\n", label, v, e, s }'
  else
    echo "$values" | awk -v label="$1" '{ printf "%-22s %10s %18s %12s\n", label, $1, $2, $3 }'
  fi
}
line "Rc" fit_spanning.txt Rc
line "1/nu" fit_spanning.txt 1/nu
line "theta" fit_spanning.txt theta
line "beta/nu" fit_jump.txt beta/nu
line "tau+sigma*beta*delta" fit_sizes.txt "tau+sigma*beta*delta"
line "1/sigma" fit_sizes.txt sigma invert
echo "shift: without L = $smallest (Rc, 1/nu, theta, beta/nu), without the avalanches below S = 100 (sizes)"
echo "total: $(( $(date +%s) - start )) s"
exit $failed
