#!/bin/sh
# Whole-program timing of rfmean with one and two workers, and with two MPI
# ranks, checking that all three write identical files. Each configuration
# runs REPEAT times (default 3), interleaved, and its best time counts: on a
# shared machine the slow runs measure the neighbours, not the program. The
# load average at the start of each best run is shown beside it: a speed-up
# means something only when both processors were free. Each run is timed by
# the build's bench/elapsed from the fork of rfmean (or of mpirun) to its end:
# the shell's own processes around it would add some 10 ms to every figure.
# Usage: bench/parallel_speedup.sh [build-dir] [rfmean arguments...]
set -e
build=$(cd "${1:-build/release}" && pwd)
[ $# -gt 0 ] && shift
args=${*:-D 3 L 100 R 2.16 runs 8}
repeat=${REPEAT:-3}
rfmean="$build/bin/rfmean"
elapsed="$build/bench/elapsed"
[ -x "$elapsed" ] || { echo "$elapsed is missing: build the benchmarks first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=""
[ "$(id -u)" = 0 ] && root="--allow-run-as-root"

# Per configuration: its environment, and the launcher that starts rfmean.
labels="one-worker two-workers"
env_one_worker="OMP_NUM_THREADS=1"
env_two_workers="OMP_NUM_THREADS=2"
launch_one_worker=""
launch_two_workers=""
if command -v mpirun >/dev/null; then
    labels="$labels two-ranks"
    # On one machine the shared-memory transport starts in a quarter of a
    # second; the default (UCX where installed) takes twice as long. PMIx's
    # plain data store saves another 20 ms of MPI_Init.
    env_two_ranks="OMP_NUM_THREADS=1 PMIX_MCA_gds=hash"
    launch_two_ranks="mpirun $root --mca pml ob1 --mca btl self,vader -np 2"
fi

run() {  # label, environment, launcher: runs once, keeps the best time and the files
    dir="$work/$1.run"
    rm -rf "$dir"
    mkdir "$dir"
    load=$(cut -d' ' -f1 /proc/loadavg)
    (cd "$dir" && eval "env $2 \"$elapsed\" ../$1.time $3 \"$rfmean\" $args" >out)
    read -r seconds rss _ <"$work/$1.time"
    best=$(cat "$work/$1.seconds" 2>/dev/null || echo 999999)
    if [ "$(echo "$seconds < $best" | bc)" = 1 ]; then
        echo "$seconds" >"$work/$1.seconds"
        echo "$rss" >"$work/$1.rss"
        echo "$load" >"$work/$1.load"
    fi
    rm -rf "$work/$1"
    mv "$dir" "$work/$1"
}

echo "rfmean $args (best of $repeat; load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors)"
i=0
while [ $i -lt "$repeat" ]; do
    for label in $labels; do
        name=$(echo "$label" | tr - _)
        eval "environment=\$env_$name launcher=\$launch_$name"
        run "$label" "$environment" "$launcher"
    done
    i=$((i + 1))
done
for label in $labels; do
    printf '%-12s %8.3f s   peak RSS %6d kB   load %s\n' "$label" "$(cat "$work/$label.seconds")" \
        "$(cat "$work/$label.rss")" "$(cat "$work/$label.load")"
done
for label in two-workers two-ranks; do
    [ -d "$work/$label" ] || continue
    diff -r "$work/one-worker" "$work/$label" >/dev/null || { echo "$label: output differs"; exit 1; }
    echo "$label: speed-up $(echo "scale=2; $(cat "$work/one-worker.seconds") / $(cat "$work/$label.seconds")" | bc), identical output"
done
