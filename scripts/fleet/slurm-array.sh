#!/usr/bin/env bash
# A fleet as a Slurm array job: each task rehearses one share of the images.
#   sbatch --array=1-N scripts/fleet/slurm-array.sh SHARES IMAGE... [-- MIGSIM-OPTION...]
# then, when every task has ended: migsim tally SHARES/share-*.json [--junit F] [--html F].
# MIGSIM names the migsim binary every node runs (default: the main job's build, build/main,
# of the folder the job was submitted from).
#SBATCH --job-name=migsim-fleet
#SBATCH --ntasks=1
set -uo pipefail
: "${SLURM_ARRAY_TASK_ID:?run this with sbatch --array=1-N}"
: "${SLURM_ARRAY_TASK_COUNT:?run this with sbatch --array=1-N}"
here=${SLURM_SUBMIT_DIR:-$(pwd)}
exec bash "$here/scripts/fleet/share.sh" "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" "$@"
