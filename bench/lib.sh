# shellcheck shell=bash
# Sourced first by the benchmarks: stops at the first failure, works from the
# repository's root wherever the script was started from, and reads the one
# argument each takes, a count of rounds.
# Usage, at the top of a script: source "$(dirname "$0")/lib.sh"
set -euo pipefail
cd "$(dirname "$0")/.."

# Sets rounds to the script's first argument, or to the default; anything but a
# positive count ends the run with the usage line.
read_rounds() {  # default, what a round is, the script's arguments...
    local default=$1 what=$2
    shift 2
    rounds=${1:-$default}
    if ! [[ $rounds =~ ^[1-9][0-9]*$ ]]; then
        echo "usage: bench/${0##*/} [$what, default $default]" >&2
        exit 2
    fi
}
