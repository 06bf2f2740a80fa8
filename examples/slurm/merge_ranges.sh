#!/bin/sh
# Joins the range files of rfsweep runs over consecutive disorders (the tasks of
# rfsweep_array.sbatch) into the files of one sweep over all of them:
#
#   sh merge_ranges.sh OUT DIR...
#
# Each DIR holds the data/ tree of one finished run; they come in the order of
# their disorders, and each one's seeds follow on from the one before's
# (..._seed1_seed200, then ..._seed201_seed400). For every series and point,
# OUT/data/<series>/ gets the lines of every DIR in turn, in a file named with
# the first seed of the first DIR and the last seed of the last. With the
# disorders of rfsweep's table these are byte for byte the files of one rfsweep
# over them. It refuses, with one line and status 1 and writing nothing, when a
# DIR lacks a range file that the first one has, when the seeds do not follow
# on, or when the disorders do not increase. Directory names without blanks.
set -u
me=merge_ranges.sh
[ $# -ge 2 ] || { echo "usage: $me OUT DIR..." >&2; exit 2; }
out=$1
shift
fail() { echo "$me: $*" >&2; exit 1; }

# The file of DIR whose name, but for its seeds, is the stem: data/<series>/<name>.
only() {  # dir stem
    found=$(cd "$1" && ls -d "$2"_seed* 2>/dev/null | grep -E "^$2_seed-?[0-9]+_seed-?[0-9]+\$")
    [ -n "$found" ] && [ "$(echo "$found" | wc -l)" = 1 ] ||
        fail "$1: no single range file $2_seed<first>_seed<last>"
    echo "$found"
}

[ -d "$1/data" ] || fail "$1/data: no such directory"
stems=$(cd "$1" && find data -type f -name '*Range_*' | sed -E 's/_seed-?[0-9]+_seed-?[0-9]+$//' | sort -u)
[ -n "$stems" ] || fail "$1/data holds no range files"
probe=$(echo "$stems" | head -1)

# The seeds and the disorders follow on, DIR after DIR.
last="" previous=""
for dir in "$@"; do
    file=$(only "$dir" "$probe") || exit 1
    from=$(echo "$file" | sed -E 's/.*_seed(-?[0-9]+)_seed(-?[0-9]+)$/\1/')
    to=$(echo "$file" | sed -E 's/.*_seed(-?[0-9]+)_seed(-?[0-9]+)$/\2/')
    if [ -z "$last" ]; then
        start=$from
    elif [ "$from" -ne $((last + 1)) ]; then
        fail "$dir: its seeds begin at $from, not at $((last + 1)) after those before it"
    fi
    last=$to
    for R in $(cut -d' ' -f1 "$dir/$file"); do
        [ -z "$previous" ] || awk -v a="$previous" -v b="$R" 'BEGIN { exit !(b + 0 > a + 0) }' ||
            fail "$dir: disorder $R does not follow $previous"
        previous=$R
    done
done

# Every range file of the first DIR is in each of the others: check all, then write.
for stem in $stems; do
    for dir in "$@"; do
        only "$dir" "$stem" >/dev/null || exit 1
    done
done
for stem in $stems; do
    mkdir -p "$out/$(dirname "$stem")" || exit 1
    target="$out/${stem}_seed${start}_seed${last}"
    for dir in "$@"; do
        cat "$dir/$(only "$dir" "$stem")"
    done >"$target.tmp" && mv "$target.tmp" "$target" || fail "cannot write $target"
done
echo "$me: $(echo "$stems" | wc -l) range files of $# runs, seeds $start to $last, in $out/data"
