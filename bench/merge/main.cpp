// The mail merge as a whole process: the quillet executable turns a CSV of N records
// (10,000 by default) into one letter each, on 1, 2, 4 and 8 threads and on every
// processor; then the same over a million records, of which one shard of a hundred is
// made (every record is still read and its name checked), for the peak memory; then a
// single conversion, run many times. Reports letters per second, peak memory, the load
// of the machine, and beside each thread count the same letters made by as many separate
// one-thread processes of one shard each (what the machine and its file system allow);
// and the targets: one thread at least 2,000 letters/s, all processors at least 0.7 x
// processors x the one-thread rate, peak memory below 100 MiB whatever the number of
// records, a single conversion under 5 ms.
//
// Then invoices (bench/merge/make-invoice.py's template: 20 items a record, NDJSON, de-CH)
// on one thread and on all (target: 1,000 invoices/s on one, peak memory below 100 MiB),
// and a large NDJSON input (1 GiB by default) of which one shard is made, for flat memory.
//
// Usage: bench_merge [records] [template.odt] [big records, 0 for none] [NDJSON MiB, 0 for none]
// QUILLET_BENCH_EXE=a:b runs those executables instead of this build's, each row of one
// after the same row of the other, so that a before/after comparison shares the load.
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

// NDJSON invoices: `records` lines of a customer and `items` items each. With
// `padding`, every record carries a note of that many bytes, for a large input made
// quickly.
void WriteInvoices(const std::string& path, int64_t records, int items, size_t padding = 0) {
  std::ofstream out(path, std::ios::binary);
  const std::string note(padding, 'x');
  std::string line;
  for (int64_t r = 1; r <= records; ++r) {
    line = "{\"number\":" + std::to_string(r) +
           ",\"date\":\"2027-01-04\",\"customer\":{\"name\":\"Ada " + std::to_string(r) +
           "\",\"street\":\"" + std::to_string(r % 200 + 1) +
           " Larchmont Road\",\"postcode\":\"8000\",\"city\":\"Zurich\",\"vip\":" +
           (r % 3 == 0 ? "true" : "false") + "},\"items\":[";
    int64_t cents = 0;
    for (int i = 0; i < items; ++i) {
      const int64_t amount = 1000 + (r * 7 + i * 13) % 9000;
      cents += amount;
      if (i) line += ',';
      line += "{\"sku\":\"A" + std::to_string(i) + "-" + std::to_string(r % 1000) +
              "\",\"description\":\"Widget of kind " + std::to_string(i) +
              "\",\"quantity\":" + std::to_string(i % 5 + 1) +
              ",\"amount\":" + std::to_string(amount / 100) + "." + (amount % 100 < 10 ? "0" : "") +
              std::to_string(amount % 100) + "}";
    }
    line += "],\"total\":" + std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") +
            std::to_string(cents % 100);
    if (r % 4 == 0) line += ",\"discount\":{\"percent\":5}";
    if (padding) line += ",\"note\":\"" + note + "\"";
    line += "}\n";
    out << line;
  }
}

// Starts the executable with `args` in `dir`, its output thrown away; 0 when it cannot.
pid_t Start(std::string exe, const std::string& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv;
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
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  std::filesystem::current_path(here);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for a child started by Start; its exit status, or -1.
int Wait(pid_t pid, rusage* usage = nullptr) {
  int status = 0;
  if (pid <= 0 || wait4(pid, &status, 0, usage) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the executable with `args` in `dir`, its output thrown away.
TRun Spawn(const std::string& exe, const std::string& dir, const std::vector<std::string>& args) {
  TRun run;
  const auto t0 = std::chrono::steady_clock::now();
  rusage usage{};
  run.status = Wait(Start(exe, dir, args), &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.peakMiB = usage.ru_maxrss / 1024.0;
  return run;
}

const char* Verdict(bool ok) { return ok ? "met" : "MISSED"; }

// The executables to measure: this build's, or those of QUILLET_BENCH_EXE.
std::vector<std::string> Executables() {
  std::vector<std::string> exes;
  if (const char* list = std::getenv("QUILLET_BENCH_EXE"); list && *list) {
    std::string all = list;
    for (size_t from = 0; from <= all.size();) {
      size_t to = all.find(':', from);
      if (to == std::string::npos) to = all.size();
      if (to > from) exes.push_back(all.substr(from, to - from));
      from = to + 1;
    }
  }
  if (exes.empty()) exes.push_back(QUILLET_EXE);
  return exes;
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const std::string odt = argc > 2 ? argv[2] : QUILLET_SAMPLE_ODT;
  const int bigRecords = argc > 3 ? std::max(0, std::atoi(argv[3])) : 1000000;
  // The NDJSON input read in flat memory, in MiB (0: none).
  const int64_t streamMiB = argc > 4 ? std::max(0, std::atoi(argv[4])) : 1024;
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const double loadBefore = Load();
  const std::vector<std::string> exes = Executables();
  const size_t n = exes.size();
  // With several executables, each line says which one it measured.
  auto label = [&](size_t e) { return n > 1 ? "[" + std::to_string(e + 1) + "] " : std::string(); };
  for (size_t e = 0; n > 1 && e < n; ++e) std::printf("[%zu] %s\n", e + 1, exes[e].c_str());

  char pattern[] = "/tmp/bench-merge-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  std::filesystem::copy_file(odt, dir + "/letter.odt");
  WriteCsv(dir + "/people.csv", records);
  auto merge = [&](size_t e, const std::string& csv, int jobs, const std::string& shard = "") {
    // Into an empty directory each time: a run that replaces earlier files measures how
    // the file system flushes replaced files more than the merge.
    std::filesystem::remove_all(dir + "/letters");
    std::filesystem::create_directory(dir + "/letters");
    std::vector<std::string> args = {
        "letter.odt",        "--data", csv, "-o", "letters/{n}-{surname}.pdf", "--quiet", "-j",
        std::to_string(jobs)};
    if (!shard.empty()) args.insert(args.end(), {"--shard", shard});
    TRun r = Spawn(exes[e], dir, args);
    if (r.status != 0) std::fprintf(stderr, "bench_merge: quillet exited %d\n", r.status);
    return r;
  };
  // The same letters made by `processes` programs at once, one thread and one shard each:
  // nothing is shared between them but the machine and the file system, so the factor
  // they reach over the one-thread rate is what this machine allows any design of a merge.
  auto separate = [&](size_t e, int processes) {
    std::filesystem::remove_all(dir + "/letters");
    std::filesystem::create_directory(dir + "/letters");
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int k = 0; k < processes; ++k)
      children.push_back(
          Start(exes[e], dir,
                {"letter.odt", "--data", "people.csv", "-o", "letters/{n}-{surname}.pdf", "--quiet",
                 "-j", "1", "--shard", std::to_string(k) + "/" + std::to_string(processes)}));
    for (pid_t child : children)
      if (const int status = Wait(child); status != 0)
        std::fprintf(stderr, "bench_merge: quillet exited %d\n", status);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  // The files exist and the caches are warm for the runs that count.
  for (size_t e = 0; e < n; ++e) merge(e, "people.csv", 1);
  std::printf("merge of %d letters from CSV into a pattern, whole process (load %.1f)\n", records,
              loadBefore);
  std::vector<double> oneRate(n);
  std::vector<double> peakMiB(n);
  for (size_t e = 0; e < n; ++e) {
    TRun one = merge(e, "people.csv", 1);
    oneRate[e] = records / one.seconds;
    peakMiB[e] = one.peakMiB;
    std::printf(
        "  %s%2d thread:    %8.0f letters/s  %6.2f s  peak %6.1f MiB  (target >= 2000: %s)\n",
        label(e).c_str(), 1, oneRate[e], one.seconds, one.peakMiB, Verdict(oneRate[e] >= 2000));
  }
  // 2, 4 and 8 threads, then every processor with its target.
  std::vector<int> counts;
  for (int jobs : {2, 4, 8})
    if (jobs < processors) counts.push_back(jobs);
  if (processors > 1) counts.push_back(processors);
  for (int jobs : counts) {
    for (size_t e = 0; e < n; ++e) {
      TRun r = merge(e, "people.csv", jobs);
      const double rate = records / r.seconds;
      peakMiB[e] = std::max(peakMiB[e], r.peakMiB);
      std::printf(
          "  %s%2d threads:   %8.0f letters/s  %6.2f s  peak %6.1f MiB  %.2f x %d x the 1-thread "
          "rate",
          label(e).c_str(), jobs, rate, r.seconds, r.peakMiB, rate / (jobs * oneRate[e]), jobs);
      if (jobs == processors)
        std::printf("  (target >= 0.70: %s)", Verdict(rate >= 0.7 * processors * oneRate[e]));
      const double apart = records / separate(e, jobs);
      std::printf("; %d processes of one shard each: %.2f\n", jobs, apart / (jobs * oneRate[e]));
    }
  }

  if (bigRecords > 0) {
    WriteCsv(dir + "/many.csv", bigRecords);
    const int shards = std::max(1, bigRecords / std::max(1, records));
    const std::string shard = "0/" + std::to_string(shards);
    for (size_t e = 0; e < n; ++e) {
      TRun big = merge(e, "many.csv", processors, shard);
      peakMiB[e] = std::max(peakMiB[e], big.peakMiB);
      std::printf("  %s%d records, shard %s (%d letters), %d threads: %.2f s  peak %6.1f MiB\n",
                  label(e).c_str(), bigRecords, shard.c_str(), (bigRecords + shards - 1) / shards,
                  processors, big.seconds, big.peakMiB);
    }
    std::filesystem::remove(dir + "/many.csv");
  }
  for (size_t e = 0; e < n; ++e)
    std::printf("  %speak memory below 100 MiB: %s (highest %.1f MiB)\n", label(e).c_str(),
                Verdict(peakMiB[e] < 100), peakMiB[e]);

  // Invoices: a table row per item, totals, a condition and a section, numbers, dates and
  // currencies in a locale, from NDJSON read as the merge goes.
  std::filesystem::copy_file(QUILLET_INVOICE_ODT, dir + "/invoice.odt");
  WriteInvoices(dir + "/invoices.ndjson", records, 20);
  auto invoices = [&](size_t e, const std::string& data, int jobs, const std::string& shard = "") {
    std::filesystem::remove_all(dir + "/letters");
    std::filesystem::create_directory(dir + "/letters");
    std::vector<std::string> args = {
        "invoice.odt", "--data",   data,    "-o", "letters/{n}.pdf",
        "--quiet",     "--locale", "de-CH", "-j", std::to_string(jobs)};
    if (!shard.empty()) args.insert(args.end(), {"--shard", shard});
    TRun r = Spawn(exes[e], dir, args);
    if (r.status != 0) std::fprintf(stderr, "bench_merge: quillet exited %d\n", r.status);
    return r;
  };
  std::printf("invoice merge of %d records of 20 items from NDJSON, de-CH\n", records);
  for (size_t e = 0; e < n; ++e) {
    invoices(e, "invoices.ndjson", 1);
    TRun one = invoices(e, "invoices.ndjson", 1);
    const double rate = records / one.seconds;
    std::printf(
        "  %s 1 thread:    %8.0f invoices/s  %6.2f s  peak %6.1f MiB  (target >= 1000: %s, "
        "memory < 100 MiB: %s)\n",
        label(e).c_str(), rate, one.seconds, one.peakMiB, Verdict(rate >= 1000),
        Verdict(one.peakMiB < 100));
    TRun all = invoices(e, "invoices.ndjson", processors);
    std::printf("  %s%2d threads:   %8.0f invoices/s  %6.2f s  peak %6.1f MiB\n", label(e).c_str(),
                processors, records / all.seconds, all.seconds, all.peakMiB);
  }
  if (streamMiB > 0) {
    // A large NDJSON input, of which one shard is made: every record is read (twice,
    // counted first), and memory must not grow with the input.
    const size_t padding = 4096;
    const int64_t lines = streamMiB * 1024 * 1024 / (padding + 2600);
    WriteInvoices(dir + "/large.ndjson", lines, 20, padding);
    const auto bytes = static_cast<double>(std::filesystem::file_size(dir + "/large.ndjson"));
    const int64_t shards = std::max<int64_t>(1, lines / 1000);
    for (size_t e = 0; e < n; ++e) {
      TRun big = invoices(e, "large.ndjson", processors, "0/" + std::to_string(shards));
      std::printf(
          "  %sNDJSON of %.0f MiB (%lld records, %lld letters made): %.2f s, %.0f MiB/s  peak "
          "%6.1f MiB  (flat, < 100 MiB: %s)\n",
          label(e).c_str(), bytes / 1048576.0, static_cast<long long>(lines),
          static_cast<long long>((lines + shards - 1) / shards), big.seconds,
          2 * bytes / 1048576.0 / big.seconds, big.peakMiB, Verdict(big.peakMiB < 100));
    }
    std::filesystem::remove(dir + "/large.ndjson");
  }

  constexpr int kSingles = 50;
  std::vector<double> singleSum(n, 0), singleBest(n, 1e9);
  for (int i = 0; i < kSingles; ++i) {
    for (size_t e = 0; e < n; ++e) {
      TRun r = Spawn(exes[e], dir, {"letter.odt", "-o", "single.pdf", "--quiet"});
      singleSum[e] += r.seconds;
      singleBest[e] = std::min(singleBest[e], r.seconds);
    }
  }
  for (size_t e = 0; e < n; ++e) {
    const double singleMs = singleSum[e] / kSingles * 1000;
    std::printf(
        "%ssingle conversion, whole process: mean %.2f ms, best %.2f ms  (target < 5: %s)\n",
        label(e).c_str(), singleMs, singleBest[e] * 1000, Verdict(singleMs < 5));
  }
  std::printf("load average before %.1f, after %.1f\n", loadBefore, Load());
  std::filesystem::remove_all(dir);
  return 0;
}
