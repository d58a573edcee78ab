#!/usr/bin/env bash
# Runs every benchmark from the build folder given and prints one table.
# Exits non-zero when a benchmark could not run; a missed target is only
# shown in the table.
set -uo pipefail
build=$1
export QT_QPA_PLATFORM=offscreen
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
memory=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
echo "Machine: $(. /etc/os-release && echo "$PRETTY_NAME"), $(nproc) cores ($cpu), $memory"
echo
echo "| benchmark | ours | reference | ratio | target | result |"
echo "|---|---|---|---|---|---|"
failed=()
for benchmark in bench_extract_between bench_real_server bench_latency bench_end_to_end bench_idle_cpu bench_save_memory bench_hostile bench_cookie_flood bench_archive bench_keep bench_limit_rate bench_startup bench_spanned; do
    "$build/bench/$benchmark" || failed+=("$benchmark")
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "Could not run: ${failed[*]}" >&2
    exit 1
fi
