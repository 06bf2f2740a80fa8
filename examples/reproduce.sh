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
# FIT_ONLY=1 runs nothing and fits the averages that are there; it is the default of
# the publication profile in its own folder (no WORKDIR given), so that a fresh clone
# fits the committed averages in seconds (FIT_ONLY=0 runs what is missing there).
# A fit that fails says so in one line; the others go on, its rows of the table say
# "failed", and the script ends with status 1.
#
# The fits: the spanning avalanches of every size, moment 0 and moment 1, at the
# disorders within 8 % of the known Rc (farther below it every run has one spanning
# avalanche whatever L, a plateau no power of L describes; within 6 % or 4 % when no
# size collapses within 8 %), from the smallest size on
# whose collapse works (rfscale --lmin auto), with a correction to scaling for its
# part of the error (rfscale --omega 1); the size distributions at the Rc of the
# spanning fit of the smaller total error, with that error carried (refits at Rc minus
# and plus it, the error at least the distance between the two moments' Rc).
#
# Spreading the work: every rfmean uses all the processors this process may use;
# LAUNCHER="mpirun -np 64" starts each one under MPI instead (every rank shares its
# runs).  TASK=k runs only the k-th average of the list and ends (one task of a
# batch job array: examples/slurm/reproduce_array.sbatch), TASK=count prints how many there are.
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
fit_only=${FIT_ONLY:-}
if [ -z "$fit_only" ]; then
  fit_only=0
  [ "$profile" != publication ] || [ -n "${2:-}" ] || fit_only=1
fi
case $fit_only in
  0|1) ;;
  *) echo "$me: FIT_ONLY is 0 or 1, not '$fit_only'" >&2; exit 2 ;;
esac
launcher=${LAUNCHER:-}

find_program() {   # name, build-tree path
  if command -v "$1" >/dev/null 2>&1; then command -v "$1"
  elif [ -x "$here/$2" ]; then echo "$here/$2"
  else echo "$me: cannot find $1 (set \$$(echo "$1" | tr a-z A-Z) or build it)" >&2; exit 1
  fi
}
# The simulation programs are looked for only when an average has to be run: a
# reproduction whose averages are all there (the committed ones) needs only rfscale,
# which runs from the source tree too.
rfsweep=${RFSWEEP:-} rfmean=${RFMEAN:-}
need_programs() {
  [ -n "$rfsweep" ] || rfsweep=$(find_program rfsweep build/release/bin/rfsweep)
  [ -n "$rfmean" ] || rfmean=$(find_program rfmean build/release/bin/rfmean)
}
if [ -n "${RFSCALE:-}" ]; then rfscale=$RFSCALE
elif command -v rfscale >/dev/null 2>&1; then rfscale=$(command -v rfscale)
elif [ -x "$here/build/release/bin/rfscale" ]; then rfscale=$here/build/release/bin/rfscale
else rfscale=$here/plot/rfscale
fi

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
     check="512:8"; check_disorders="2.25 2.32 2.4 2.5 2.6 2.45" ;;
  publication:4) pairs="8:6000 12:3000 16:1400 24:600 32:240 48:160 64:60"
     disorders="3.6 3.7 3.8 3.9 3.95 4.0 4.05 4.1 4.15 4.2 4.3 4.4 4.6"
     sizes_disorders="4.2 4.25 4.3 4.35 4.45 4.6 4.8 4.9 5.0"; sizes_runs=40; known_rc=4.1
     check="96:6"; check_disorders="4.3 4.45 4.6 4.8 5.0" ;;
  publication:5) pairs="6:3000 8:1000 10:400 12:200 16:60 20:30 24:40 32:12"
     disorders="5.5 5.7 5.8 5.9 5.95 6.0 6.05 6.1 6.2 6.3 6.45 6.6 6.8"
     sizes_disorders="6.1 6.2 6.3 6.45 6.6 6.8 7.0 7.2"; sizes_runs=10; known_rc=5.96
     check="40:4"; check_disorders="6.2 6.45 6.8 6.6 7.0" ;;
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
# that rfmean writes, is there); says whether it ran (0), was there (1) or is missing
# and not run (2, FIT_ONLY=1).  It runs in dir/R<disorder>.part,
# renamed to dir/R<disorder> once its files are complete, so that an average stopped
# half-way is never taken for a finished one: a resumed job runs it again from the
# start, and every finished average stays as it is.
run_average() {   # dir L runs seed R
  sub=$1/$(printf 'R%.3f' "$5")
  if ls "$sub/data/Infinite${D}DMoments/Average_Infinite${D}DMoments_D${D}_L$2_"* >/dev/null 2>&1; then
    return 1
  fi
  [ "$fit_only" = 0 ] || return 2
  need_programs
  part=$sub.part
  rm -rf "$part"
  mkdir -p "$part"
  t0=$(date +%s)
  if [ -x /usr/bin/time ]; then
    (cd "$part" && /usr/bin/time -f '%e %U %S' -o time.txt $launcher "$rfmean" D "$D" L "$2" R "$5" runs "$3" \
      seed "$4" >rfmean.log)
  else
    (cd "$part" && $launcher "$rfmean" D "$D" L "$2" R "$5" runs "$3" seed "$4" >rfmean.log)
    echo "$(( $(date +%s) - t0 )) - -" >"$part/time.txt"
  fi
  read -r wall user system <"$part/time.txt"
  rm -f "$part/time.txt"
  if [ "$profile" = publication ]; then
    # Only what the fits read: the spanning moments, and for the size-distribution
    # runs the size distributions and the spanning avalanches of every direction
    # (the size fit leaves out a disorder at which any avalanche spanned the lattice).
    keep="Infinite${D}DMoments"
    case $1 in sizes_*|check_*) keep="$keep FiniteSize AllSpanningMoments" ;; esac
    for series in "$part"/data/*; do
      case " $keep " in *" ${series##*/} "*) ;; *) rm -rf "$series" ;; esac
    done
    rm -f "$part/rfmean.log"
  fi
  rm -rf "$sub"
  mv "$part" "$sub"
  if [ "$profile" = publication ]; then
    echo "$1 L $2 R $5 runs $3 seed $4: wall $wall s, user $user s, system $system s, $(hostname)" >>timings.txt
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
     status=0
     run_average $line || status=$?
     case $status in
       0) echo "task $task ($line): done" ;;
       1) echo "task $task ($line): already there" ;;
       *) echo "task $task ($line): not run (FIT_ONLY=1)" ;;
     esac
     exit 0 ;;
esac

start=$(date +%s)
listed=$(averages)   # the list once: it is read for every average below
swept=""
for pair in $pairs; do
  L=${pair%%:*}
  [ "$L" -le "$largest" ] || continue
  runs=$(scaled_runs "${pair#*:}")
  dir=$(printf 'L%03d' "$L")
  t0=$(date +%s)
  if [ "$D" = 3 ] && [ "$profile" = quick ]; then
    if ls "$dir"/data/Infinite3DMoments/RRange_Infinite3DMoments0_D3_L"$L"_* >/dev/null 2>&1; then
      echo "L = $L: already swept in $work/$dir"
      swept="$swept $dir"
      continue
    fi
    if [ "$fit_only" = 1 ]; then
      echo "L = $L: not swept (FIT_ONLY=1)"
      continue
    fi
    swept="$swept $dir"
    need_programs
    mkdir -p "$dir"
    (cd "$dir" && $launcher "$rfsweep" D 3 L "$L" runs "$runs" rMin 2.0 rMax 2.6 >rfsweep.log)
    echo "L = $L: $runs runs at each of 17 disorders in $(( $(date +%s) - t0 )) s"
  else
    ran=0 missing=0 all=0
    for line in $(echo "$listed" | awk -v d="$dir" '$1 == d { print NR }'); do
      status=0
      # shellcheck disable=SC2046
      run_average $(echo "$listed" | sed -n "${line}p") || status=$?
      all=$((all + 1))
      case $status in 0) ran=$((ran + 1)) ;; 2) missing=$((missing + 1)) ;; esac
    done
    if [ "$missing" = "$all" ]; then
      echo "L = $L: not swept (FIT_ONLY=1)"
      continue
    elif [ "$missing" != 0 ]; then
      echo "L = $L: $((all - missing)) of $all disorders there, the others not run (FIT_ONLY=1)"
    elif [ "$ran" = 0 ]; then
      echo "L = $L: already swept in $work/$dir"
    else
      echo "L = $L: $runs runs at each of $ran disorders in $(( $(date +%s) - t0 )) s"
    fi
    swept="$swept $dir"
  fi
done
extras=$sizes_dir
[ -z "$check" ] || extras="$extras $(printf 'check_L%03d' "${check%%:*}")"
for extra in $extras; do
  t0=$(date +%s)
  ran=0 missing=0 all=0 lines=$(echo "$listed" | awk -v d="$extra" '$1 == d { print NR }')
  [ -n "$lines" ] || continue
  for line in $lines; do
    status=0
    # shellcheck disable=SC2046
    run_average $(echo "$listed" | sed -n "${line}p") || status=$?
    all=$((all + 1))
    case $status in 0) ran=$((ran + 1)) ;; 2) missing=$((missing + 1)) ;; esac
  done
  first=$(echo $lines | cut -d' ' -f1)
  size=$(echo "$listed" | sed -n "${first}p" | cut -d' ' -f2)
  runs=$(echo "$listed" | sed -n "${first}p" | cut -d' ' -f3)
  what="size distributions of L = $size"
  case $extra in check_*) what="check: $what" ;; esac
  if [ "$missing" != 0 ]; then
    echo "$what: $((all - missing)) of $all disorders there, the others not run (FIT_ONLY=1)"
  elif [ "$ran" = 0 ]; then
    echo "$what: already there in $work/$extra"
  else
    echo "$what: $runs runs at each of $ran disorders in $(( $(date +%s) - t0 )) s"
  fi
done
echo "sweeps: $(( $(date +%s) - start )) s"

# The fits.  Each one's output is kept in fit_<name>.txt; a failure is one line.
failed=0
try_fit() {   # name, rfscale arguments...: its output and errors into fit_<name>.*
  fit_name=$1; shift
  "$rfscale" "$@" -o . >"fit_$fit_name.txt" 2>"fit_$fit_name.err"
}
fit_failed() {   # name, message
  echo "$me: the $1 fit failed$2"
  : >"fit_$1.txt"
  failed=1
  return 1
}
fit() {   # name, rfscale arguments...
  if try_fit "$@"; then
    cat "fit_$1.txt"
    return 0
  fi
  fit_failed "$1" ": $(tail -n 1 "fit_$1.err")"
}
# A parameter's row of an rfscale table as "value statistical smallest window variable
# Rc-error lattice total" ("-" for a part that fit has not), or nothing.
row() {   # file parameter
  [ -f "$1" ] && awk -F '  +' -v p="$2" '
    $1 == "parameter" { for (i = 1; i <= NF; i++) column[$i] = i; next }
    $1 == p && NF >= 3 && $3 != "fixed" {
      n = split("statistical|smallest|window|variable|corrections|Rc error|lattice|total", names, "|")
      line = $2
      for (k = 1; k <= n; k++) {
        c = column[names[k]]
        if (names[k] == "smallest") c = column["smallest L"] ? column["smallest L"] : column["smallest S"]
        line = line " " (c ? $c : "-")
      }
      print line; exit }' "$1"
}
field() { echo "$1" | cut -d' ' -f"$2"; }   # row, field number (1 value, 9 total)
# The spanning fits' disorders: within 8 % of the known Rc; their corrections part
# with the scaled variable shifted by a L^-omega.
omega=1
# When no size collapses over that window, the widest of 6 % and 4 % that does
# (the precision of larger lattices shows corrections a wide window cannot hold);
# the window each fit took is printed, and the failures of the wider ones.
window_of() {   # per cent
  awk -v r="$known_rc" -v w="$1" 'BEGIN { printf "--rmin %.4f --rmax %.4f", (1 - w / 100) * r, (1 + w / 100) * r }'
}
window=$(window_of 8)
window_spanning=$window window_jump=$window
fit_window() {   # name, rfscale arguments before the window...
  name=$1; shift
  tried="" first="" same=""
  for w in 8 6 4; do
    # shellcheck disable=SC2046
    if try_fit "$name" "$@" $(window_of $w) --omega $omega $swept; then
      [ -z "$tried" ] || echo "$me: the $name fit took the disorders within $w % of $known_rc:$tried"
      cat "fit_$name.txt"
      eval "window_$name=\$(window_of $w)"
      return 0
    fi
    reason=$(tail -n 1 "fit_$name.err")
    [ -n "$tried" ] || first=$reason
    [ "$reason" = "$first" ] || same=no
    tried="$tried within $w %: $reason;"
  done
  # One reason when every window gave it, else each window's.
  if [ "${same:-}" = no ]; then fit_failed "$name" ":$tried"
  else fit_failed "$name" ": $first (within 8, 6 and 4 %)"; fi
}
: >fit_spanning.txt; : >fit_jump.txt; : >fit_sizes.txt
if [ -z "$swept" ]; then
  echo "$me: the spanning fits failed: no size has averages here"
  failed=1
else
  fit_window spanning spanning --lmin auto || true
  echo
  fit_window jump spanning --moment 1 --lmin auto || true
  echo
fi

# The size fit fixes Rc: at the Rc of the spanning fit (moment 0 or 1) with the
# smaller total error, the more precise of two measurements of one number, and with
# the error carried into the fit (refits at Rc - error and Rc + error) the larger of
# that total error and the distance between the two moments' Rc, so that the error
# covers their disagreement too.
rc0=$(row fit_spanning.txt Rc || true) rc1=$(row fit_jump.txt Rc || true)
rc="" rc_error="" rc_from=""
if [ -n "$rc0" ] && [ -n "$rc1" ]; then
  chosen=$(awk -v a="$rc0" -v b="$rc1" 'BEGIN { split(a, x, " "); split(b, y, " ");
    d = x[1] - y[1]; if (d < 0) d = -d
    if (x[9] <= y[9]) { m = 0; v = x[1]; e = x[9] } else { m = 1; v = y[1]; e = y[9] }
    if (d > e) e = d
    printf "%s %.4f %d\n", v, e, m }')
  rc=$(field "$chosen" 1) rc_error=$(field "$chosen" 2) moment=$(field "$chosen" 3)
  rc_from="moment $moment (the smaller total error), error the larger of its total error and the distance to moment $((1 - moment))'s"
elif [ -n "$rc0" ]; then
  rc=$(field "$rc0" 1) rc_error=$(field "$rc0" 9) rc_from="moment 0 (the fit of moment 1 failed)"
elif [ -n "$rc1" ]; then
  rc=$(field "$rc1" 1) rc_error=$(field "$rc1" 9) rc_from="moment 1 (the fit of moment 0 failed)"
fi
sizes_dirs=""
for R in $sizes_disorders; do
  sub=$sizes_dir/$(printf 'R%.3f' "$R")
  [ ! -d "$sub" ] || sizes_dirs="$sizes_dirs $sub"
done
check_option=""
if [ -n "$check" ]; then
  for R in $check_disorders; do
    sub=$(printf 'check_L%03d/R%.3f' "${check%%:*}" "$R")
    [ ! -d "$sub" ] || check_option="$check_option --check $sub"
  done
fi
if [ -z "$sizes_dirs" ]; then
  echo "$me: the sizes fit failed: no size distributions of L = $top here"
  failed=1
elif [ -n "$rc" ]; then
  # shellcheck disable=SC2086
  fit sizes sizes --rc "$rc" --rc-error "$rc_error" $check_option $sizes_dirs || true
else
  echo "$me: the sizes fit failed: it needs Rc, and both spanning fits failed"
  failed=1
fi
echo

# The table: every quantity with its statistical error, each systematic part (the
# largest change over the refits of that part) and the total error.
kept() {   # fit file -> the sizes it kept, or "failed"
  sizes=$(sed -n '1s/^.*: L = \([0-9, ]*\);.*$/\1/p' "$1")
  echo "${sizes:-failed}"
}
echo "D = $D: L =$(echo "$swept" | sed 's/ L0*/, /g; s/^,//'); size distributions of L = $top$(
  [ -z "$check_option" ] || echo " (check: L = ${check%%:*})")"
echo "fitted: moment 0 L = $(kept fit_spanning.txt), moment 1 L = $(kept fit_jump.txt) (from the smallest size whose collapse works), R = $(echo "$window_spanning" | awk '{ print $2 " to " $4 }') (moment 0), $(echo "$window_jump" | awk '{ print $2 " to " $4 }') (moment 1)"
format='%-22s %9s %11s %9s %9s %9s %11s %9s %9s %9s\n'
# shellcheck disable=SC2059
printf "$format" quantity value statistical smallest window variable corrections "Rc error" lattice total
line() {   # label file parameter
  values=$(row "$2" "$3" || true)
  if [ -z "$values" ]; then
    printf '%-22s %9s\n' "$1" failed
  else
    # shellcheck disable=SC2059,SC2086
    printf "$format" "$1" $values
  fi
}
line "Rc" fit_spanning.txt Rc
line "1/nu" fit_spanning.txt 1/nu
line "theta" fit_spanning.txt theta
line "beta/nu" fit_jump.txt beta/nu
line "tau+sigma*beta*delta" fit_sizes.txt "tau+sigma*beta*delta"
line "1/sigma" fit_sizes.txt 1/sigma
echo "Rc, 1/nu, theta: moment 0 of the spanning avalanches; beta/nu: moment 1; the sizes at Rc = ${rc:-?}${rc_error:+ ± $rc_error} from ${rc_from:-no fit}."
# The disorders of the size fit, and those the lattice cut (rfscale's lattice cutoff).
sizes_R=$(sed -n '1s/^FiniteSize, [^:]*: R = \([^;]*\);.*$/\1/p' fit_sizes.txt)
[ -z "$sizes_R" ] || echo "the sizes at R = $sizes_R$(sed -n 's/^lattice cutoff: left out \(.*\): avalanches spanning \(.*\) of L = .*$/; left out (avalanches spanning \2 of the lattice) \1/p' fit_sizes.txt)."
unmeasured=$(sed -n 's/^lattice: not measured \(.*\)$/\1/p' fit_sizes.txt)
[ -z "$unmeasured" ] || echo "the sizes' lattice part is not measured $unmeasured: their total error lacks it."
partial=$(sed -n 's/^lattice cutoff: checked only by \(.*\)$/\1/p' fit_sizes.txt)
[ -z "$partial" ] || echo "the lattice cutoff of the sizes was checked only by $partial."
echo "smallest: the fits from every larger smallest lattice that leaves three (spanning), from 3, 10, 30 times the smallest avalanche (sizes); window: without the lowest or the highest quarter of the disorders (sizes: also with the nearest disorder the lattice cut back in); variable: the other scaling variable; corrections: the spanning fits with x shifted by a L^-$omega; Rc error: the sizes at Rc minus and plus its error; lattice: L = ${check%%:*} against L = $top at the same disorders; total: all in quadrature."
if [ -n "$rc0" ] && [ -n "$rc1" ]; then
  nu0=$(row fit_spanning.txt 1/nu) nu1=$(row fit_jump.txt 1/nu)
  awk -v r0="$rc0" -v r1="$rc1" -v n0="$nu0" -v n1="$nu1" 'BEGIN {
    split(r0, a, " "); split(r1, b, " "); split(n0, c, " "); split(n1, d, " ")
    printf "moment 0 and moment 1: Rc %s ± %s and %s ± %s (%.2f combined errors apart), 1/nu %s ± %s and %s ± %s (%.2f)\n",
      a[1], a[9], b[1], b[9], sqrt((a[1] - b[1]) ^ 2 / (a[9] ^ 2 + b[9] ^ 2)),
      c[1], c[9], d[1], d[9], sqrt((c[1] - d[1]) ^ 2 / (c[9] ^ 2 + d[9] ^ 2)) }'
fi
echo "total: $(( $(date +%s) - start )) s"
exit $failed
