#!/usr/bin/env bash
# Times the `vxl api` commands a user runs over a recording of a few thousand calls, as
# admin_recording writes it, and keeps every command's output for a byte-for-byte comparison
# between two builds.
# Usage: bench/analyze_loop.sh BUILD_DIR [CALLS] [OUT_DIR]
set -euo pipefail
build=$(cd "$1" && pwd); calls=${2:-3000}; out=${3:-$(mktemp -d)}
mkdir -p "$out"; work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"; touch brantiq.yaml; mkdir .brantiq
db=.brantiq/recordings.db
{ read -r base run; read -r -a targets; } < <("$build/admin_recording" "$db" "$calls")
vxl=$build/vxl

step() {  # step NAME COMMAND...: runs it once, prints its wall time, keeps stdout and stderr
    local name=$1; shift
    local start end
    start=$(date +%s.%N)
    "$@" >"$out/$name.out" 2>"$out/$name.err" || echo "exit $?" >>"$out/$name.err"
    end=$(date +%s.%N)
    printf '%-28s %8.3f s\n' "$name" "$(echo "$end - $start" | bc)"
}

printf '%s calls, %s business APIs; outputs in %s\n' "$calls" "${#targets[@]}" "$out"
step deps "$vxl" api analyze deps --db "$db" -s "$base" --json
step login "$vxl" api analyze login --db "$db" -s "$base" --json
step convert_one "$vxl" api analyze convert --db "$db" --session-id "$base" --call-id "${targets[7]}" --stdout
convert_all() {
    for id in "${targets[@]}"; do "$vxl" api analyze convert --db "$db" --session-id "$base" --call-id "$id"; done
    cat .brantiq/*.json
}
[ -n "${SKIP_EVERY:-}" ] || step convert_every_api convert_all
step links "$vxl" api analyze links --db "$db" --call-id "${targets[1]}" --json
step diff "$vxl" api analyze diff --db "$db" --baseline-session "$base" --run-session "$run" -o diff.md
cp "$work/diff.md" "$out/diff.md" 2>/dev/null || true
step report "$vxl" api analyze report --db "$db" --session-id "$run" --baseline-session-id "$base" --include-diff -o report.html
sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}[ T][0-9:.]+//g' "$work/report.html" >"$out/report.html" 2>/dev/null || true
step search "$vxl" api record search --db "$db" --path res7/ --limit 5000 --json
step calls "$vxl" api record calls --db "$db" -s "$base" --json
step calls_contains "$vxl" api record calls --db "$db" -s "$base" --path res7/ --json
