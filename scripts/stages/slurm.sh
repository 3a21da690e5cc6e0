#!/usr/bin/env bash
# The fleet on a batch engine: a single-node Slurm cluster on this machine (munge, slurmctld and
# slurmd, configured for localhost in a scratch folder of the stage's own, started here and
# stopped at the end), the shipped images rehearsed as an array job of shares
# (scripts/fleet/slurm-array.sh), `migsim tally` of the shares, and the check that its lines,
# tally and exit status equal those of the same images rehearsed at one go here. When the
# cluster cannot start, the stage says why and fails: it never passes without having run.
# Ends with "N passed, N failed".
#   SLURM_SHARES=N   the array's size (default 4)
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
shares=${SLURM_SHARES:-4}
fail() {
  echo "slurm stage: $*"
  echo "0 passed, 1 failed"
  exit 1
}
for tool in munged slurmctld slurmd sbatch squeue scontrol; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup-machine.sh installs munge, slurmctld, slurmd and slurm-client)"
done

# migsim as the main job builds it.
mkdir -p build
if ! { cmake --preset main && cmake --build --preset main; } >build/main.slurm-build.log 2>&1; then
  tail -n 30 build/main.slurm-build.log
  fail "the main job's migsim does not build"
fi
migsim=$root/build/main/tools/migsim/migsim

# Everything of the cluster lies in one scratch folder: its key, sockets, state and logs.
scratch=$(mktemp -d /tmp/migsim-slurm-XXXXXX)
munge_pid= ctld_pid= slurmd_pid=
stop() {
  for pid in $slurmd_pid $ctld_pid $munge_pid; do
    kill "$pid" 2>/dev/null
  done
  for pid in $slurmd_pid $ctld_pid $munge_pid; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$scratch"
}
trap stop EXIT
mkdir -p "$scratch"/{munge,state,spool,log,shares}
chmod 700 "$scratch/munge"
head -c 1024 /dev/urandom >"$scratch/munge/munge.key"
chmod 400 "$scratch/munge/munge.key"
socket=$scratch/munge/munge.socket
munged --key-file="$scratch/munge/munge.key" --socket="$socket" --pid-file="$scratch/munge/munged.pid" \
       --log-file="$scratch/log/munged.log" --seed-file="$scratch/munge/seed" --foreground --force \
       >"$scratch/log/munged.out" 2>&1 &
munge_pid=$!
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.05; done
[ -S "$socket" ] || fail "munged did not start: $(tail -n 5 "$scratch/log/munged.out" "$scratch/log/munged.log" 2>/dev/null)"

# Two free ports on the loopback.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
ctld_port=$(free_port) slurmd_port=$(free_port)
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done
node=$(hostname -s)
cpus=$(nproc)
user=$(id -un)
conf=$scratch/slurm.conf
cat >"$conf" <<CONF
ClusterName=migsim
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool/%n
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=migsim Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$conf
slurmctld -D -f "$conf" >"$scratch/log/slurmctld.out" 2>&1 &
ctld_pid=$!
slurmd -D -f "$conf" -N "$node" >"$scratch/log/slurmd.out" 2>&1 &
slurmd_pid=$!
ready=
for _ in $(seq 200); do
  if scontrol ping >/dev/null 2>&1 && sinfo -h -N -o '%T' 2>/dev/null | grep -qE '^(idle|mixed|allocated)'; then
    ready=1
    break
  fi
  kill -0 "$ctld_pid" 2>/dev/null && kill -0 "$slurmd_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$ready" ]; then
  for f in slurmctld.out slurmctld.log slurmd.out slurmd.log; do
    [ -s "$scratch/log/$f" ] && { echo "--- $f"; tail -n 8 "$scratch/log/$f"; }
  done
  fail "the single-node cluster did not start (node state: $(sinfo -h -N -o '%T' 2>&1 | head -n 1))"
fi
echo "cluster  up: slurmctld on 127.0.0.1:$ctld_port, slurmd $node ($cpus CPUs)"

images=()
for i in examples/machines/*/; do images+=("$root/${i%/}"); done
# The array job, waited for; every task writes its share.
if ! job=$(sbatch --parsable --wait --array=1-"$shares" --chdir="$root" \
               --output="$scratch/log/task-%a.out" --export=ALL,MIGSIM="$migsim" \
               scripts/fleet/slurm-array.sh "$scratch/shares" "${images[@]}" 2>&1); then
  for f in "$scratch"/log/task-*.out; do [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 5 "$f"; }; done
  fail "the array job failed: $job"
fi
echo "array    job $job: $shares shares, $(ls "$scratch/shares" | wc -l) written"

# The tally of the shares against the same images rehearsed at one go.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-0}
"$migsim" tally "$scratch"/shares/share-*.json >"$scratch/tally.txt" 2>&1
tally_status=$?
"$migsim" upgrade -j "$cpus" -- "${images[@]}" >"$scratch/local.txt" 2>&1
local_status=$?
strip() { sed -E 's/  \([0-9.]+ s\)$//' "$1" | sort; }
if [ "$tally_status" != "$local_status" ] || ! diff <(strip "$scratch/local.txt") <(strip "$scratch/tally.txt") >"$scratch/diff.txt"; then
  head -n 20 "$scratch/diff.txt"
  fail "the merged tally (status $tally_status) differs from the local run's (status $local_status)"
fi
echo "agree    merged tally of $shares shares = local run: $(tail -n 1 "$scratch/local.txt") (status $local_status)"
echo "1 passed, 0 failed"
