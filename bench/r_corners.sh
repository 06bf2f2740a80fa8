#!/bin/sh
# The disorders at the ends of the range, on a lattice whose bits outgrow the
# caches (D=3 L=330: 4.5 MB of bits, so the site searches are pipelined, as on
# the billion-spin lattice), each against R = 8 on the same build.
#
#   bench/r_corners.sh [build-dir]
#
# Every R from 1e-300 to 1e15 should take at most twice R = 8's time; R = 8
# against R = 2.16 is printed beside them (nearly every avalanche at R = 8 is
# one spin: the cost of finding the next field, per avalanche). CPU seconds of
# bits_sweep_bench, best of REPEAT (default 2) runs, the disorders interleaved.
# D and L can be changed with CORNER_D and CORNER_L; the checksums of the runs
# are printed so that two builds can be compared case by case.
set -e
build=$(cd "${1:-build}" && pwd)
repeat=${REPEAT:-2}
D=${CORNER_D:-3}
L=${CORNER_L:-330}
disorders=${CORNER_R:-"1e-300 1e-100 1e-10 0.1 1 30 300 999 1e3 1e6 1e10 1e15"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

best() {
    if [ ! -s "$1" ] || [ "$(echo "$2 < $(cat "$1")" | bc -l)" = 1 ]; then
        echo "$2" >"$1"
    fi
}
ratio() { echo "scale=3; $1 / $2" | bc -l; }

i=0
while [ $i -lt "$repeat" ]; do
    for r in 8 2.16 $disorders; do
        out=$("$build/bench/bits_sweep_bench" "$D" "$L" "$r")
        best "$work/$r" "$(echo "$out" | sed -n 's/.*cpu_seconds \([0-9.]*\).*/\1/p')"
        echo "$out" | sed -n 's/.*checksum \([0-9a-f]*\).*/\1/p' >"$work/$r.sum"
    done
    i=$((i + 1))
done

echo "bits D=$D L=$L, best of $repeat, CPU seconds"
printf '%-24s %10s %10s %7s  %s\n' case figure reference ratio checksum
printf '%-24s %9.3fs %9.3fs %7s  %s   (R = 2.16; target <= 2.5)\n' "R=8" "$(cat "$work/8")" \
    "$(cat "$work/2.16")" "$(ratio "$(cat "$work/8")" "$(cat "$work/2.16")")" "$(cat "$work/8.sum")"
for r in $disorders; do
    printf '%-24s %9.3fs %9.3fs %7s  %s   (R = 8; target <= 2)\n' "R=$r" "$(cat "$work/$r")" \
        "$(cat "$work/8")" "$(ratio "$(cat "$work/$r")" "$(cat "$work/8")")" "$(cat "$work/$r.sum")"
done
