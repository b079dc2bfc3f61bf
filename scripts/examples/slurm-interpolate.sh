#!/usr/bin/env bash
# Interpolates every video of a folder as a Slurm job array: one array task per video, each a
# korvessa-cli process of its own, so a broken video fails only its own task.
#
#   sbatch --array=0-$(( $(ls clips/*.mp4 | wc -l) - 1 )) scripts/examples/slurm-interpolate.sh clips 60
#
# The folder must be reachable at the same path from every node (a shared file system); each
# output lands beside its source, in the numbered folder the run picks. A failed task can be
# sent again alone: sbatch --array=7 scripts/examples/slurm-interpolate.sh clips 60
#SBATCH --job-name=korvessa-interpolate
#SBATCH --cpus-per-task=4
#SBATCH --mem=2G
#SBATCH --time=01:00:00
#SBATCH --output=korvessa-interpolate_%A_%a.out
set -euo pipefail

folder=${1:?usage: slurm-interpolate.sh FOLDER [FPS]}
fps=${2:-30}

mapfile -t videos < <(find "$folder" -maxdepth 1 -type f -name '*.mp4' | sort)
index=${SLURM_ARRAY_TASK_ID:?run this through sbatch --array}
if ((index >= ${#videos[@]})); then
  echo "No video for array task $index (${#videos[@]} in $folder)" >&2
  exit 2
fi

# The exit status is the task's: 0 written, 1 the workflow failed, 2 a usage error, 130 stopped
# (scancel sends SIGTERM, which korvessa-cli takes as Stop).
exec korvessa-cli interpolate --fps "$fps" --log "korvessa-interpolate_${SLURM_ARRAY_JOB_ID:-0}_${index}.log" \
  "${videos[$index]}"
