#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60), at most eight at a
# time, on a corpus made by fuzz/make_corpus.sh. Any crash, sanitizer report, time-out or
# oversized allocation fails the run; the input that found it is kept in fuzz-artifacts/ and
# the end of the target's log is printed. With the eleven targets the run takes about twice
# SECONDS after the build.
#   fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
parallel=$(($(nproc) < 8 ? $(nproc) : 8))

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWATERSHED_FUZZ=ON -DBUILD_TESTING=OFF > /dev/null
cmake --build build-fuzz -j"$(nproc)"
cmake -S . -B build > /dev/null && cmake --build build --target watershed -j"$(nproc)"

corpus=build-fuzz/corpus
rm -rf "$corpus" && fuzz/make_corpus.sh build/tools/segmentation/watershed "$corpus"
mkdir -p fuzz-artifacts

# Every target that was built runs, with an empty corpus if the tools made no seed for it.
targets=$(cd build-fuzz/fuzz && ls fuzz_* | sed 's/^fuzz_//')

run_one() {  # run_one TARGET: its exit status goes to build-fuzz/fuzz-TARGET.status
  local t=$1 scratch status=0
  scratch=$(mktemp -d)
  mkdir -p "$corpus/$t"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="fuzz-artifacts/$t-" "$scratch" "$corpus/$t" \
    > "build-fuzz/fuzz-$t.log" 2>&1 || status=$?
  rm -rf "$scratch"
  echo "$status" > "build-fuzz/fuzz-$t.status"
}

rm -f build-fuzz/fuzz-*.status build-fuzz/fuzz-*.log
for t in $targets; do
  while [ "$(jobs -pr | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_one "$t" &
done
wait

failed=0
for t in $targets; do
  status=$(cat "build-fuzz/fuzz-$t.status" 2> /dev/null || echo "no status")
  runs=$(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "build-fuzz/fuzz-$t.log" || true)
  echo "fuzz_$t: ${runs:-no stats}"
  if [ "$status" != 0 ]; then
    echo "fuzz_$t: FINDING (exit status $status), end of build-fuzz/fuzz-$t.log:"
    tail -n 40 "build-fuzz/fuzz-$t.log" | sed 's/^/  /'
    failed=1
  fi
done
exit $failed
