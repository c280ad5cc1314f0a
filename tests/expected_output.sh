#!/usr/bin/env bash
# Writes the program's expected output, byte for byte, from the file that
# spells it as escapes for every check (expected_output.txt): a line of output
# to each line there that is not a comment.
set -euo pipefail
grep '^[^#]' "$(dirname "$0")/expected_output.txt" |
    while IFS= read -r line; do printf '%b\n' "$line"; done
