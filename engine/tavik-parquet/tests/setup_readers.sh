#!/bin/sh
# Installs the npm packages that the tests use as independent Parquet and
# Arrow readers into a folder of the build tree, once, and copies the reader
# scripts next to them so that node resolves the packages from there.
# Usage: setup_readers.sh <folder> <scripts folder>
set -eu
dir="$1"
scripts="$2"
mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9
if [ ! -f "$dir/.installed" ]; then
  npm install --prefix "$dir" --no-audit --no-fund --loglevel=error \
    @duckdb/node-api@1.5.6-r.1 hyparquet@1.33.0 apache-arrow@21.2.0 >&2
  touch "$dir/.installed"
fi
# Tests of other processes may be running these scripts: replace each one
# whole (rename), never truncate it in place.
for script in "$scripts"/*.mjs; do
  name=$(basename "$script")
  cmp -s "$script" "$dir/$name" && continue
  cp "$script" "$dir/.$name.$$"
  mv -f "$dir/.$name.$$" "$dir/$name"
done
