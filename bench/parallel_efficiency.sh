#!/bin/sh
# Parallel efficiency of rfmean on 1, 2, 4, 8 and every processor: the same
# job on that many threads of one process, on that many MPI ranks of one
# thread each, and, as the machine's own limit, as that many independent
# one-worker processes that share nothing but the machine (each with its
# share of the runs, seeds of its own), started together.
#
# efficiency = T(1 thread) / (workers x T)          (1 = perfect scaling)
# machine    = T(1 thread) / (workers x T(copies))  what shared memory
#              bandwidth, caches, clock and the machine's other users leave
# program    = T(copies) / T                        what the program's own
#              serial parts leave (1 = none left)
#
# Each figure is the best of REPEAT (default 1) interleaved runs. Beside it:
# "used", the processors the job kept busy on average (its processor time
# over its wall time), and "others", the processors that everything else on
# the machine kept busy meanwhile (from /proc/stat, less the job's own time),
# with the load average at its start: on a shared machine a figure measures
# the program only when "others" stayed below the processors left free. The
# files of every threaded and MPI job are compared with the one-thread job's.
# Usage: bench/parallel_efficiency.sh [build-dir] [rfmean arguments...]
#   default jobs: "D 3 L 64 R 2.16 runs 1200" and "D 3 L 128 R 2.16 runs 225"
#   (80 and 15 runs per worker on 15 processors);
#   WORKERS="1 2 4 8 <nproc>" by default.
set -e
build=$(cd "${1:-build/release}" && pwd)
[ $# -gt 0 ] && shift
rfmean="$build/bin/rfmean"
elapsed="$build/bench/elapsed"
[ -x "$elapsed" ] || { echo "$elapsed is missing: build the benchmarks first" >&2; exit 1; }
processors=$(nproc)
workers=${WORKERS:-"1 2 4 8 $processors"}
repeat=${REPEAT:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mpirun=$(command -v mpirun || true)
root=""
[ "$(id -u)" = 0 ] && root="--allow-run-as-root"
modes="threads copies"
[ -n "$mpirun" ] && modes="threads ranks copies"

# Processor ticks spent busy by the whole machine so far (every state of
# the first line of /proc/stat but idle and iowait, guest time aside, which is
# counted in user time already).
ticks=$(getconf CLK_TCK)
busy() { awk '$1 == "cpu" { print $2 + $3 + $4 + $7 + $8 + $9; exit }' /proc/stat; }

# The value of keyword $1 in the rfmean arguments $2.
value() { echo "$2" | awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) v = $(i + 1) } END { print v }'; }
# The arguments $2 with keyword $1's value set to $3.
with() { echo "$2" | awk -v k="$1" -v v="$3" '{ for (i = 1; i < NF; ++i) if ($i == k) $(i + 1) = v; print }'; }

run() {  # mode, workers, arguments: once; keeps the best time and the files
    mode=$1 n=$2 args=$3
    key="$mode-$n"
    dir="$work/$key.run"
    rm -rf "$dir"
    mkdir "$dir"
    load=$(cut -d' ' -f1 /proc/loadavg)
    busy0=$(busy)
    case $mode in
    threads) (cd "$dir" && OMP_NUM_THREADS=$n "$elapsed" ../$key.time "$rfmean" $args >out) ;;
    ranks) (cd "$dir" && OMP_NUM_THREADS=1 PMIX_MCA_gds=hash "$elapsed" ../$key.time \
        "$mpirun" $root --oversubscribe --bind-to none --mca pml ob1 --mca btl self,vader \
        -np "$n" "$rfmean" $args >out) ;;
    copies)
        # Copy i runs its share of the runs from a seed of its own.
        runs=$(value runs "$args")
        seed=$(value seed "$args")
        share=$(((runs + n - 1) / n))
        script=""
        i=0
        while [ $i -lt "$n" ]; do
            copy=$(with seed "$(with runs "$args" $share)" $((${seed:-1} + i * share)))
            script="$script mkdir c$i && (cd c$i && exec '$rfmean' $copy >out) &"
            i=$((i + 1))
        done
        (cd "$dir" && OMP_NUM_THREADS=1 "$elapsed" ../$key.time sh -c "$script wait") ;;
    esac
    busy1=$(busy)
    read -r seconds rss cpu <"$work/$key.time"
    best=$(cat "$work/$key.seconds" 2>/dev/null || echo 999999)
    if [ "$(echo "$seconds < $best" | bc)" = 1 ]; then
        echo "$seconds" >"$work/$key.seconds"
        echo "$rss" >"$work/$key.rss"
        echo "$load" >"$work/$key.load"
        echo "$cpu / $seconds" | bc -l >"$work/$key.used"
        echo "(($busy1 - $busy0) / $ticks - $cpu) / $seconds" | bc -l >"$work/$key.others"
    fi
    rm -rf "$work/$key"
    mv "$dir" "$work/$key"
}

job() {  # rfmean arguments
    args=$1
    rm -f "$work"/*.seconds
    echo "rfmean $args: best of $repeat on $processors processors (load average now $(cut -d' ' -f1-3 /proc/loadavg))"
    i=0
    while [ $i -lt "$repeat" ]; do
        for n in $workers; do
            for mode in $modes; do
                [ "$mode" = copies ] && [ "$n" = 1 ] && continue
                run "$mode" "$n" "$args"
            done
        done
        i=$((i + 1))
    done
    one=$(cat "$work/threads-1.seconds")
    printf '%-8s %7s %9s %8s %10s %8s %8s %6s %7s %6s %9s\n' mode workers seconds speed-up \
        efficiency machine program used others load "peak kB"
    for n in $workers; do
        for mode in $modes; do
            [ "$mode" = copies ] && [ "$n" = 1 ] && continue
            t=$(cat "$work/$mode-$n.seconds")
            copies=$one
            [ "$n" != 1 ] && copies=$(cat "$work/copies-$n.seconds")
            status=""
            if [ "$mode" != copies ] && ! diff -r "$work/threads-1/data" "$work/$mode-$n/data" >/dev/null; then
                status="  OUTPUT DIFFERS"
            fi
            printf '%-8s %7d %9.3f %8.2f %10.3f %8.3f %8.3f %6.2f %7.2f %6s %9d%s\n' "$mode" "$n" \
                "$t" "$(echo "$one / $t" | bc -l)" "$(echo "$one / ($n * $t)" | bc -l)" \
                "$(echo "$one / ($n * $copies)" | bc -l)" "$(echo "$copies / $t" | bc -l)" \
                "$(cat "$work/$mode-$n.used")" "$(cat "$work/$mode-$n.others")" \
                "$(cat "$work/$mode-$n.load")" "$(cat "$work/$mode-$n.rss")" "$status"
        done
    done
    echo
}

if [ $# -gt 0 ]; then
    job "$*"
else
    job "D 3 L 64 R 2.16 runs 1200"
    job "D 3 L 128 R 2.16 runs 225"
fi
