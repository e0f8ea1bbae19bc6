#!/usr/bin/env bash
# Peak memory (maximum resident set size) and wall time of `vxl api analyze diff` and of
# `vxl api analyze report --include-diff` over admin_recording's recordings of a few sizes and
# over busy_endpoint_recording's one endpoint of large calls; keeps the outputs for a
# byte-for-byte comparison between two builds.
# Usage: bench/diff_memory.sh BUILD_DIR [OUT_DIR]   (SIZES="3000 12000 48000 96000", BUSY="300 1024")
set -euo pipefail
build=$(cd "$1" && pwd); out=${2:-$(mktemp -d)}
mkdir -p "$out"; out=$(cd "$out" && pwd); work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"; touch brantiq.yaml; mkdir .brantiq
db=.brantiq/recordings.db
vxl=$build/vxl

peak() {  # peak NAME COMMAND...: runs it once, prints its maximum resident set size and wall time
    local name=$1; shift
    /usr/bin/time -f '%M %e' -o "$work/rss" "$@" >"$out/$name.out" 2>"$out/$name.err" || echo "exit $?" >>"$out/$name.err"
    read -r kb seconds < <(tail -1 "$work/rss")
    printf '%-24s %9.1f MB %7.2f s\n' "$name" "$(echo "$kb / 1024" | bc -l)" "$seconds"
}

measure() {  # measure LABEL BASE RUN
    peak "diff_$1" "$vxl" api analyze diff --db "$db" --baseline-session "$2" --run-session "$3" -o diff.json
    cp diff.json "$out/diff_$1.json"
    peak "report_$1" "$vxl" api analyze report --db "$db" --session-id "$3" --baseline-session-id "$2" \
        --include-diff -o report.html
    sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}[ T][0-9:.]+//g' report.html >"$out/report_$1.html"
}

printf 'outputs in %s\n' "$out"
for calls in ${SIZES:-3000 12000 48000 96000}; do
    read -r base run < <("$build/admin_recording" "$db" "$calls" | head -1)
    measure "$calls" "$base" "$run"
done
read -r busy_calls busy_kb <<<"${BUSY:-300 1024}"
read -r base run < <("$build/busy_endpoint_recording" "$db" "$busy_calls" "$busy_kb")
measure "busy_${busy_calls}x${busy_kb}k" "$base" "$run"
