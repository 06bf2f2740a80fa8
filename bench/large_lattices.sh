#!/bin/sh
# The lattices past 2^31 sites, each one rfonce run on one core: wall time and
# peak memory against their limits, and the checksums of the files written.
#
#   bench/large_lattices.sh [build-dir] [results-dir] [case...]
#
#   2d   rfonce D 2 L 131072 R 0.6   1.7 10^10 spins, 2.1 GB of bits;
#        limits 90 minutes and 2.5 GB
#   3d   rfonce D 3 L 2048 R 2.16    8.6 10^9 spins, 1.1 GB of bits;
#        limit 2 hours (and 1.5 GB)
#   edge rfonce D 2 L 46341 R 0.3    2^31 + 4634 spins (minutes)
#   try  rfonce D 2 L 3000 R 0.9     seconds: tries the script
#
# The cases run one after the other (default: 2d 3d), each in a scratch
# directory, under /usr/bin/time -v. For case c the results directory
# (default bench/results) keeps c.time (the whole report of time -v), c.out
# and c.err (the program's output streams); every case that completes appends
# to large_lattices.txt there one line of figures and the md5 sum of every
# file it wrote, so that a later build can be checked against it byte for
# byte. A case already in that file is not run again (delete its lines to
# measure it anew). Start it in the background, one case per call to use one
# core each, from a copy of the build that a rebuild cannot change:
#
#   nohup nice -n 0 bench/large_lattices.sh build bench/results 2d &
set -e
build=$(cd "${1:-build}" && pwd)
results=${2:-$(dirname "$0")/results}
shift 2 2>/dev/null || shift $#
cases=${*:-2d 3d}
mkdir -p "$results"
results=$(cd "$results" && pwd)
summary=$results/large_lattices.txt
touch "$summary"
commit=$(git -C "$(dirname "$0")" describe --always --dirty 2>/dev/null || echo unknown)

for c in $cases; do
    case $c in
    2d) args="D 2 L 131072 R 0.6" wall_limit=5400 peak_limit=2500 ;;
    3d) args="D 3 L 2048 R 2.16" wall_limit=7200 peak_limit=1500 ;;
    edge) args="D 2 L 46341 R 0.3" wall_limit=600 peak_limit=350 ;;
    try) args="D 2 L 3000 R 0.9" wall_limit=60 peak_limit=200 ;;
    *) echo "unknown case $c" >&2; exit 2 ;;
    esac
    if grep -q "^rfonce $args:" "$summary"; then
        echo "rfonce $args: measured already (in $summary)"
        continue
    fi
    work=$(mktemp -d)
    load=$(cut -d' ' -f1 /proc/loadavg)
    echo "rfonce $args: started $(date -u '+%F %T') UTC, load $load, build $commit" >"$results/$c.out"
    # shellcheck disable=SC2086
    (cd "$work" && /usr/bin/time -v -o "$results/$c.time" "$build/bin/rfonce" $args \
        >>"$results/$c.out" 2>"$results/$c.err") || {
        echo "rfonce $args failed:" >&2
        cat "$results/$c.err" >&2
        rm -rf "$work"
        exit 1
    }
    echo "ended $(date -u '+%F %T') UTC" >>"$results/$c.out"
    # Wall clock as h:mm:ss or m:ss, peak resident set in kB.
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$results/$c.time" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = 60 * s + $i; print s }')
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$results/$c.time")
    peak_mb=$(echo "$peak / 1024" | bc)
    {
        printf 'rfonce %s: wall %.1f s (limit %d s, ratio %s), peak %d MB (limit %d MB, ratio %s), load %s at start, %s\n' \
            "$args" "$wall" "$wall_limit" "$(echo "scale=3; $wall / $wall_limit" | bc -l)" \
            "$peak_mb" "$peak_limit" "$(echo "scale=3; $peak_mb / $peak_limit" | bc -l)" \
            "$load" "$commit"
        (cd "$work" && find data -type f | LC_ALL=C sort | xargs md5sum | sed "s|^|  rfonce $args: |")
    } >>"$summary"
    rm -rf "$work"
    grep "^rfonce $args:" "$summary" | head -1
done
