#!/bin/sh
# The Slurm scripts of examples/slurm under a real single-node Slurm that this
# test starts for itself (munged, slurmctld and slurmd with their own key,
# socket, ports, state and logs in a temporary directory; nothing of the
# machine's own configuration is read or changed). Checks:
#  1. rfmean.sbatch: the job, warned by SIGUSR1 as Slurm warns it before the
#     time limit, ends rfmean with status 3, queues itself again and, taken up
#     from its checkpoint, writes the files of an uninterrupted run and removes
#     its checkpoint;
#     and the script's own --signal line has Slurm warn a job whose time
#     limit is near;
#  2. the same job with its rfmean killed outright (kill -9) fails, and the same
#     submission again completes with the same files;
#  3. rfsweep_array.sbatch with one disorder per task, then merge_ranges.sh as a
#     job that depends on the array: the range files of one rfsweep over those
#     disorders, byte for byte; the merge refuses tasks whose seeds do not
#     follow on.
# Needs root and Debian's slurm-wlm and munge; says why and exits 77 (skipped)
# without them.
# Usage: slurm_test.sh <build-dir> <source-dir>
set -u
build=$(cd "$1" && pwd)
examples=$(cd "$2/examples/slurm" && pwd)
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "the test's Slurm daemons run as root"
for tool in munged slurmctld slurmd sbatch scontrol scancel squeue; do
    command -v $tool >/dev/null || skip "no $tool (Debian packages slurm-wlm, munge)"
done

work=$(mktemp -d)
chmod 755 "$work"
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
# Ends what this test started, by the process ids it recorded.
cleanup() {
    squeue -h -o %A 2>/dev/null | xargs -r scancel 2>/dev/null
    sleep 1
    for f in slurmd slurmctld munged; do
        [ -s "$work/$f.pid" ] && kill "$(cat "$work/$f.pid")" 2>/dev/null
    done
    sleep 1
    for f in slurmd slurmctld munged; do
        [ -s "$work/$f.pid" ] && kill -9 "$(cat "$work/$f.pid")" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkdir -m 700 "$work/munge" && mkdir "$work/state" "$work/spool" "$work/log" || exit 1
dd if=/dev/urandom of="$work/munge/key" bs=1024 count=1 2>/dev/null && chmod 400 "$work/munge/key"
munged -f --socket="$work/munge/socket" --key-file="$work/munge/key" \
    --pid-file="$work/munged.pid" --seed-file="$work/munge/seed" \
    --log-file="$work/log/munged.log" || skip "munged does not start here"
# Ports of this test's own, away from Slurm's usual 6817 and 6818.
port=$((20000 + $$ % 20000))
host=$(hostname -s)
export SLURM_CONF="$work/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=rfimtest
SlurmctldHost=$host
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
ReturnToService=2
MinJobAge=600
NodeName=$host CPUs=4 State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -i || skip "slurmctld does not start here"
slurmd || skip "slurmd does not start here"
n=0
until sinfo -h -o %t 2>/dev/null | grep -q idle; do
    n=$((n + 1))
    [ $n -gt 100 ] && skip "the node does not come up: $(tail -2 "$work/log/slurmd.log")"
    sleep 0.2
done
echo "Slurm $(slurmctld -V | cut -d' ' -f2) up: node $host, 4 processors"

export PATH="$build/bin:$PATH" RFIM_CHECKPOINT_SECONDS=0.2

state() { scontrol show job "$1" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | head -1; }
# Until job $1 is in one of the states $2 (at most $3 seconds); its state.
await() {
    n=0
    while ! echo " $2 " | grep -q " $(state "$1") " && [ $n -lt $(($3 * 5)) ]; do
        n=$((n + 1))
        sleep 0.2
    done
    state "$1"
}
# Until the checkpoint $1 holds at least $2 runs (at most 60 s); the runs it holds.
held() {
    n=0
    until [ "$(sed -n 4p "$1" 2>/dev/null | cut -d' ' -f2)" -ge "$2" ] 2>/dev/null; do
        n=$((n + 1))
        [ $n -gt 600 ] && break
        sleep 0.1
    done
    sed -n 4p "$1" 2>/dev/null | cut -d' ' -f2
}
listing() { (cd "$1" && find data -type f | sort | xargs md5sum); }

# The uninterrupted run.
args="D 3 L 16 R 2.2 runs 4000 seed 7"
checkpoint="rfmean_$(echo "$args" | tr ' ' _).checkpoint"
mkdir "$work/reference" "$work/warned" "$work/killed"
(cd "$work/reference" && OMP_NUM_THREADS=1 rfmean $args >out) || fail "rfmean $args"

# 1. Warned as before the time limit, queued again, taken up.
cd "$work/warned" || exit 1
start=$(date +%s)
job=$(sbatch --parsable --cpus-per-task=2 --time=10 "$examples/rfmean.sbatch" $args)
at=$(held "$checkpoint" 50)
scancel --signal=USR1 "$job"
# Requeued, it waits two minutes to start again: now, please.
s=$(await "$job" "PENDING COMPLETED FAILED" 60)
[ "$s" = PENDING ] && scontrol update jobid="$job" StartTime=now
s=$(await "$job" "COMPLETED FAILED CANCELLED" 120)
log="rfmean-$job.log"
from=$(sed -n 's/.*taking up checkpoint [^ ]*: \([0-9]*\) of.*/\1/p' "$log")
if [ "$s" != COMPLETED ]; then
    fail "warned job: $s"
    cat "$log"
elif ! grep -q "stopped by SIGUSR1 after" "$log" || ! grep -q "queued again" "$log" ||
    [ "${from:-0}" -lt "${at:-1}" ]; then
    fail "warned job: not stopped, queued again and taken up from run $at on"
    cat "$log"
elif [ "$(listing .)" != "$(listing "$work/reference")" ] || [ -e "$checkpoint" ]; then
    fail "warned job: files differ from an uninterrupted run's, or its checkpoint is left"
else
    echo "ok: rfmean.sbatch warned by SIGUSR1 at run $at, queued itself again, taken up from run $from: $(listing . | wc -l) files identical to an uninterrupted run's ($(($(date +%s) - start)) s)"
fi

# 1b. The script's own --signal line: with a time limit of one minute, less
# than its two minutes of warning, Slurm warns the job at its first look at
# the time limits (every 30 s or so).
mkdir "$work/limited" && cd "$work/limited" || exit 1
start=$(date +%s)
job=$(sbatch --parsable --cpus-per-task=1 --time=1 "$examples/rfmean.sbatch" D 3 L 16 runs 1000000)
n=0
until grep -q "queued again" "rfmean-$job.log" 2>/dev/null || [ $n -gt 450 ]; do
    n=$((n + 1))
    sleep 0.2
done
took=$(($(date +%s) - start))
scancel "$job"
if grep -q "stopped by SIGUSR1 after" "rfmean-$job.log" && grep -q "queued again" "rfmean-$job.log"; then
    echo "ok: rfmean.sbatch with --time=1: Slurm's warning (its --signal=USR1@120) stopped rfmean with status 3 and the job queued itself again after $took s"
else
    fail "rfmean.sbatch with --time=1: no warning within $took s"
    cat "rfmean-$job.log"
fi

# 2. rfmean killed outright: the job fails; the same submission completes it.
cd "$work/killed" || exit 1
start=$(date +%s)
job=$(sbatch --parsable --cpus-per-task=2 --time=10 "$examples/rfmean.sbatch" $args)
at=$(held "$checkpoint" 50)
victim=$(pgrep -x rfmean -P "$(pgrep -d, -f "slurmstepd: \[$job\.0\]")" | head -1)
if [ -z "$victim" ]; then
    fail "no rfmean of job $job found"
else
    kill -9 "$victim"
    s=$(await "$job" "COMPLETED FAILED" 60)
    [ "$s" = FAILED ] || fail "job with rfmean killed: $s, not FAILED"
    [ -z "$(find data -type f 2>/dev/null)" ] || fail "killed job: result files written"
    again=$(sbatch --parsable --cpus-per-task=2 --time=10 "$examples/rfmean.sbatch" $args)
    s=$(await "$again" "COMPLETED FAILED" 120)
    from=$(sed -n 's/.*taking up checkpoint [^ ]*: \([0-9]*\) of.*/\1/p' "rfmean-$again.log")
    if [ "$s" != COMPLETED ] || [ "$(listing .)" != "$(listing "$work/reference")" ] ||
        [ "${from:-0}" -lt "${at:-1}" ]; then
        fail "submitted again: $s, taken up from run ${from:-none} (checkpoint held $at)"
        cat "rfmean-$again.log"
    else
        echo "ok: rfmean killed with kill -9 at run $at: job FAILED; submitted again, taken up from run $from: files identical ($(($(date +%s) - start)) s)"
    fi
fi

# 3. One disorder per task, then the merge as a job of its own.
mkdir "$work/array" "$work/sweep" && cd "$work/array" || exit 1
start=$(date +%s)
sweep="D 2 L 24 runs 40 seed 3"
(cd "$work/sweep" && OMP_NUM_THREADS=1 rfsweep $sweep rMin 2.05 rMax 2.14 >out) || fail "rfsweep"
array=$(DISORDERS="2.05 2.08 2.1 2.12 2.14" sbatch --parsable --array=0-4 --cpus-per-task=1 \
    --time=10 "$examples/rfsweep_array.sbatch" $sweep)
tasks="rfsweep_$(echo "$sweep" | tr ' ' _)"
merge=$(sbatch --parsable --dependency=afterok:"$array" --output=merge.log \
    --wrap "sh '$examples/merge_ranges.sh' merged $tasks/R*")
s=$(await "$merge" "COMPLETED FAILED CANCELLED" 120)
if [ "$s" != COMPLETED ]; then
    fail "merge job: $s"
    cat merge.log rfsweep-*.log
elif [ "$(listing merged)" != "$(listing "$work/sweep")" ]; then
    fail "merged files differ from one rfsweep's"
else
    echo "ok: rfsweep_array.sbatch, 5 tasks, merged by a dependent job: $(listing merged | wc -l) range files identical to one rfsweep over the 5 disorders ($(($(date +%s) - start)) s)"
fi
# Tasks whose seeds do not follow on (one left out) are refused.
if sh "$examples/merge_ranges.sh" refused $tasks/R2.050 $tasks/R2.100 2>err ||
    [ -e refused ] || ! grep -q "seeds begin at" err; then
    fail "the merge took tasks whose seeds do not follow on: $(cat err)"
else
    echo "ok: merge refuses a task left out: $(cat err)"
fi

exit $((failures > 0))
