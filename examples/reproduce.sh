#!/bin/sh
# The critical point of the D-dimensional model, D = 3, 4 or 5: sweeps at several
# lattice sizes around the critical disorder, then rfscale for Rc, 1/nu and theta
# (moment 0 of the spanning avalanches), beta/nu (moment 1) and, from the size
# distributions of one lattice above Rc, tau + sigma beta delta and 1/sigma.
#
#   examples/reproduce.sh D [WORKDIR]
#
# Two profiles, chosen by PROFILE:
#   quick (the default; WORKDIR defaults to reproduce_D<D>): lattices a pair of cores
#     sweeps in about a quarter of an hour.  D = 3 runs rfsweep over the disorders 2.0
#     to 2.6 of its table; D = 4 and 5, whose critical points (about 4.1 and 5.96) lie
#     between the disorders of that table, run rfmean at each disorder of the list
#     below instead, in WORKDIR/L<size>/R<disorder>.
#   publication (WORKDIR defaults to examples/results/D<D> beside this script, where
#     the averages of a finished run are kept): larger lattices and more runs, every
#     average an rfmean call of its own in WORKDIR/L<size>/R<disorder> (for D = 3 too:
#     the same seeds as rfsweep, 1 + i * runs at the i-th disorder), so that a job
#     resumes at the average it was stopped in.  Only the series the fits read are
#     kept; the time of every average is added to WORKDIR/timings.txt.
# For every D and profile, rfmean also runs the largest size at a few disorders
# above Rc, in WORKDIR/sizes_L<size>/R<disorder>, for the size fit (the publication
# profile also a larger lattice at a few of them, in WORKDIR/check_L<size>/...).
#
# RUNS_PERCENT=50 halves the runs (a quicker, noisier run), 200 doubles them.
# LARGEST_L=N leaves out the sizes above N (a quick look; with fewer than three sizes
# the spanning fits fail and say so).  A sweep whose files are already there is not
# run again, so an interrupted reproduction resumes, and a second call only fits.
# A fit that fails says so in one line; the others go on, its rows of the table say
# "failed", and the script ends with status 1.
#
# Spreading the work: every rfmean uses all the processors this process may use;
# LAUNCHER="mpirun -np 64" starts each one under MPI instead (every rank shares its
# runs).  TASK=k runs only the k-th average of the list and ends (one task of a
# batch job array: examples/reproduce_slurm.sh), TASK=count prints how many there are.
# Programs: $RFSWEEP, $RFMEAN and $RFSCALE if set, else those on PATH, else the
# build tree.
set -eu
me=reproduce.sh
here=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  3|4|5) D=$1 ;;
  *) echo "usage: $me D [WORKDIR]   (D = 3, 4 or 5)" >&2; exit 2 ;;
esac
profile=${PROFILE:-quick}
case $profile in
  quick) work=${2:-reproduce_D$D} ;;
  publication) work=${2:-$here/examples/results/D$D} ;;
  *) echo "$me: PROFILE is quick or publication, not '$profile'" >&2; exit 2 ;;
esac
percent=${RUNS_PERCENT:-100}
largest=${LARGEST_L:-1000000}
task=${TASK:-}
launcher=${LAUNCHER:-}

find_program() {   # name, build-tree path
  if command -v "$1" >/dev/null 2>&1; then command -v "$1"
  elif [ -x "$here/$2" ]; then echo "$here/$2"
  else echo "$me: cannot find $1 (set \$$(echo "$1" | tr a-z A-Z) or build it)" >&2; exit 1
  fi
}
rfsweep=${RFSWEEP:-$(find_program rfsweep build/release/bin/rfsweep)}
rfmean=${RFMEAN:-$(find_program rfmean build/release/bin/rfmean)}
rfscale=${RFSCALE:-$(find_program rfscale build/release/bin/rfscale)}

check="" check_disorders=""
# size:runs per disorder (about equal work for every size but the largest), the
# disorders of the spanning sweep, and the size-distribution runs of the largest size.
case $profile:$D in
  quick:3) pairs="16:1000 24:600 32:400 48:200 64:120 96:40 128:16"
     disorders="2.0 to 2.6 (rfsweep's table)"
     sizes_disorders="2.35 2.45 2.6 2.8 3.0"; sizes_runs=40; known_rc=2.16 ;;
  quick:4) pairs="8:3000 12:1500 16:700 24:160 32:40"
     disorders="3.6 3.7 3.8 3.9 3.95 4.0 4.05 4.1 4.15 4.2 4.3 4.4 4.6"
     sizes_disorders="4.35 4.45 4.6 4.8 5.0"; sizes_runs=30; known_rc=4.1 ;;
  quick:5) pairs="6:1500 8:500 10:180 12:70 16:15"
     disorders="5.5 5.7 5.8 5.9 5.95 6.0 6.05 6.1 6.2 6.3 6.45 6.6 6.8"
     sizes_disorders="6.2 6.3 6.45 6.6 6.8"; sizes_runs=20; known_rc=5.96 ;;
  # The publication profile: the statistical error of every average about as small
  # as the others allow, the largest sizes on the bits engine where the sorted list
  # cannot hold them (3-D L 512, 4-D L 96, 5-D L 32 and 40).
  publication:3) pairs="16:4000 24:2400 32:1600 48:800 64:480 96:200 128:100 192:80 256:48"
     disorders="2.0 2.05 2.08 2.1 2.12 2.14 2.15 2.16 2.17 2.18 2.2 2.22 2.25 2.3 2.35 2.45 2.6"
     sizes_disorders="2.22 2.25 2.28 2.32 2.36 2.4 2.45 2.5 2.6"; sizes_runs=60; known_rc=2.16
     check="512:8"; check_disorders="2.25 2.32 2.4 2.5" ;;
  publication:4) pairs="8:6000 12:3000 16:1400 24:600 32:240 48:160 64:60"
     disorders="3.6 3.7 3.8 3.9 3.95 4.0 4.05 4.1 4.15 4.2 4.3 4.4 4.6"
     sizes_disorders="4.2 4.25 4.3 4.35 4.45 4.6 4.8"; sizes_runs=40; known_rc=4.1
     check="96:6"; check_disorders="4.3 4.45 4.6" ;;
  publication:5) pairs="6:3000 8:1000 10:400 12:200 16:60 20:30 24:40 32:12"
     disorders="5.5 5.7 5.8 5.9 5.95 6.0 6.05 6.1 6.2 6.3 6.45 6.6 6.8"
     sizes_disorders="6.1 6.2 6.3 6.45 6.6 6.8"; sizes_runs=10; known_rc=5.96
     check="40:4"; check_disorders="6.2 6.45 6.8" ;;
esac

scaled_runs() {   # runs per disorder after RUNS_PERCENT, at least 2
  r=$(( $1 * percent / 100 ))
  [ "$r" -ge 2 ] || r=2
  echo "$r"
}

# Every average of the job, one line each: "dir L runs seed R".  rfmean runs at each
# disorder of a list with seeds 1 + i * runs for the i-th, in dir/R<disorder>.
# (The quick profile's three-dimensional sweeps are rfsweep's, below, not in the list.)
averages() {
  if [ "$profile" = publication ] || [ "$D" != 3 ]; then
    for pair in $pairs; do
      L=${pair%%:*}
      [ "$L" -le "$largest" ] || continue
      list_averages "$(printf 'L%03d' "$L")" "$L" "$(scaled_runs "${pair#*:}")" $disorders
    done
  fi
  list_averages "$sizes_dir" "$top" "$(scaled_runs "$sizes_runs")" $sizes_disorders
  if [ -n "$check" ] && [ "${check%%:*}" -le "$largest" ]; then
    list_averages "$(printf 'check_L%03d' "${check%%:*}")" "${check%%:*}" \
      "$(scaled_runs "${check#*:}")" $check_disorders
  fi
}
list_averages() {   # dir L runs disorders...
  dir=$1 L=$2 runs=$3; shift 3
  i=0
  for R in "$@"; do
    echo "$dir $L $runs $((1 + i * runs)) $R"
    i=$((i + 1))
  done
}

# One average, unless it is there already (its Infinite<D>DMoments file, the last
# that rfmean writes, is there); says whether it ran.
run_average() {   # dir L runs seed R
  sub=$1/$(printf 'R%.3f' "$5")
  if ls "$sub/data/Infinite${D}DMoments/Average_Infinite${D}DMoments_D${D}_L$2_"* >/dev/null 2>&1; then
    return 1
  fi
  mkdir -p "$sub"
  t0=$(date +%s)
  if [ -x /usr/bin/time ]; then
    (cd "$sub" && /usr/bin/time -f '%e %U %S' -o time.txt $launcher "$rfmean" D "$D" L "$2" R "$5" runs "$3" \
      seed "$4" >rfmean.log)
  else
    (cd "$sub" && $launcher "$rfmean" D "$D" L "$2" R "$5" runs "$3" seed "$4" >rfmean.log)
    echo "$(( $(date +%s) - t0 )) - -" >"$sub/time.txt"
  fi
  if [ "$profile" = publication ]; then
    # Only what the fits read: the spanning moments, and the size distributions of
    # the size-distribution runs.
    keep="Infinite${D}DMoments"
    case $1 in sizes_*|check_*) keep="$keep FiniteSize" ;; esac
    for series in "$sub"/data/*; do
      case " $keep " in *" ${series##*/} "*) ;; *) rm -rf "$series" ;; esac
    done
    read -r wall user system <"$sub/time.txt"
    echo "$1 L $2 R $5 runs $3 seed $4: wall $wall s, user $user s, system $system s, $(hostname)" >>timings.txt
    rm -f "$sub/time.txt" "$sub/rfmean.log"
  else
    rm -f "$sub/time.txt"
  fi
  return 0
}

sizes_top() {   # the largest size swept
  top=
  for pair in $pairs; do
    [ "${pair%%:*}" -le "$largest" ] && top=${pair%%:*}
  done
  echo "${top:-${pairs%%:*}}"
}
top=$(sizes_top)
sizes_dir=$(printf 'sizes_L%03d' "$top")

mkdir -p "$work"
cd "$work"
case $task in
  '') ;;
  count) averages | wc -l | tr -d ' '; exit 0 ;;
  *[!0-9]*|0) echo "$me: TASK is a number from 1 to $(averages | wc -l | tr -d ' ') or count, not '$task'" >&2
     exit 2 ;;
  *) line=$(averages | sed -n "${task}p")
     [ -n "$line" ] || { echo "$me: TASK $task: there are only $(averages | wc -l | tr -d ' ') averages" >&2; exit 2; }
     # shellcheck disable=SC2086
     if run_average $line; then echo "task $task ($line): done"; else echo "task $task ($line): already there"; fi
     exit 0 ;;
esac

start=$(date +%s)
swept=""
for pair in $pairs; do
  L=${pair%%:*}
  [ "$L" -le "$largest" ] || continue
  runs=$(scaled_runs "${pair#*:}")
  dir=$(printf 'L%03d' "$L")
  swept="$swept $dir"
  t0=$(date +%s)
  if [ "$D" = 3 ] && [ "$profile" = quick ]; then
    if ls "$dir"/data/Infinite3DMoments/RRange_Infinite3DMoments0_D3_L"$L"_* >/dev/null 2>&1; then
      echo "L = $L: already swept in $work/$dir"
      continue
    fi
    mkdir -p "$dir"
    (cd "$dir" && $launcher "$rfsweep" D 3 L "$L" runs "$runs" rMin 2.0 rMax 2.6 >rfsweep.log)
    echo "L = $L: $runs runs at each of 17 disorders in $(( $(date +%s) - t0 )) s"
  else
    ran=0
    for line in $(averages | awk -v d="$dir" '$1 == d { print NR }'); do
      # shellcheck disable=SC2046
      if run_average $(averages | sed -n "${line}p"); then ran=$((ran + 1)); fi
    done
    if [ "$ran" = 0 ]; then
      echo "L = $L: already swept in $work/$dir"
    else
      echo "L = $L: $runs runs at each of $ran disorders in $(( $(date +%s) - t0 )) s"
    fi
  fi
done
extras=$sizes_dir
[ -z "$check" ] || extras="$extras $(printf 'check_L%03d' "${check%%:*}")"
for extra in $extras; do
  t0=$(date +%s)
  ran=0 lines=$(averages | awk -v d="$extra" '$1 == d { print NR }')
  [ -n "$lines" ] || continue
  for line in $lines; do
    # shellcheck disable=SC2046
    if run_average $(averages | sed -n "${line}p"); then ran=$((ran + 1)); fi
  done
  first=$(echo $lines | cut -d' ' -f1)
  size=$(averages | sed -n "${first}p" | cut -d' ' -f2)
  runs=$(averages | sed -n "${first}p" | cut -d' ' -f3)
  what="size distributions of L = $size"
  case $extra in check_*) what="check: $what" ;; esac
  if [ "$ran" = 0 ]; then
    echo "$what: already there in $work/$extra"
  else
    echo "$what: $runs runs at each of $ran disorders in $(( $(date +%s) - t0 )) s"
  fi
done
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
