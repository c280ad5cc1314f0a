#!/usr/bin/env bash
# Writes the program's expected output, byte for byte, for the shell checks:
# the lines of expected_output.txt as expected_output.cmake reads and checks
# them for the tests too, each escape made the byte it spells.
set -euo pipefail
cmake -P "$(dirname "$0")/expected_output.cmake" |
    while IFS= read -r line; do printf '%b\n' "$line"; done
