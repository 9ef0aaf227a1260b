#!/bin/sh
# Installs the crash-dump reader the tests check our dumps with (the npm
# package "minidump", used for its prebuilt minidump_stackwalk and dump_syms
# only; its install script, which would rebuild them, is skipped) into a
# folder of the build tree, once.
# Usage: setup_checker.sh <folder>
set -eu
dir="$1"
mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9
if [ ! -f "$dir/.installed" ]; then
  npm install --prefix "$dir" --ignore-scripts --no-audit --no-fund --loglevel=error minidump@0.26.0 >&2
  touch "$dir/.installed"
fi
