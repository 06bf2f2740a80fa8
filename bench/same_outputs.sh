#!/bin/bash
# same_outputs.sh BEFORE_BIN AFTER_BIN: runs the batch programs of two builds
# on the same cases, each in an empty directory of its own, and compares
# everything they leave: standard output, standard error, exit status and every
# file written. A change meant to keep the programs' behaviour passes when no
# case differs. Prints one line per case; the status is the number of cases
# that differ.
set -u
merged= stdout_to=
. "$(dirname "$0")/compare_sides.sh" "$@"

# case NAME SETUP PROGRAM ARGUMENTS...: SETUP is a shell command run in the
# empty directory first ("" for none); OMP_NUM_THREADS comes from the caller,
# and so do stdout_to, where standard output goes instead of being compared, and
# merged, which sends both streams into one, compared with their order.
case_() {
    local name=$1 setup=$2 program=$3
    shift 3
    local side bin
    for side in before after; do
        bin=$before
        [ "$side" = after ] && bin=$after
        mkdir -p "$work/$side/$name"
        (cd "$work/$side/$name" && eval "$setup" &&
            if [ -n "$merged" ]; then
                $launch "$bin/$program" "$@" >../"$name.out" 2>&1 </dev/null
            else
                $launch "$bin/$program" "$@" >"${stdout_to:-../$name.out}" 2>../"$name.err" </dev/null
            fi
         echo $? >../"$name.status"; touch ../"$name.out" ../"$name.err")
        # The launcher numbers its jobs afresh every time, and names the
        # first rank to end, whichever it was.
        [ -n "$launch" ] && sed -i 's/Process name: .*/Process name: (a rank)/' "$work/$side/$name.err"
    done
    compare_sides "$name"
}

# A checkpoint that is not one, and a directory where the data tree goes.
broken='echo garbage >ck'
nodata='echo file >data'

launch=
export OMP_NUM_THREADS=1
case_ once-defaults "" rfonce
case_ once-D1 "" rfonce D 1 L 200 R 0.8 seed 3
case_ once-D2 "" rfonce D 2 L 30 R 0.9
case_ once-D2-highR "" rfonce D 2 L 30 R 2.5 seed 4
case_ once-D3-R2.1234 "" rfonce D 3 L 10 R 2.1234
case_ once-D3-lowR "" rfonce D 3 L 12 R 1.2 seed 9
case_ once-L-twice "" rfonce L 10 L 6
case_ once-L12x "" rfonce L 12x D 2
case_ once-runs "" rfonce runs 5
case_ once-checkpoint "" rfonce checkpoint ck
case_ once-seed-last "" rfonce seed
case_ once-wrong-case "" rfonce r 2
case_ once-Labc "" rfonce L abc
case_ once-D0 "" rfonce D 0
case_ once-Rneg "" rfonce R -1
case_ once-L-huge "" rfonce L 99999999999
case_ once-bits-R0 "" rfonce D 3 L 262 R 0
case_ once-nodata "$nodata" rfonce D 2 L 8
case_ mean-D1 "" rfmean D 1 L 100 R 1 runs 3
case_ mean-D2 "" rfmean D 2 L 20 R 1.2 runs 4 seed 5
case_ mean-D3 "" rfmean D 3 L 8 runs 3
case_ mean-runs1 "" rfmean D 2 L 10 runs 1
case_ mean-runs0 "" rfmean L 6 runs 0 seed 7
case_ mean-runs-neg "" rfmean runs -1
case_ mean-seeds "" rfmean seed 2147483647 runs 2
case_ mean-rMin "" rfmean rMin 2
case_ mean-checkpoint "" rfmean D 2 L 10 runs 3 checkpoint ck
case_ mean-checkpoint-broken "$broken" rfmean D 2 L 10 runs 3 checkpoint ck
case_ mean-checkpoint-result "" rfmean D 2 L 10 runs 3 checkpoint data/MofHReal/Average_MofHReal_D2_L10_R2.160_seed1_seed3
case_ mean-checkpoint-novalue "" rfmean D 2 checkpoint
case_ mean-bits-R0 "" rfmean D 3 L 262 R 0 runs 2
case_ mean-nodata "$nodata" rfmean D 2 L 8 runs 2
case_ sweep-D1 "" rfsweep D 1 L 50 runs 2 rMin 2 rMax 3
case_ sweep-D2 "" rfsweep D 2 L 8 runs 2 rMin 2.1 rMax 2.2
case_ sweep-D3 "" rfsweep D 3 L 4 runs 3 rMin 2.16 rMax 2.16 seed 100
case_ sweep-D3-all "" rfsweep L 3 runs 1
case_ sweep-none "" rfsweep rMin 9
case_ sweep-runs0 "" rfsweep runs 0 L 4
case_ sweep-R "" rfsweep R 2.16
case_ sweep-seeds "" rfsweep seed 2147483600 runs 2
case_ sweep-checkpoint "" rfsweep D 2 L 6 runs 2 rMin 2 rMax 2.2 checkpoint ck
case_ sweep-checkpoint-broken "$broken" rfsweep D 2 L 6 runs 2 checkpoint ck
case_ dyn-D1 "" rfdynamics D 1 L 100 R 1 runs 2
case_ dyn-D2 "" rfdynamics D 2 L 16 R 1 runs 2
case_ dyn-D3 "" rfdynamics D 3 L 8 runs 2
case_ dyn-runs0 "" rfdynamics L 6 runs 0
case_ dyn-usage "" rfdynamics rMax 3
case_ dyn-checkpoint "" rfdynamics D 2 L 8 runs 2 checkpoint ck
# Output that cannot be written: standard output full, a directory where a
# result file goes; and the console's runs and refusals.
stdout_to=/dev/full
case_ once-stdout-full "" rfonce L 4
case_ mean-stdout-full "" rfmean L 4 runs 2
case_ sweep-stdout-full "" rfsweep L 3 runs 1 rMin 2 rMax 2.1
stdout_to=
resultdir='mkdir -p data/average/MofHReal_D2_L8_R2.160_seed1'
case_ once-result-is-directory "$resultdir" rfonce D 2 L 8
commands='printf "display - algorithm 1 l 6 run 2 setup\n" >commands'
case_ shell-run "$commands" rfshell commands 5
case_ shell-seed-range "$commands" rfshell commands 99999999999
case_ shell-no-commands "" rfshell missing
case_ shell-nodata "$commands; $nodata" rfshell commands
stdout_to=/dev/full
case_ shell-stdout-full "$commands" rfshell commands
stdout_to=
long=$(head -c 1001 /dev/zero | tr '\0' w)
refused="printf 'display - l 4 run 1 l abc run 1\\nl $long\\nseed 2147483647 run 3\\n$long\\nl\\n' >commands"
merged=1
case_ shell-refusals "$refused" rfshell commands
merged=
export OMP_NUM_THREADS=3
case_ mean-D3-3threads "" rfmean D 3 L 8 runs 5
case_ sweep-D2-3threads "" rfsweep D 2 L 8 runs 3 rMin 2 rMax 2.3
case_ dyn-D2-3threads "" rfdynamics D 2 L 16 R 1 runs 4
# Two MPI ranks, when there is a launcher.
if command -v mpirun >/dev/null; then
    launch="mpirun --allow-run-as-root --oversubscribe -np 2"
    export OMP_NUM_THREADS=1
    case_ mean-D2-mpi "" rfmean D 2 L 8 runs 3
    case_ sweep-D2-mpi "" rfsweep D 2 L 6 runs 2 rMin 2 rMax 2.2
    case_ mean-usage-mpi "" rfmean D
    launch=
fi

echo "$cases cases, $differ differ"
exit $differ
