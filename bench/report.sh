#!/bin/sh
# The speed targets in one table: each figure beside its floor, its limit or the
# figure of a previous build, as a ratio.
#
#   bench/report.sh [build-dir] [previous-build-dir]
#
#   sorted list   construction + sweep at D=3 L=200 against the floor (drawing
#                 the N Gaussians and sorting N doubles); target ratio <= 1.5
#   benchmarks    every sorted_list_bench case and bits sweeps at D=3 L=200 and
#                 D=2 L=2000 against the previous build; target ratio <= 1.05
#   tiny R        bits sweeps at D=3 L=200 with R = 1e-10, 1e-300, 1e-310 and
#                 5e-324 against R = 1 on the same build; target ratio <= 2
#   large R       bits sweeps at D=3 L=120 with R = 30, 100, 300, 999 (the
#                 root found to the fixed tolerance) and 1e3, 1e6, 1e10, 1e15
#                 (to the noise of P_none) against R = 8, target ratio <= 2;
#                 R = 8 against R = 2.16, target ratio <= 2.5 (nearly every
#                 avalanche is one spin at R = 8: the cost of finding the next
#                 field per avalanche)
#                 (bench/r_corners.sh times the same disorders on a lattice
#                 whose bits outgrow the caches, where the searches pipeline)
#   lines         with FULL=1 or LINES=1: the random lines of the bits that
#                 the site searches of the billion-spin sweep ask for, counted
#                 by a run of bits_sweep_bench that counts them (RFONCE_ARGS
#                 gives its D, L and R), the machine's random lines per second
#                 with k in flight (bench/memory_bench, k = 1 ... 64, and the
#                 best of them), the bound (lines at the best rate) and the
#                 ratio of the billion run's wall time to it (target <= 2.5)
#   billion       with FULL=1: rfonce D 3 L 1000 R 2.16 (10^9 spins, minutes),
#                 wall time against 10 min and peak memory against 150 MB; with
#                 a previous build, also against its run (FULL=2). RFONCE_ARGS
#                 replaces the arguments, e.g. to try the script on a small run.
#
# Each case runs REPEAT times (default 3), the builds interleaved, and the best
# run counts: on a shared machine the slow runs measure the neighbours. Times
# are CPU seconds of the process (user + system) except the billion-spin run,
# whose target is wall time; on a quiet machine the two agree.
set -e
build=$(cd "${1:-build}" && pwd)
previous=""
[ -n "$2" ] && previous=$(cd "$2" && pwd)
repeat=${REPEAT:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# best FILE VALUE: keeps the smallest value seen in FILE.
best() {
    if [ ! -s "$1" ] || [ "$(echo "$2 < $(cat "$1")" | bc -l)" = 1 ]; then
        echo "$2" >"$1"
    fi
}

# Google Benchmark cases, CPU milliseconds per iteration.
# One family at a time: the CSV output wants the same counters in every row.
sorted_cases() {  # build-dir label
    for family in SortedListSweep/ GaussiansAndSortFloor/ SortedListSweepWithActions/; do
        "$1/bench/sorted_list_bench" --benchmark_format=csv --benchmark_filter="^$family" \
            2>/dev/null |
            awk -F, 'NR > 1 { gsub(/"/, "", $1); print $1, $4 }' |
            while read -r name ms; do
                best "$work/$2.$(echo "$name" | tr / _)" "$ms"
            done
    done
}

# A bits-engine sweep: CPU seconds and the checksum of every flip.
bits_case() {  # build-dir label D L
    out=$("$1/bench/bits_sweep_bench" "$3" "$4" 2.16)
    best "$work/$2.bits_$3_$4" "$(echo "$out" | sed -n 's/.*cpu_seconds \([0-9.]*\).*/\1/p')"
    echo "$out" | sed -n 's/.*checksum \([0-9a-f]*\).*/\1/p' >"$work/$2.bits_$3_$4.sum"
}

# A bits-engine sweep at a disorder on the new build: CPU seconds.
tiny_case() {  # R
    out=$("$build/bench/bits_sweep_bench" 3 200 "$1")
    best "$work/tiny.$1" "$(echo "$out" | sed -n 's/.*cpu_seconds \([0-9.]*\).*/\1/p')"
}
tiny_disorders="1e-10 1e-300 1e-310 5e-324"
large_case() {  # R
    out=$("$build/bench/bits_sweep_bench" 3 120 "$1")
    best "$work/large.$1" "$(echo "$out" | sed -n 's/.*cpu_seconds \([0-9.]*\).*/\1/p')"
}
large_disorders="30 100 300 999 1e3 1e6 1e10 1e15"

ratio() { echo "scale=3; $1 / $2" | bc -l; }

i=0
while [ $i -lt "$repeat" ]; do
    for side in new old; do
        dir=$build
        [ $side = old ] && dir=$previous
        [ -z "$dir" ] && continue
        sorted_cases "$dir" $side
        bits_case "$dir" $side 3 200
        bits_case "$dir" $side 2 2000
    done
    for r in 1 $tiny_disorders; do
        tiny_case "$r"
    done
    for r in 2.16 8 $large_disorders; do
        large_case "$r"
    done
    i=$((i + 1))
done

echo "best of $repeat; ms and s are CPU time"
printf '%-34s %12s %12s %7s\n' "case" "figure" "reference" "ratio"
sweep=$(cat "$work/new.SortedListSweep_200")
floor=$(cat "$work/new.GaussiansAndSortFloor_200")
printf '%-34s %10.1fms %10.1fms %7s   (floor; target <= 1.5)\n' \
    "sorted list D=3 L=200" "$sweep" "$floor" "$(ratio "$sweep" "$floor")"

for f in "$work"/new.*; do
    case $f in *.sum) continue ;; esac
    name=${f#"$work/new."}
    unit=ms
    case $name in bits_*) unit=s ;; esac
    if [ -n "$previous" ]; then
        old=$(cat "$work/old.$name")
        printf '%-34s %10.3f%-2s %10.3f%-2s %7s   (previous; target <= 1.05)\n' "$name" \
            "$(cat "$f")" $unit "$old" $unit "$(ratio "$(cat "$f")" "$old")"
    else
        printf '%-34s %10.3f%-2s\n' "$name" "$(cat "$f")" $unit
    fi
done
if [ -n "$previous" ]; then
    for f in "$work"/new.*.sum; do
        cmp -s "$f" "$work/old.${f#"$work/new."}" ||
            echo "${f#"$work/new."}: checksums differ, the runs are not the same"
    done
fi

for r in $tiny_disorders; do
    printf '%-34s %10.3fs  %10.3fs  %7s   (R = 1; target <= 2)\n' "bits D=3 L=200 R=$r" \
        "$(cat "$work/tiny.$r")" "$(cat "$work/tiny.1")" "$(ratio "$(cat "$work/tiny.$r")" "$(cat "$work/tiny.1")")"
done

printf '%-34s %10.3fs  %10.3fs  %7s   (R = 2.16; target <= 2.5)\n' "bits D=3 L=120 R=8" \
    "$(cat "$work/large.8")" "$(cat "$work/large.2.16")" "$(ratio "$(cat "$work/large.8")" "$(cat "$work/large.2.16")")"
for r in $large_disorders; do
    printf '%-34s %10.3fs  %10.3fs  %7s   (R = 8; target <= 2)\n' "bits D=3 L=120 R=$r" \
        "$(cat "$work/large.$r")" "$(cat "$work/large.8")" "$(ratio "$(cat "$work/large.$r")" "$(cat "$work/large.8")")"
done

# rfonce D 3 L 1000 R 2.16 in a scratch directory: wall seconds and peak kB.
rfonce_args=${RFONCE_ARGS:-D 3 L 1000 R 2.16}
# A build keeps its programs in bin/; builds from before that, in batch/.
rfonce_of() { if [ -x "$1/bin/rfonce" ]; then echo "$1/bin/rfonce"; else echo "$1/batch/rfonce"; fi; }
billion() {  # build-dir label
    mkdir "$work/$2.run"
    # shellcheck disable=SC2086
    (cd "$work/$2.run" &&
        /usr/bin/time -f '%e %M' -o ../$2.time "$(rfonce_of "$1")" $rfonce_args >out)
}
if [ "${FULL:-0}" -ge 1 ]; then
    billion "$build" new
    read -r wall peak <"$work/new.time"
    printf '%-34s %10.1fs  %10.0fs  %7s   (limit)\n' "rfonce $rfonce_args wall" "$wall" 600 \
        "$(ratio "$wall" 600)"
    printf '%-34s %10.0fMB %10.0fMB %7s   (limit)\n' "rfonce $rfonce_args peak" \
        "$(echo "$peak / 1024" | bc)" 150 "$(ratio "$peak" 153600)"
    if [ "${FULL}" -ge 2 ] && [ -n "$previous" ]; then
        billion "$previous" old
        read -r owall opeak <"$work/old.time"
        printf '%-34s %10.1fs  %10.1fs  %7s   (previous)\n' "rfonce $rfonce_args wall" \
            "$wall" "$owall" "$(ratio "$wall" "$owall")"
        diff -r "$work/new.run" "$work/old.run" >/dev/null &&
            echo "rfonce $rfonce_args: files identical to the previous build" ||
            echo "rfonce $rfonce_args: FILES DIFFER from the previous build"
    fi
fi

# The random lines of the sweep's site searches against the machine's rate.
if [ "${FULL:-0}" -ge 1 ] || [ "${LINES:-0}" -ge 1 ]; then
    # shellcheck disable=SC2086
    set -- $rfonce_args
    lattice_D=$2 lattice_L=$4 lattice_R=$6
    "$build/bench/memory_bench" 1024 huge >"$work/memory"
    "$build/bench/bits_sweep_bench" "$lattice_D" "$lattice_L" "$lattice_R" 1 0 bits 1 lines \
        >"$work/lines"
    lines=$(sed -n 's/.*random_lines \([0-9]*\).*/\1/p' "$work/lines")
    latency=$(sed -n 's/^latency \([0-9.]*\) ns/\1/p' "$work/memory")
    printf '%-34s %14s\n' "random lines counted" "$lines"
    sed -n 's/^\(searches\|attempts\|lines\) /  \1 /p' "$work/lines"
    printf '%-34s %10.1f ns\n' "memory latency (1 line in flight)" "$latency"
    best_ns=""
    for ns_k in $(sed -n 's/^chains_\([0-9]*\) \([0-9.]*\) ns\/line/\2:\1/p' "$work/memory"); do
        ns=${ns_k%%:*} k=${ns_k#*:}
        printf '%-34s %10.3g lines/s   bound %8.1f s\n' "  $k in flight" \
            "$(echo "1000000000 / $ns" | bc -l)" "$(echo "$lines * $ns / 1000000000" | bc -l)"
        if [ -z "$best_ns" ] || [ "$(echo "$ns < $best_ns" | bc -l)" = 1 ]; then best_ns=$ns; fi
    done
    bound=$(echo "$lines * $best_ns / 1000000000" | bc -l)
    printf '%-34s %10.1fs  (%s lines at the best rate, %.3g lines/s)\n' "bound" "$bound" "$lines" \
        "$(echo "1000000000 / $best_ns" | bc -l)"
    if [ -s "$work/new.time" ]; then
        read -r wall peak <"$work/new.time"
        printf '%-34s %10.1fs  %10.1fs  %7s   (bound; target <= 2.5)\n' "rfonce $rfonce_args wall" \
            "$wall" "$bound" "$(ratio "$wall" "$bound")"
        printf '%-34s %10.1f\n' "lines in flight on average" \
            "$(echo "$lines * $latency / 1000000000 / $wall" | bc -l)"
    fi
fi
