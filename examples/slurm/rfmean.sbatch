#!/bin/sh
# rfmean as a Slurm job that survives its time limit: copy, edit the #SBATCH
# lines, and submit with the program's arguments (these are the defaults):
#
#   sbatch rfmean.sbatch D 3 L 128 R 2.16 runs 10000
#
# The runs go on every processor of the task (threads). Two minutes before the
# time limit Slurm sends SIGUSR1; rfmean saves the state of its averages in the
# checkpoint, ends with status 3, and the job puts itself back in the queue; the
# same command then goes on from the checkpoint, and the result files are those
# of one uninterrupted job. A job stopped without warning (a node lost, kill -9)
# loses at most the runs since the last save (about a minute of work): submit
# it again with the same arguments. The checkpoint is removed once the files
# are written. Status: 0 done, 3 stopped and queued again, other: failed (the
# log says why).
#
# Several nodes, one rank each (Open MPI with PMIx support): raise --nodes and
# start the ranks with `srun --mpi=pmix`, or with `mpirun` inside the job.
#SBATCH --job-name=rfmean
#SBATCH --nodes=1 --ntasks-per-node=1 --cpus-per-task=32
#SBATCH --time=12:00:00
#SBATCH --signal=USR1@120
#SBATCH --requeue --open-mode=append
#SBATCH --output=rfmean-%j.log
[ $# -gt 0 ] || set -- D 3 L 128 R 2.16 runs 10000
export OMP_NUM_THREADS="${SLURM_CPUS_PER_TASK:-1}"
# One checkpoint per set of arguments, in the directory the job was submitted from.
checkpoint="rfmean_$(echo "$*" | tr -c 'A-Za-z0-9.\n-' _).checkpoint"
srun rfmean "$@" checkpoint "$checkpoint"
status=$?
if [ $status = 3 ] && [ -n "${SLURM_JOB_ID:-}" ]; then
    echo "rfmean stopped before the time limit; job $SLURM_JOB_ID queued again"
    scontrol requeue "$SLURM_JOB_ID"
fi
exit $status
