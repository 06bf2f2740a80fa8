#!/bin/sh
# rfmean and rfsweep with their ranks on three hosts that talk over TCP: each
# host a network namespace of this machine (its own loopback-range address on
# a veth pair to a bridge that reaches nothing else), the ranks started in
# them by Open MPI through a launch agent that enters the namespace. Checks:
#  1. the files of ranks on three hosts are byte-identical to one worker's;
#  2. a host's rank killed in mid-job ends the job with a failing status
#     within a bounded time, the result files of an earlier job are intact
#     and no temporary file is left;
#  3. the same command with its checkpoint then completes with the files of
#     an uninterrupted job.
# Needs root, `ip netns` and mpirun; says why and exits 77 (skipped) without.
# Usage: mpi_hosts_test.sh <build-dir>
set -u
build=$(cd "$1" && pwd)
mpirun=$(command -v mpirun || true)
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "network namespaces need root"
[ -n "$mpirun" ] || skip "no mpirun"
[ -e "$build/lib/rfim/rfim_mpi.so" ] || skip "built without MPI"
command -v ip >/dev/null || skip "no ip command (iproute2)"

tag="rfim$$"
hosts="h1 h2 h3"
work=$(mktemp -d)
failures=0
cleanup() {
    for h in $hosts; do
        [ -n "$(ip netns pids "$tag-$h" 2>/dev/null)" ] && kill -9 $(ip netns pids "$tag-$h") 2>/dev/null
        ip netns del "$tag-$h" 2>/dev/null
    done
    ip netns del "$tag-hub" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

ip netns add "$tag-hub" 2>/dev/null || skip "cannot make network namespaces here"
ip -n "$tag-hub" link add br0 type bridge && ip -n "$tag-hub" link set br0 up || exit 1
i=0
for h in $hosts; do
    i=$((i + 1))
    ns="$tag-$h"
    ip netns add "$ns" || exit 1
    ip link add "${tag}$i" netns "$ns" type veth peer name "port$i" netns "$tag-hub" || exit 1
    ip -n "$ns" link set "${tag}$i" name eth0
    ip -n "$tag-hub" link set "port$i" master br0 up
    # Loopback-range addresses leave no machine; the kernel routes them
    # between interfaces once route_localnet allows it.
    ip netns exec "$ns" sysctl -q -w net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.eth0.route_localnet=1
    ip -n "$ns" addr add "127.77.0.$i/24" dev eth0
    ip -n "$ns" link set lo up
    ip -n "$ns" link set eth0 up
    echo "127.77.0.$i $h" >>"$work/hosts"
done

# The launch agent, in the place of ssh: "<agent> <host> <command line>" runs
# the command line with a shell in the host's namespace, under the host's name.
cat >"$work/agent" <<EOF
#!/bin/sh
host=\$1
shift
exec ip netns exec "$tag-\$host" unshare --uts sh -c 'hostname "\$1"; shift; eval "\$*"' agent "\$host" "\$@"
EOF
chmod +x "$work/agent"

# mpirun runs in the first host's namespace and starts every rank through the
# agent; the ranks talk TCP over eth0 only.
mpi() {  # ranks-per-host, then the program and its arguments; ended after 120 s
    per=$1
    shift
    timeout -k 5 120 ip netns exec "$tag-h1" env OMPI_MCA_plm_rsh_agent="$work/agent" \
        OMPI_MCA_plm_rsh_no_tree_spawn=1 OMPI_MCA_pml=ob1 OMPI_MCA_btl=tcp,self \
        OMPI_MCA_btl_tcp_if_include=eth0 OMPI_MCA_oob_tcp_if_include=eth0 \
        OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMP_NUM_THREADS=1 \
        "$mpirun" --host "h1:$per,h2:$per,h3:$per" -np $((3 * per)) "$@"
}

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

listing() { (cd "$1" && find data -type f | sort | xargs md5sum); }

# Bytes host h2 has sent over its link so far.
sent() { ip netns exec "$tag-h2" cat /sys/class/net/eth0/statistics/tx_bytes; }

# 1. Ranks on three hosts against one worker.
for job in "rfmean D 3 L 12 R 2.2 runs 30 seed 4" "rfsweep D 2 L 16 runs 6 rMin 2 rMax 2.3"; do
    set -- $job
    program=$1
    shift
    mkdir -p "$work/one" "$work/hosts3"
    (cd "$work/one" && rm -rf data && OMP_NUM_THREADS=1 "$build/bin/$program" "$@" >out) ||
        fail "$job: one worker"
    start=$(date +%s)
    bytes=$(sent)
    (cd "$work/hosts3" && rm -rf data && mpi 2 "$build/bin/$program" "$@" >out 2>err)
    status=$?
    bytes=$(($(sent) - bytes))
    if [ $status != 0 ]; then
        fail "$job on three hosts: status $status"
        cat "$work/hosts3/err"
    elif ! cmp -s "$work/one/out" "$work/hosts3/out" ||
        [ "$(listing "$work/one")" != "$(listing "$work/hosts3")" ]; then
        fail "$job: files of three hosts differ from one worker's"
    elif [ $bytes -lt 10000 ]; then
        fail "$job: host h2 sent only $bytes bytes over its link"
    else
        echo "ok: $job on 3 hosts x 2 ranks ($(($(date +%s) - start)) s, h2 sent $bytes bytes over TCP): $(listing "$work/hosts3" | wc -l) files identical to one worker's"
    fi
done

# 2. A host's rank killed in mid-job, then 3. the job taken up again.
job="rfmean D 3 L 16 runs 1500 seed 11"
set -- $job
program=$1
shift
dir="$work/killed"
mkdir -p "$dir" "$work/reference"
(cd "$work/reference" && rm -rf data && OMP_NUM_THREADS=1 "$build/bin/$program" "$@" >out) ||
    fail "$job: one worker"
# An earlier job's files, and files (of an older version, say) where this
# job will write its own: the killed job must leave all of them as they were.
(cd "$dir" && OMP_NUM_THREADS=2 "$build/bin/$program" D 3 L 16 runs 5 seed 1 >/dev/null) ||
    fail "earlier job"
(cd "$work/reference" && find data -type f) | while read -r f; do echo old >"$dir/$f"; done
before=$(listing "$dir")
(cd "$dir" && RFIM_CHECKPOINT_SECONDS=0 mpi 2 "$build/bin/$program" "$@" checkpoint ck >out 2>err) &
job_pid=$!
n=0
until [ "$(sed -n 4p "$dir/ck" 2>/dev/null | cut -d' ' -f2)" -ge 30 ] 2>/dev/null; do
    n=$((n + 1))
    [ $n -gt 3000 ] && break
    sleep 0.01
done
held=$(sed -n 4p "$dir/ck" | cut -d' ' -f2)
victim=""
for p in $(ip netns pids "$tag-h2"); do
    [ "$(cat /proc/$p/comm 2>/dev/null)" = "$program" ] && victim=$p
done
if [ -z "$victim" ]; then
    fail "no rank of $program runs on host h2"
    wait $job_pid
else
    killed_at=$(date +%s.%N)
    kill -9 "$victim"
    wait $job_pid
    status=$?
    took=$(echo "$(date +%s.%N) - $killed_at" | bc)
    echo "killed rank $victim on h2 with the checkpoint at $held runs: job status $status after ${took} s"
    [ "$status" != 0 ] || fail "the job ended with status 0 after a rank was killed"
    # (The launcher's own limit, 120 s, would have ended it much later.)
    [ "$(echo "$took < 30" | bc)" = 1 ] || fail "the job took ${took} s to end"
    [ "$(listing "$dir")" = "$before" ] || fail "result files changed"
    left=$(cd "$dir" && find . -name '*.tmp')
    [ -z "$left" ] || fail "temporary files left: $left"
    [ -f "$dir/ck" ] || fail "no checkpoint left"
fi
(cd "$dir" && mpi 2 "$build/bin/$program" "$@" checkpoint ck >out 2>err)
status=$?
from=$(sed -n 's/.*taking up checkpoint ck: \([0-9]*\) of.*/\1/p' "$dir/err")
if [ $status != 0 ]; then
    fail "taken up: status $status"
    cat "$dir/err"
elif [ "$(cd "$dir" && md5sum $(cd "$work/reference" && find data -type f | sort))" != \
    "$(listing "$work/reference")" ] ||
    ! cmp -s "$dir/out" "$work/reference/out"; then
    fail "taken up: files differ from one worker's"
elif [ -e "$dir/ck" ] || [ -n "$(cd "$dir" && find . -name '*.tmp')" ]; then
    fail "taken up: checkpoint or temporary files left"
elif [ "${from:-0}" -lt "${held:-0}" ]; then
    fail "taken up from run $from, before the $held the checkpoint held"
else
    echo "ok: taken up from run $from of 1500 on 3 hosts: files identical to one worker's"
    [ "$(cd "$dir" && find data -type f -name '*seed1_seed5' | sort | xargs md5sum)" = \
        "$(echo "$before" | grep seed1_seed5)" ] || fail "the earlier job's files changed"
fi

exit $((failures > 0))
