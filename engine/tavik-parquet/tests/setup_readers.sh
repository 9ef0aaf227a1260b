#!/bin/sh
# Prepares the npm packages that the tests use as independent Parquet and
# Arrow readers: scripts/setup installs them into <folder>; this checks they
# are there, naming any that is missing, and puts the reader scripts next to
# them so that node resolves the packages from there. Scripts are replaced
# only when they changed, and atomically, since other test processes may be
# running them.
# Usage: setup_readers.sh <folder> <scripts folder>
set -eu
dir="$1"
scripts="$2"
for package in @duckdb/node-api hyparquet apache-arrow; do
  if [ ! -f "$dir/node_modules/$package/package.json" ]; then
    echo "the npm package $package is missing from $dir: run scripts/setup" >&2
    exit 1
  fi
done
exec 9>"$dir/.lock"
flock 9
for script in "$scripts"/*.mjs; do
  target="$dir/$(basename "$script")"
  if ! cmp -s "$script" "$target"; then
    cp "$script" "$target.$$"
    mv "$target.$$" "$target"
  fi
done
