#!/bin/sh
# The publication profile of reproduce.sh as a Slurm job array: one average per
# task, on every processor of its node; the fits and the table once all are done.
# Copy, edit the #SBATCH lines, and submit from the project's folder:
#
#   n=$(TASK=count PROFILE=publication examples/reproduce.sh 3)
#   jid=$(sbatch --parsable --array=1-$n examples/slurm/reproduce_array.sbatch 3)
#   sbatch --dependency=afterany:$jid --wrap "PROFILE=publication examples/reproduce.sh 3"
#
# Every task is one rfmean call in WORKDIR/L<size>/R<disorder> (by default
# examples/results/D<D>); a task whose average is there already ends at once, so
# the array can be submitted again after a failure or a time limit and only the
# averages not yet finished run. The last call runs what is still missing, then
# fits. With MPI instead of an array: LAUNCHER="mpirun -np 64"
# PROFILE=publication examples/reproduce.sh 3, in one job of many nodes.
#SBATCH --job-name=reproduce
#SBATCH --ntasks=1 --cpus-per-task=32
#SBATCH --time=2:00:00
#SBATCH --output=reproduce-%A_%a.log
set -eu
D=${1:?usage: reproduce_array.sbatch D [WORKDIR]}
shift
task=${SLURM_ARRAY_TASK_ID:?not a task of a job array}
cd "${SLURM_SUBMIT_DIR:-.}"
TASK=$task PROFILE=publication exec sh examples/reproduce.sh "$D" "$@"
