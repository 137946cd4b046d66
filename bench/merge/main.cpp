// The mail merge as a whole process: the quillet executable turns a CSV of N records
// (10,000 by default) into one letter each, on 1, 2, 4 and 8 threads and on every
// processor; then the same over a million records, of which one shard of a hundred is
// made (every record is still read and its name checked), for the peak memory; then a
// single conversion, run many times. Reports letters per second, peak memory, the load
// of the machine and the targets: one thread at least 2,000 letters/s, all processors at
// least 0.7 x processors x the one-thread rate, peak memory below 100 MiB whatever the
// number of records, a single conversion under 5 ms.
//
// Usage: bench_merge [records] [template.odt] [big records, 0 for none]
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

// The machine's load average over the last minute.
double Load() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// A CSV of `records` people.
void WriteCsv(const std::string& path, int records) {
  std::ofstream csv(path, std::ios::binary);
  csv << "salutation,firstname,surname,employeeid,dobmmddyy,street,city,province,country,"
         "postalcode,startdatemmddyyyy,chairdirector,salary,dutiesdescription\r\n";
  for (int i = 1; i <= records; ++i)
    csv << "Dr,Arlen" << i << ",Vossberg" << i % 97 << "," << 100000 + i << ",090266,\"" << i
        << " Larchmont Road\",Eastholm,Northvale,Freeland,K7Q 2B9,"
        << "09232020,Marit Olsby,\"$" << 50000 + i << "\",Fun job\r\n";
}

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
  const int bigRecords = argc > 3 ? std::max(0, std::atoi(argv[3])) : 1000000;
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const double loadBefore = Load();

  char pattern[] = "/tmp/bench-merge-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  std::filesystem::copy_file(odt, dir + "/letter.odt");
  WriteCsv(dir + "/people.csv", records);
  auto merge = [&](const std::string& csv, int jobs, const std::string& shard = "") {
    // Into an empty directory each time: a run that replaces earlier files measures how
    // the file system flushes replaced files more than the merge.
    std::filesystem::remove_all(dir + "/letters");
    std::filesystem::create_directory(dir + "/letters");
    std::vector<std::string> args = {
        "letter.odt",        "--data", csv, "-o", "letters/{n}-{surname}.pdf", "--quiet", "-j",
        std::to_string(jobs)};
    if (!shard.empty()) args.insert(args.end(), {"--shard", shard});
    TRun r = Spawn(dir, args);
    if (r.status != 0) std::fprintf(stderr, "bench_merge: quillet exited %d\n", r.status);
    return r;
  };
  merge("people.csv", 1);  // the files exist and the caches are warm for the runs that count
  TRun one = merge("people.csv", 1);
  const double oneRate = records / one.seconds;
  std::printf("merge of %d letters from CSV into a pattern, whole process (load %.1f)\n", records,
              loadBefore);
  std::printf("  %2d thread:    %8.0f letters/s  %6.2f s  peak %6.1f MiB  (target >= 2000: %s)\n",
              1, oneRate, one.seconds, one.peakMiB, Verdict(oneRate >= 2000));
  double peakMiB = one.peakMiB;
  // 2, 4 and 8 threads, then every processor with its target.
  std::vector<int> counts;
  for (int jobs : {2, 4, 8})
    if (jobs < processors) counts.push_back(jobs);
  if (processors > 1) counts.push_back(processors);
  for (int jobs : counts) {
    TRun r = merge("people.csv", jobs);
    const double rate = records / r.seconds;
    peakMiB = std::max(peakMiB, r.peakMiB);
    std::printf(
        "  %2d threads:   %8.0f letters/s  %6.2f s  peak %6.1f MiB  %.2f x %d x the 1-thread rate",
        jobs, rate, r.seconds, r.peakMiB, rate / (jobs * oneRate), jobs);
    if (jobs == processors)
      std::printf("  (target >= 0.70: %s)", Verdict(rate >= 0.7 * processors * oneRate));
    std::printf("\n");
  }

  if (bigRecords > 0) {
    WriteCsv(dir + "/many.csv", bigRecords);
    const int shards = std::max(1, bigRecords / std::max(1, records));
    const std::string shard = "0/" + std::to_string(shards);
    TRun big = merge("many.csv", processors, shard);
    peakMiB = std::max(peakMiB, big.peakMiB);
    std::printf("  %d records, shard %s (%d letters), %d threads: %.2f s  peak %6.1f MiB\n",
                bigRecords, shard.c_str(), (bigRecords + shards - 1) / shards, processors,
                big.seconds, big.peakMiB);
    std::filesystem::remove(dir + "/many.csv");
  }
  std::printf("  peak memory below 100 MiB: %s (highest %.1f MiB)\n", Verdict(peakMiB < 100),
              peakMiB);

  constexpr int kSingles = 50;
  double singleSum = 0, singleBest = 1e9;
  for (int i = 0; i < kSingles; ++i) {
    TRun r = Spawn(dir, {"letter.odt", "-o", "single.pdf", "--quiet"});
    singleSum += r.seconds;
    singleBest = std::min(singleBest, r.seconds);
  }
  const double singleMs = singleSum / kSingles * 1000;
  std::printf("single conversion, whole process: mean %.2f ms, best %.2f ms  (target < 5: %s)\n",
              singleMs, singleBest * 1000, Verdict(singleMs < 5));
  std::printf("load average before %.1f, after %.1f\n", loadBefore, Load());
  std::filesystem::remove_all(dir);
  return 0;
}
