// The mail merge as a whole process: the quillet executable turns a CSV of N records
// (10,000 by default) into one letter each, on one thread and on every processor; then
// a single conversion, run many times. Reports letters per second, peak memory and the
// targets: one thread at least 2,000 letters/s, all processors at least 0.7 x processors
// x the one-thread rate, peak memory below 100 MiB, a single conversion under 5 ms.
//
// Usage: bench_merge [records] [template.odt]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct TRun {
  double seconds = 0;
  double peakMiB = 0;
  int status = -1;
};

// Runs the executable with `args` in `dir`, its output thrown away.
TRun Spawn(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string exe = QUILLET_EXE;
  argv.push_back(exe.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  TRun run;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.peakMiB = usage.ru_maxrss / 1024.0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::current_path(here);
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

const char* Verdict(bool ok) { return ok ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const std::string odt = argc > 2 ? argv[2] : QUILLET_SAMPLE_ODT;
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  char pattern[] = "/tmp/bench-merge-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  std::filesystem::copy_file(odt, dir + "/letter.odt");
  {
    std::ofstream csv(dir + "/people.csv", std::ios::binary);
    csv << "salutation,firstname,surname,employeeid,dobmmddyy,street,city,province,country,"
           "postalcode,startdatemmddyyyy,chairdirector,salary,dutiesdescription\r\n";
    for (int i = 1; i <= records; ++i)
      csv << "Dr,Arlen" << i << ",Vossberg" << i % 97 << "," << 100000 + i << ",090266,\"" << i
          << " Larchmont Road\",Eastholm,Northvale,Freeland,K7Q 2B9,"
          << "09232020,Marit Olsby,\"$" << 50000 + i << "\",Fun job\r\n";
  }
  auto merge = [&](int jobs) {
    // Into an empty directory each time: a run that replaces earlier files measures how
    // the file system flushes replaced files more than the merge.
    std::filesystem::remove_all(dir + "/letters");
    std::filesystem::create_directory(dir + "/letters");
    TRun r = Spawn(dir, {"letter.odt", "--data", "people.csv", "-o", "letters/{n}-{surname}.pdf",
                         "--quiet", "-j", std::to_string(jobs)});
    if (r.status != 0) std::fprintf(stderr, "bench_merge: quillet exited %d\n", r.status);
    return r;
  };
  merge(1);  // the files exist and the caches are warm for the runs that count
  TRun one = merge(1);
  TRun all = merge(processors);
  const double oneRate = records / one.seconds;
  const double allRate = records / all.seconds;
  const double scaleTarget = 0.7 * processors * oneRate;

  constexpr int kSingles = 50;
  double singleSum = 0, singleBest = 1e9;
  for (int i = 0; i < kSingles; ++i) {
    TRun r = Spawn(dir, {"letter.odt", "-o", "single.pdf", "--quiet"});
    singleSum += r.seconds;
    singleBest = std::min(singleBest, r.seconds);
  }
  const double singleMs = singleSum / kSingles * 1000;

  std::printf("merge of %d letters from CSV into a pattern, whole process\n", records);
  std::printf("  1 thread:     %8.0f letters/s  %6.2f s  peak %6.1f MiB  (target >= 2000: %s)\n",
              oneRate, one.seconds, one.peakMiB, Verdict(oneRate >= 2000));
  std::printf("  %2d threads:   %8.0f letters/s  %6.2f s  peak %6.1f MiB  (target >= %.0f: %s)\n",
              processors, allRate, all.seconds, all.peakMiB, scaleTarget,
              Verdict(allRate >= scaleTarget));
  std::printf("  peak memory below 100 MiB: %s\n", Verdict(one.peakMiB < 100 && all.peakMiB < 100));
  std::printf("single conversion, whole process: mean %.2f ms, best %.2f ms  (target < 5: %s)\n",
              singleMs, singleBest * 1000, Verdict(singleMs < 5));
  std::filesystem::remove_all(dir);
  return 0;
}
