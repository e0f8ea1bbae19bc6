#!/usr/bin/env bash
# Converts every API of an admin recording one by one with two builds of vxl, once with the
# session facts kept between conversions and once with none kept, and compares the documents
# (each as written, and the files left with their plans) byte for byte: all four sets must be the same.
# Usage: bench/convert_compare.sh OLD_BUILD_DIR NEW_BUILD_DIR [CALLS]
set -euo pipefail
old=$(cd "$1" && pwd); new=$(cd "$2" && pwd); calls=${3:-3000}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"; touch brantiq.yaml; mkdir .brantiq
db=.brantiq/recordings.db
{ read -r base _run; read -r -a targets; } < <("$new/admin_recording" "$db" "$calls")

convert_all() {  # convert_all VXL OUT kept|none
    local vxl=$1 out=$2 mode=$3
    mkdir -p "$out/docs" "$out/each"
    local id written
    for id in "${targets[@]}"; do
        [ "$mode" = kept ] || rm -rf "$out/docs/convert_cache"
        written=$("$vxl" api analyze convert --db "$db" --session-id "$base" --call-id "$id" --output-dir "$out/docs")
        # A later API may take the same file: each document is kept as it was written.
        cp "${written#Written to: }" "$out/each/$id.json"
    done
    rm -rf "$out/docs/convert_cache"
}

convert_all "$old/vxl" old_kept kept & convert_all "$old/vxl" old_none none &
convert_all "$new/vxl" new_kept kept & convert_all "$new/vxl" new_none none &
wait
status=0
for set in old_none new_kept new_none; do
    if diff -r old_kept "$set" >/dev/null; then
        echo "$calls calls: $set same as old_kept ($(ls old_kept/each | wc -l) documents, $(ls old_kept/docs | wc -l) files)"
    else
        echo "$calls calls: $set DIFFERS from old_kept:"; diff -rq old_kept "$set" | head -20; status=1
    fi
done
exit $status
