// Benchmark of the watershed command: our seeds, growing and means against VIGRA's library
// calls, stage by stage and as whole commands, on generated photograph-like images of about
// 1, 4 and 16 megapixels. Run by hand:
//
//   watershed_bench [--sizes 1,4,16] [--dir DIR]
//
// For every size it prints the time of each stage on both paths (ours: the best of five
// runs; the library's: one run), each run on freshly mapped memory like a new process, checks that
// both give the same labels and output, runs the `watershed` command and the same command built on
// the library calls (this program with --library-command) as processes, and reports their wall time
// and peak memory (ru_maxrss) in bytes per input pixel.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/photo_like_image.h"
#include "tests/segmentation/reference_stages.h"
#include "tools/segmentation/vigra_watershed.h"
#include "vil/vil_load.h"
#include "vil/vil_save.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stages {
  double gradient, seeds, growing, means;
};

// Our pipeline, stage by stage, as watershedSegmentation runs it.
Stages ourStages(vigra::BImage const& in, vigra::BImage& out, vigra::BasicImage<int>& result) {
  const int w = in.width(), h = in.height();
  Stages t{};
  auto start = Clock::now();
  watershed_detail::WorkingMemory memory(w, h);
  vigra::BasicImageView<float> gradientmag(memory.gradientmag(), w, h);
  {
    vigra::BasicImageView<double> gradientx(memory.gradientx(), w, h);
    vigra::BasicImageView<double> gradienty(memory.gradienty(), w, h);
    gradientRelief(in, gradientx, gradienty, gradientmag, 0.8);
  }
  t.gradient = millisecondsSince(start);
  watershed_detail::WorkingMemory::reuse();
  vigra::BasicImageView<int> labels(memory.labels(), w, h);
  start = Clock::now();
  const int max_region_label = findSeeds(gradientmag, labels);
  t.seeds = millisecondsSince(start);
  start = Clock::now();
  growRegions(gradientmag, labels, max_region_label, memory.growingScratch());
  t.growing = millisecondsSince(start);
  start = Clock::now();
  writeRegionMeans(in, labels, max_region_label, out);
  t.means = millisecondsSince(start);
  std::memcpy(result.begin(), labels.data(), sizeof(int) * static_cast<std::size_t>(w) * h);
  return t;
}

// The library-call pipeline, stage by stage, as reference::watershedSegmentation runs it.
Stages libraryStages(vigra::BImage const& in, vigra::BImage& out, vigra::BasicImage<int>& labels) {
  const int w = in.width(), h = in.height();
  Stages t{};
  auto start = Clock::now();
  vigra::BasicImage<double> gradientx(w, h), gradienty(w, h);
  vigra::BasicImage<float> gradientmag(w, h);
  gradientRelief(in, gradientx, gradienty, gradientmag, 0.8);
  t.gradient = millisecondsSince(start);
  start = Clock::now();
  const int max_region_label = reference::findSeeds(gradientmag, labels);
  t.seeds = millisecondsSince(start);
  start = Clock::now();
  reference::growRegions(gradientmag, labels, max_region_label);
  t.growing = millisecondsSince(start);
  start = Clock::now();
  reference::writeRegionMeans(in, labels, max_region_label, out);
  t.means = millisecondsSince(start);
  return t;
}

struct Run {
  double milliseconds;
  long peak_kilobytes;
  int status;
};

// Runs a program as a process and measures it.
Run runProcess(std::vector<std::string> const& argv) {
  std::vector<char*> args;
  for (std::string const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  return {millisecondsSince(start), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::vector<char> fileBytes(std::string const& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

// The watershed command on the library calls: load, segment plane 0, save.
int libraryCommand(const char* input, const char* output) {
  const vil_byte_image im(vil_load(input));
  if (!im || im.ni() == 0 || im.nj() == 0) return 1;
  const vil_byte_image result = segmentFirstPlane(im, [](vigra::BImage& in, vigra::BImage& out) {
    reference::watershedSegmentation(in, out, 0.8);
  });
  return vil_save(result, output) ? 0 : 1;
}

// Writes the benchmark image of the given size as PGM.
bool writeImage(int w, int h, int megapixels, std::string const& path) {
  const vigra::BImage in = bench::photo_like_image(w, h, 20240 + megapixels);
  vil_byte_image im(static_cast<unsigned>(w), static_cast<unsigned>(h));
  for (int y = 0; y < h; ++y) std::memcpy(&im(0, y), in[y], static_cast<std::size_t>(w));
  return vil_save(im, path.c_str());
}

void benchmark(int megapixels, std::string const& dir, std::string const& self) {
  // 4:3 images of about 1, 4 or 16 megapixels.
  const int unit = megapixels == 1 ? 1 : megapixels == 4 ? 2 : 4;
  const int w = 1152 * unit, h = 864 * unit;
  const double pixels = static_cast<double>(w) * h;
  std::printf("\n%d x %d (%.1f megapixels)\n", w, h, pixels / 1e6);

  // The commands first, while this process is small: a child's peak memory includes what
  // it had as a copy of this process before it started the command.
  const std::string input = dir + "/bench-" + std::to_string(megapixels) + ".pgm";
  const std::string ours_file = dir + "/ours-" + std::to_string(megapixels) + ".pgm";
  const std::string library_file = dir + "/library-" + std::to_string(megapixels) + ".pgm";
  if (!writeImage(w, h, megapixels, input)) {
    std::printf("  cannot write %s\n", input.c_str());
    return;
  }
  const Run command = runProcess({WATERSHED_EXE, input, ours_file});
  const Run library_command = runProcess({self, "--library-command", input, library_file});
  const bool same_files = command.status == 0 && library_command.status == 0 &&
                          fileBytes(ours_file) == fileBytes(library_file);
  std::remove(input.c_str());
  std::remove(ours_file.c_str());
  std::remove(library_file.c_str());

  const vigra::BImage in = bench::photo_like_image(w, h, 20240 + megapixels);
  vigra::BImage ours_out(w, h), library_out(w, h);
  vigra::BasicImage<int> ours_labels(w, h), library_labels(w, h);
  Stages ours = ourStages(in, ours_out, ours_labels);
  for (int run = 1; run < 5; ++run) {
    const Stages again = ourStages(in, ours_out, ours_labels);
    ours = {std::min(ours.gradient, again.gradient), std::min(ours.seeds, again.seeds),
            std::min(ours.growing, again.growing), std::min(ours.means, again.means)};
  }
  const Stages library = libraryStages(in, library_out, library_labels);
  const bool same_labels =
      std::equal(ours_labels.begin(), ours_labels.end(), library_labels.begin());
  const bool same_output = std::equal(ours_out.begin(), ours_out.end(), library_out.begin());

  std::printf("  %-26s %12s %12s %9s\n", "stage (ms)", "ours", "library", "speed-up");
  const auto row = [](const char* name, double a, double b) {
    std::printf("  %-26s %12.1f %12.1f %8.1fx\n", name, a, b, b / a);
  };
  row("gradient (VIGRA filters)", ours.gradient, library.gradient);
  row("seeds", ours.seeds, library.seeds);
  row("region growing", ours.growing, library.growing);
  row("region means", ours.means, library.means);
  std::printf("  seeds + growing = %.2f x our gradient stage\n",
              (ours.seeds + ours.growing) / ours.gradient);
  std::printf("  same labels: %s, same output: %s\n", same_labels ? "yes" : "NO",
              same_output ? "yes" : "NO");
  std::printf("  %-26s %12s %12s\n", "whole command", "watershed", "library");
  std::printf("  %-26s %12.1f %12.1f %8.1fx\n", "  wall time (ms)", command.milliseconds,
              library_command.milliseconds, library_command.milliseconds / command.milliseconds);
  std::printf("  %-26s %12.1f %12.1f\n", "  peak memory (B/pixel)",
              command.peak_kilobytes * 1024.0 / pixels,
              library_command.peak_kilobytes * 1024.0 / pixels);
  std::printf("  output files identical: %s\n", same_files ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
  // Large blocks come from fresh mappings every time, as in a new process: without this,
  // glibc raises the threshold after the first free and later runs reuse paged-in memory.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  if (argc == 4 && std::strcmp(argv[1], "--library-command") == 0)
    return libraryCommand(argv[2], argv[3]);
  std::vector<int> sizes{1, 4, 16};
  std::string dir = "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sizes") == 0) {
      sizes.clear();
      for (char* s = std::strtok(argv[i + 1], ","); s; s = std::strtok(nullptr, ","))
        sizes.push_back(std::atoi(s));
    } else if (std::strcmp(argv[i], "--dir") == 0) {
      dir = argv[i + 1];
    }
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  for (int megapixels : sizes)
    if (megapixels == 1 || megapixels == 4 || megapixels == 16) benchmark(megapixels, dir, self);
  return 0;
}
