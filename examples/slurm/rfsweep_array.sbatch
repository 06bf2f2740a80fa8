#!/bin/sh
# rfsweep as a Slurm job array, one disorder per task, each task on every
# processor of its node; then merge_ranges.sh joins the tasks' range files into
# those of one rfsweep over all the disorders (byte for byte, when the
# disorders are consecutive in rfsweep's table, as below). Copy, edit the
# #SBATCH lines and the disorders (one per task of --array), and submit with
# rfsweep's arguments but rMin and rMax (these are the defaults):
#
#   jid=$(sbatch --parsable rfsweep_array.sbatch D 3 L 128 runs 200 seed 1)
#   sbatch --dependency=afterok:$jid --wrap \
#       "sh merge_ranges.sh merged rfsweep_D_3_L_128_runs_200_seed_1/R*"
#
# Task i runs the disorder of place i with the seeds that a single sweep gives
# it (seed + i * runs onwards), in its own directory R<disorder> (three
# decimals, so that the shell lists them in the order of the disorders). As
# in rfmean.sbatch, a task warned before its time limit saves its checkpoint,
# ends with status 3 and puts itself back in the queue; a task that ends
# without warning is submitted again with `--array=<its index>`.
#SBATCH --job-name=rfsweep
#SBATCH --array=0-12
#SBATCH --ntasks=1 --cpus-per-task=32
#SBATCH --time=12:00:00
#SBATCH --signal=USR1@120
#SBATCH --requeue --open-mode=append
#SBATCH --output=rfsweep-%A_%a.log
# Disorders from rfsweep's table, in its order: 1.8 1.9 2.0 2.05 2.08 2.1 2.12
# 2.14 2.15 2.16 2.17 2.18 2.2 2.22 2.25 2.3 2.35 2.45 2.6 2.8 3.0 3.5 4.0 5.0 6.0 8.0
disorders=${DISORDERS:-"2.0 2.05 2.08 2.1 2.12 2.14 2.15 2.16 2.17 2.18 2.2 2.22 2.25"}
[ $# -gt 0 ] || set -- D 3 L 128 runs 200 seed 1
task=${SLURM_ARRAY_TASK_ID:?not a task of a job array}
# rfsweep's defaults, then the values given.
seed=1 runs=10 value=""
for word in "$@"; do
    case $value in
    seed) seed=$word ;;
    runs) runs=$word ;;
    rMin | rMax) echo "rfsweep_array.sbatch: give the disorders in the script, not $value" >&2; exit 2 ;;
    esac
    value=$word
done
R=$(echo $disorders | cut -d' ' -f$((task + 1)))
[ -n "$R" ] || { echo "rfsweep_array.sbatch: no disorder for task $task" >&2; exit 2; }
dir="rfsweep_$(echo "$*" | tr -c 'A-Za-z0-9.\n-' _)/$(printf 'R%.3f' "$R")"
mkdir -p "$dir" && cd "$dir" || exit 1
export OMP_NUM_THREADS="${SLURM_CPUS_PER_TASK:-1}"
srun rfsweep "$@" seed $((seed + task * runs)) rMin "$R" rMax "$R" checkpoint rfsweep.checkpoint
status=$?
if [ $status = 3 ] && [ -n "${SLURM_JOB_ID:-}" ]; then
    echo "rfsweep stopped before the time limit; task $task (job $SLURM_JOB_ID) queued again"
    scontrol requeue "$SLURM_JOB_ID"
fi
exit $status
