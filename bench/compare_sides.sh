# Sourced by the same_*outputs.sh scripts with their arguments BEFORE_BIN AFTER_BIN:
# sets before and after (those folders, absolute), work (a temporary folder, removed
# at the end) and the counters cases and differ. compare_sides NAME compares what the
# two builds left for case NAME under $work/before and $work/after (the case's
# directory, its NAME.out, NAME.err and NAME.status), prints one line and
# counts the case in $cases and, when anything differs, in $differ.
before=$(cd "$1" && pwd) after=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
differ=0 cases=0

compare_sides() {
    local name=$1
    cases=$((cases + 1))
    if diff -r "$work/before/$name" "$work/after/$name" >/dev/null &&
        cmp -s "$work/before/$name.out" "$work/after/$name.out" &&
        cmp -s "$work/before/$name.err" "$work/after/$name.err" &&
        cmp -s "$work/before/$name.status" "$work/after/$name.status"; then
        echo "same    $name (status $(cat "$work/before/$name.status"), $(find "$work/before/$name" -type f | wc -l) files)"
    else
        echo "DIFFER  $name"
        differ=$((differ + 1))
    fi
}
