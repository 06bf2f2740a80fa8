#!/bin/bash
# same_console_outputs.sh BEFORE_BIN AFTER_BIN: runs rfshell of two builds on the
# same command files, each in an empty directory of its own, and compares
# everything they leave: standard output, standard error, exit status and every
# file written (the graphs and the lattice display are off). The cases: each
# engine at D = 1 to 5, several runs with their averages, runs refused for their
# memory (under a limit on the address space), their seeds or their parameters.
# A change meant to keep the console's behaviour passes when no case differs.
# Prints one line per case; the status is the number of cases that differ.
set -u
. "$(dirname "$0")/compare_sides.sh" "$@"

# case_ NAME PREFIX COMMANDS: PREFIX is shell run before rfshell ("" for none).
case_() {
    local name=$1 prefix=$2 commands=$3 side bin
    for side in before after; do
        bin=$before
        [ "$side" = after ] && bin=$after
        mkdir -p "$work/$side/$name"
        printf '%b' "$commands" >"$work/$side/$name/commands"
        (cd "$work/$side/$name" &&
            bash -c "$prefix '$bin/rfshell' commands" >../"$name.out" 2>../"$name.err" </dev/null
         echo $? >../"$name.status")
    done
    compare_sides "$name"
}

files="display - output + d_latice - "
case_ bits-D3 "" "${files}algorithm 0 d 3 l 10 r 2.16 run 2\nq\n"
case_ sorted-D2 "" "${files}algorithm 1 d 2 l 30 r 0.9 seed 4 run 3\nq\n"
case_ brute-D1 "" "${files}algorithm 2 d 1 l 200 r 1.3 run 2\nq\n"
case_ sorted-D3-averages "" "${files}algorithm 1 d 3 l 8 r 2.5 o_average + run 4 setup\nq\n"
case_ engines-D2-D4-D5 "" "${files}o_loop - algorithm 2 d 2 l 12 r 1.6 run 1 algorithm 0 d 4 l 4 r 4.1 run 1 algorithm 1 d 5 l 3 r 5.0 run 2\nq\n"
case_ memory "ulimit -v 250000;" "display - output - algorithm 1 d 2 l 46340 run 1\nalgorithm 0 d 2 l 46341 run 1\nalgorithm 1 run 1\nalgorithm 0 l 8 run 1 setup\n"
case_ refusals "" "${files}seed 2147483646 run 3 d 0 run 1 l 0 run 1 r 1e16 run 1 algorithm 0 r 0 run 1 algorithm 3 algorithm -1\nq\n"

echo "$cases cases, $differ differ"
exit "$differ"
