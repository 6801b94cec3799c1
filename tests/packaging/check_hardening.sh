#!/usr/bin/env bash
# Builds the hardening probe (hardening_probe/) with the project's hardening flags in an optimised
# build and checks it with hardening-check: stack protector, fortified functions, PIE, RELRO and
# immediate binding. Runs in every build, also a sanitized one, whose own programs go without the
# flags (the package test checks the programs of a hardened build).
#
#   check_hardening.sh SOURCE_DIR CXX_COMPILER
set -euo pipefail
source_dir=$1
compiler=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$source_dir/tests/packaging/hardening_probe" -B "$work" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$compiler" -DQIRVO_SOURCE_DIR="$source_dir" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; echo "FAIL: configure the probe" >&2; exit 1; }
cmake --build "$work" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; echo "FAIL: build the probe" >&2; exit 1; }

IFS=';' read -r -a unchecked <"$work/unchecked.txt"
[ "${unchecked[0]}" = ON ] || { echo "FAIL: the hardening flags were not applied" >&2; exit 1; }
unchecked=("${unchecked[@]:1}")
for required in --nopie --nostackprotector --nofortify --norelro --nobindnow; do
  for option in "${unchecked[@]}"; do
    [ "$option" != "$required" ] || { echo "FAIL: an optimised build leaves out $option" >&2; exit 1; }
  done
done
hardening-check "${unchecked[@]}" "$work/hardening-probe" || { echo "FAIL: hardening-check" >&2; exit 1; }
echo "hardening probe checked"
