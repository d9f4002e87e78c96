#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60), eight at a time,
# on a corpus made by fuzz/make_corpus.sh. Any crash, sanitizer report, time-out or oversized
# allocation fails the run; the input that found it is kept in fuzz-artifacts/.
#   fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWATERSHED_FUZZ=ON -DBUILD_TESTING=OFF > /dev/null
cmake --build build-fuzz -j"$(nproc)"
cmake -S . -B build > /dev/null && cmake --build build --target watershed -j"$(nproc)"

corpus=build-fuzz/corpus
rm -rf "$corpus" && fuzz/make_corpus.sh build/tools/segmentation/watershed "$corpus"
mkdir -p fuzz-artifacts

targets=$(cd "$corpus" && ls)
failed=0
run_one() {
  local t=$1
  local scratch
  scratch=$(mktemp -d)
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="fuzz-artifacts/$t-" "$scratch" "$corpus/$t" > "build-fuzz/fuzz-$t.log" 2>&1
  local status=$?
  rm -rf "$scratch"
  return $status
}
pids=()
names=()
for t in $targets; do
  [ -x "build-fuzz/fuzz/fuzz_$t" ] || continue
  run_one "$t" &
  pids+=($!)
  names+=("$t")
  if [ ${#pids[@]} -ge 8 ]; then
    for i in "${!pids[@]}"; do
      if ! wait "${pids[$i]}"; then echo "fuzz_${names[$i]}: FINDING (see build-fuzz/fuzz-${names[$i]}.log)"; failed=1; fi
    done
    pids=()
    names=()
  fi
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then echo "fuzz_${names[$i]}: FINDING (see build-fuzz/fuzz-${names[$i]}.log)"; failed=1; fi
done
for t in $targets; do
  [ -f "build-fuzz/fuzz-$t.log" ] && echo "fuzz_$t: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "build-fuzz/fuzz-$t.log" || echo 'no stats')"
done
exit $failed
