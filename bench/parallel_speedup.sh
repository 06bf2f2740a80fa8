#!/bin/sh
# Whole-program timing of rfmean with one and two workers, and with two MPI
# ranks, checking that all three write identical files.
# Usage: bench/parallel_speedup.sh [build-dir] [rfmean arguments...]
set -e
build=$(cd "${1:-build/release}" && pwd)
[ $# -gt 0 ] && shift
args=${*:-D 3 L 100 R 2.16 runs 8}
rfmean="$build/batch/rfmean"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=""
[ "$(id -u)" = 0 ] && root="--allow-run-as-root"

run() {  # label, command prefix
    mkdir "$work/$1"
    start=$(date +%s.%N)
    (cd "$work/$1" && eval "$2 /usr/bin/time -f '%M' -o time.rss \"$rfmean\" $args" >out)
    end=$(date +%s.%N)
    seconds=$(echo "$end - $start" | bc)
    rss=$(cat "$work/$1/time.rss")
    rm "$work/$1/time.rss"
    printf '%-12s %8.2f s   peak RSS of a process %6d kB\n' "$1" "$seconds" "$rss"
    echo "$seconds" >"$work/$1.seconds"
}

echo "rfmean $args"
run one-worker "OMP_NUM_THREADS=1"
run two-workers "OMP_NUM_THREADS=2"
if command -v mpirun >/dev/null; then
    run two-ranks "OMP_NUM_THREADS=1 mpirun $root --oversubscribe -np 2"
fi
for label in two-workers two-ranks; do
    [ -d "$work/$label" ] || continue
    diff -r "$work/one-worker" "$work/$label" >/dev/null || { echo "$label: output differs"; exit 1; }
    echo "$label: speed-up $(echo "scale=2; $(cat "$work/one-worker.seconds") / $(cat "$work/$label.seconds")" | bc), identical output"
done
