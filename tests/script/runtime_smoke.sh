#!/usr/bin/env bash
# The runtime starts and stops its services in order: the log opens and closes
# in "tarnix.log", and the memory report reaches standard error.
set -euo pipefail
tarnix=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

"$tarnix" 2>stderr.txt
grep -qx "INFO: Log initialized" tarnix.log
grep -qx "INFO: Log closed" tarnix.log
grep -qx "INFO: Stopping worker threads..." stderr.txt
grep -qx "INFO: Memory usage stats:" stderr.txt
grep -q "^INFO:  Total allocations: " stderr.txt
test ! -e memory.txt
echo "runtime smoke: ok"
