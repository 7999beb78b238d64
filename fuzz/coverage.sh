#!/usr/bin/env bash
# Replays the fuzzers' corpora through a build with clang's source coverage, and reports how much
# of src/ they run: the summary per file, then each line of src/ that no input ran.
#
#   bash fuzz/coverage.sh [--load DIR]... [--dialogue DIR]...
#
# Each fuzzer replays the directories given for it, or else its seeds in fuzz/corpus/; give it the
# directories a long fuzzer run left.
# The build goes to build/coverage (COVERAGE_BUILD takes its place). Needs clang and its
# llvm-profdata and llvm-cov (COVERAGE_LLVM_SUFFIX, "-14" by default, names their version).
set -euo pipefail
cd "$(dirname "$0")/.."
load=()
dialogue=()
while (($# > 0)); do
  case $1 in
    --load) load+=("$(realpath "$2")") ;;
    --dialogue) dialogue+=("$(realpath "$2")") ;;
    *) echo "usage: $0 [--load DIR]... [--dialogue DIR]..." >&2; exit 2 ;;
  esac
  shift 2
done
((${#load[@]} > 0)) || load=("$PWD/fuzz/corpus/load")
((${#dialogue[@]} > 0)) || dialogue=("$PWD/fuzz/corpus/dialogue")
build=${COVERAGE_BUILD:-build/coverage}
suffix=${COVERAGE_LLVM_SUFFIX--14}

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF -DPHONEBOOK_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping -fcoverage-compilation-dir=$PWD" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" > /dev/null
cmake --build "$build" --target load_fuzzer dialogue_fuzzer > /dev/null

profiles=$(mktemp -d)
trap 'rm -rf "$profiles"' EXIT
# -runs=0: run every input of the corpus once, then stop.
LLVM_PROFILE_FILE="$profiles/load.profraw" "$build/fuzz/load_fuzzer" -runs=0 "${load[@]}" \
  > "$profiles/load.log" 2>&1
LLVM_PROFILE_FILE="$profiles/dialogue.profraw" "$build/fuzz/dialogue_fuzzer" -runs=0 "${dialogue[@]}" \
  > "$profiles/dialogue.log" 2>&1
"llvm-profdata$suffix" merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"

# Only src/ counts: the fuzzers and the test helpers they share are left out.
only_src=(-instr-profile "$profiles/merged.profdata" -ignore-filename-regex='(^|/)(fuzz|tests|testing)/'
          "$build/fuzz/load_fuzzer" -object "$build/fuzz/dialogue_fuzzer")
"llvm-cov$suffix" report "${only_src[@]}"
echo
echo "lines of src/ that no input ran:"
"llvm-cov$suffix" show "${only_src[@]}" -show-line-counts -use-color=false |
  awk '
    /^[^ ].*:$/ { file = substr($0, 1, length($0) - 1); next }
    /^ *[0-9]+\| *0\|/ && file ~ /^src\// { split($0, f, "|"); gsub(/ /, "", f[1]); print file ":" f[1] ":" f[3] }'
