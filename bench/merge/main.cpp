// The mail merge as a whole process, each figure a ratio taken within this one run:
//   - CPU per letter on one thread, letters into files on tmpfs, for a short offer letter
//     (written here) and for examples/sample.odt (targets: at most 35 and 85 us);
//   - into one ZIP archive and into one combined PDF on 1, 4, 8 and every processor's
//     threads, against as many times the one-thread rate of the same output (target at
//     least 0.6 on every processor);
//   - into a file per letter, on tmpfs and on the disk, against the machine's own ceiling
//     for small files at the same thread count: a loop beside the merge that creates,
//     writes, flushes and links files of a letter's size (target at least 0.9);
//   - the peak memory of every run, and of a shard of a million records (below 100 MiB);
//   - the peak memory of a combined PDF of N and of 4 N letters (flat: a few bytes a letter);
//   - a single conversion, whole process;
//   - invoices from NDJSON in de-CH (bench/merge/make-invoice.py's template: a table row
//     per item, 20 items a record, totals, a condition and a section) on one thread
//     (target: at least 1,000 invoices/s, peak memory below 100 MiB) and on every
//     processor, and a large NDJSON input (1 GiB by default) of which one shard is made,
//     read in flat memory.
//
// Usage: bench_merge [records] [big records, 0 for none] [NDJSON MiB, 0 for none]
// BENCH_ONLY=cpu stops after the one-thread CPU figures; BENCH_REPEAT=n takes each of those
// as the lowest of n runs (a shared machine's noise only ever adds); BENCH_KEEP=1 leaves the
// working directories (templates and records) in place and names them, for a profiler.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "package/zipwrite.h"
#include "platform/io/streams.h"

extern char** environ;

namespace {

struct TRun {
  double seconds = 0;
  double cpu = 0;  // user and system seconds
  double peakMiB = 0;
  int status = -1;
};

double Load() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

void WriteCsv(const std::string& path, int records) {
  std::ofstream csv(path, std::ios::binary);
  csv << "salutation,firstname,surname,employeeid,dobmmddyy,street,city,province,country,"
         "postalcode,startdatemmddyyyy,chairdirector,salary,dutiesdescription\r\n";
  for (int i = 1; i <= records; ++i)
    csv << "Dr,Arlen" << i << ",Vossberg" << i % 97 << "," << 100000 + i << ",090266,\"" << i
        << " Larchmont Road\",Eastholm,Northvale,Freeland,K7Q 2B9,"
        << "09232020,Marit Olsby,\"$" << 50000 + i << "\",Fun job\r\n";
}

// A one-page offer: an address block, a heading, two paragraphs with the record's values.
void WriteOfferLetter(const std::string& path) {
  const std::string ns =
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"";
  std::string p = "<text:p text:style-name=\"P2\">";
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content " + ns +
      " office:version=\"1.3\"><office:automatic-styles>"
      "<style:style style:name=\"P1\" style:family=\"paragraph\"><style:text-properties "
      "fo:font-size=\"14pt\" fo:font-weight=\"bold\"/></style:style>"
      "<style:style style:name=\"P2\" style:family=\"paragraph\"><style:text-properties "
      "fo:font-size=\"9pt\"/></style:style>"
      "<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties "
      "fo:font-weight=\"bold\"/></style:style></office:automatic-styles>"
      "<office:body><office:text>" +
      p + "<text:span text:style-name=\"T1\">Harrowgate Instruments Ltd.</text:span></text:p>" + p +
      "1200 Quarry Lane<text:line-break/>Millbrook, Northvale</text:p>" + p + "</text:p>" + p +
      "%%salutation%% %%firstname%% %%surname%%</text:p>" + p + "%%street%%</text:p>" + p +
      "%%city%%, %%province%%</text:p>" + p + "%%country%% %%postalcode%%</text:p>" + p +
      "</text:p><text:h text:style-name=\"P1\">Offer of Employment</text:h>" + p +
      "Dear %%salutation%% %%surname%%,</text:p>" + p +
      "On behalf of everyone at Harrowgate Instruments, it is my pleasure to offer you the "
      "position of <text:span text:style-name=\"T1\">Senior Field Engineer</text:span> in our "
      "Survey Systems group, at a salary of %%salary%% a year.</text:p>" +
      p +
      "Your employment will begin on %%startdatemmddyyyy%%, and you will report to "
      "%%chairdirector%%. Your employee number will be %%employeeid%%; your duties: "
      "%%dutiesdescription%%.</text:p>" +
      p + "Yours sincerely,</text:p>" + p + "%%chairdirector%%</text:p>" +
      "</office:text></office:body></office:document-content>\n";
  quillet::TFileStream file(path, quillet::TFileStream::Mode::fmCreate);
  quillet::TZipWrite zip(&file);
  zip.Add("mimetype", "application/vnd.oasis.opendocument.text");
  zip.Add("content.xml", content);
  zip.Finish();
}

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

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

TRun Spawn(const std::string& dir, const std::vector<std::string>& args) {
  TRun run;
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  rusage usage{};
  const pid_t pid = Start(QUILLET_EXE, dir, args);
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid)
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (run.status != 0) std::fprintf(stderr, "bench_merge: quillet exited %d\n", run.status);
  return run;
}

const char* Verdict(bool ok) { return ok ? "met" : "MISSED"; }

// What the merge's files cost the machine alone: `threads` threads share `files` files of
// `size` bytes in directory `dir`, each created without a name, written, flushed and linked
// under its own name, as the merge puts a letter in place. Files per second.
double SmallFileCeiling(const std::string& dir, int threads, int files, size_t size) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  const std::string bytes(size, 'x');
  std::atomic<int> next{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < files;) {
        const std::string name = dir + "/" + std::to_string(i) + ".pdf";
        int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        const bool unnamed = fd >= 0;
        const std::string temporary = name + ".tmp";
        if (!unnamed) fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        if (::write(fd, bytes.data(), bytes.size()) < 0 || ::fdatasync(fd) != 0) {
          ::close(fd);
          continue;
        }
        if (unnamed) {
          const std::string proc = "/proc/self/fd/" + std::to_string(fd);
          ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        } else {
          ::rename(temporary.c_str(), name.c_str());
        }
        ::close(fd);
      }
    });
  for (std::thread& t : pool) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::filesystem::remove_all(dir);
  return files / seconds;
}

// The mean size of the files in `dir`.
size_t MeanFileSize(const std::string& dir) {
  uintmax_t total = 0, count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    total += entry.file_size();
    ++count;
  }
  return count ? static_cast<size_t>(total / count) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const int bigRecords = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1000000;
  const int streamMiB = argc > 3 ? std::max(0, std::atoi(argv[3])) : 1024;
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const double loadBefore = Load();

  // The letters go to tmpfs where there is one, so that the file system costs least; the
  // disk's figures come from a directory under /tmp.
  const std::string memoryRoot = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string memoryDir = memoryRoot + "/bench-merge-XXXXXX";
  std::string diskDir = "/tmp/bench-merge-XXXXXX";
  if (!mkdtemp(memoryDir.data()) || !mkdtemp(diskDir.data())) return 1;
  for (const std::string& d : {memoryDir, diskDir}) {
    WriteOfferLetter(d + "/offer.odt");
    std::filesystem::copy_file(QUILLET_SAMPLE_ODT, d + "/sample.odt");
    WriteCsv(d + "/people.csv", records);
  }
  double peak = 0;
  const char* onlyEnv = std::getenv("BENCH_ONLY");
  const bool cpuOnly = onlyEnv && std::string(onlyEnv) == "cpu";
  const char* repeatEnv = std::getenv("BENCH_REPEAT");
  const int repeat = repeatEnv ? std::max(1, std::atoi(repeatEnv)) : 1;
  const char* keepEnv = std::getenv("BENCH_KEEP");
  const bool keep = keepEnv && *keepEnv && std::string(keepEnv) != "0";
  auto finish = [&] {
    if (keep) {
      std::printf("kept %s and %s\n", memoryDir.c_str(), diskDir.c_str());
      return;
    }
    std::filesystem::remove_all(memoryDir);
    std::filesystem::remove_all(diskDir);
  };
  // The layout every run uses: the fixed flow, whose figures earlier runs printed, unless
  // BENCH_LAYOUT names the other.
  const char* layoutEnv = std::getenv("BENCH_LAYOUT");
  const std::string layout = layoutEnv && *layoutEnv ? layoutEnv : "fixed";
  auto run = [&](const std::string& dir, std::vector<std::string> args) {
    args.insert(args.end(), {"--layout", layout});
    TRun r = Spawn(dir, args);
    peak = std::max(peak, r.peakMiB);
    return r;
  };
  auto intoFiles = [&](const std::string& dir, const std::string& odt, int jobs) {
    std::filesystem::remove_all(dir + "/letters");
    std::filesystem::create_directory(dir + "/letters");
    return run(dir, {odt, "--data", "people.csv", "-o", "letters/{n}-{surname}.pdf", "--quiet",
                     "-j", std::to_string(jobs)});
  };
  auto intoZip = [&](const std::string& dir, const std::string& odt, int jobs) {
    return run(dir, {odt, "--data", "people.csv", "-o", "letters.zip", "--quiet", "-j",
                     std::to_string(jobs)});
  };
  auto combined = [&](const std::string& dir, const std::string& odt, int jobs) {
    return run(dir, {odt, "--data", "people.csv", "--combine", "-o", "all.pdf", "--quiet", "-j",
                     std::to_string(jobs)});
  };
  std::vector<int> counts = {1};
  for (int jobs : {4, 8})
    if (jobs < processors) counts.push_back(jobs);
  if (processors > 1) counts.push_back(processors);

  std::printf("merge of %d letters from CSV, whole process, %s layout (load %.1f, %d processors)\n",
              records, layout.c_str(), loadBefore, processors);
  struct TTemplate {
    const char* name;
    const char* file;
    double targetUs;
  } templates[] = {{"offer letter", "offer.odt", 35}, {"examples/sample.odt", "sample.odt", 85}};
  for (const TTemplate& t : templates) {
    intoFiles(memoryDir, t.file, 1);  // warm
    TRun one = intoFiles(memoryDir, t.file, 1);
    for (int i = 1; i < repeat; ++i) {
      const TRun again = intoFiles(memoryDir, t.file, 1);
      if (again.cpu < one.cpu) one = again;
    }
    const double us = one.cpu / records * 1e6;
    std::printf(
        "%s\n  CPU per letter, 1 thread, files on tmpfs: %6.1f us  (%.0f letters/s; "
        "target <= %.0f: %s)\n",
        t.name, us, records / one.seconds, t.targetUs, Verdict(us <= t.targetUs));
    if (cpuOnly) continue;
    const size_t letterSize = MeanFileSize(memoryDir + "/letters");

    for (int kind = 0; kind < 2; ++kind) {
      auto go = [&](int jobs) {
        return kind == 0 ? intoZip(memoryDir, t.file, jobs) : combined(memoryDir, t.file, jobs);
      };
      go(1);
      const double oneRate = records / go(1).seconds;
      std::printf("  into %-13s %8.0f letters/s on 1 thread;",
                  kind == 0 ? "one ZIP:" : "one PDF:", oneRate);
      for (int jobs : counts) {
        if (jobs == 1) continue;
        const double ratio = records / go(jobs).seconds / (jobs * oneRate);
        std::printf("  %d: %.2f", jobs, ratio);
        if (jobs == processors) std::printf(" (target >= 0.60: %s)", Verdict(ratio >= 0.6));
      }
      std::printf("  x threads x the 1-thread rate\n");
    }
    for (const auto& [where, dir] : {std::pair{"tmpfs", memoryDir}, std::pair{"disk", diskDir}}) {
      std::printf("  into files on %-5s", where);
      for (int jobs : counts) {
        const double rate = records / intoFiles(dir, t.file, jobs).seconds;
        const double ceiling = SmallFileCeiling(dir + "/ceiling", jobs, records, letterSize);
        std::printf("  %d: %.0f/s of %.0f = %.2f%s", jobs, rate, ceiling, rate / ceiling,
                    jobs == processors ? (rate >= 0.9 * ceiling ? " (met)" : " (MISSED)") : "");
      }
      std::printf("  (the merge against a loop of %zu-byte files, target >= 0.90)\n", letterSize);
    }
  }

  if (cpuOnly) {
    finish();
    return 0;
  }

  // One combined PDF of many letters is written as it goes: its peak memory must not
  // grow with the letters (a few bytes each for the cross-reference and the page tree).
  WriteCsv(memoryDir + "/four.csv", 4 * records);
  std::printf("combined PDF, 1 thread, peak memory:");
  for (const TTemplate& t : templates) {
    double peaks[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
      peaks[k] = run(memoryDir, {t.file, "--data", k == 0 ? "people.csv" : "four.csv", "--combine",
                                 "-o", "all.pdf", "--quiet", "-j", "1"})
                     .peakMiB;
    std::printf("  %s: %.1f MiB for %d letters, %.1f MiB for %d (%.0f bytes a letter more)", t.name,
                peaks[0], records, peaks[1], 4 * records,
                (peaks[1] - peaks[0]) * 1048576.0 / (3.0 * records));
  }
  std::printf("\n");
  std::filesystem::remove(memoryDir + "/four.csv");
  std::filesystem::remove(memoryDir + "/all.pdf");

  if (bigRecords > 0) {
    WriteCsv(memoryDir + "/many.csv", bigRecords);
    const int shards = std::max(1, bigRecords / std::max(1, records));
    const std::string shard = "0/" + std::to_string(shards);
    std::filesystem::remove_all(memoryDir + "/letters");
    std::filesystem::create_directory(memoryDir + "/letters");
    TRun big = run(memoryDir, {"sample.odt", "--data", "many.csv", "-o", "letters/{n}.pdf",
                               "--quiet", "--shard", shard});
    std::printf("%d records, shard %s, %d threads: %.2f s  peak %.1f MiB\n", bigRecords,
                shard.c_str(), processors, big.seconds, big.peakMiB);
    std::filesystem::remove(memoryDir + "/many.csv");
  }

  // Invoices: each letter expands its own tree of rows and formats its numbers and dates
  // through ICU.
  std::filesystem::copy_file(QUILLET_INVOICE_ODT, memoryDir + "/invoice.odt");
  WriteInvoices(memoryDir + "/invoices.ndjson", records, 20);
  auto invoices = [&](const std::string& data, int jobs, const std::string& shard) {
    std::filesystem::remove_all(memoryDir + "/letters");
    std::filesystem::create_directory(memoryDir + "/letters");
    std::vector<std::string> args = {
        "invoice.odt", "--data",   data,    "-o", "letters/{n}.pdf",
        "--quiet",     "--locale", "de-CH", "-j", std::to_string(jobs)};
    if (!shard.empty()) args.insert(args.end(), {"--shard", shard});
    return run(memoryDir, args);
  };
  invoices("invoices.ndjson", 1, "");  // warm
  const TRun oneInvoice = invoices("invoices.ndjson", 1, "");
  const double invoiceRate = records / oneInvoice.seconds;
  std::printf(
      "invoices of 20 items from NDJSON, de-CH, files on tmpfs\n  1 thread: %.0f invoices/s "
      "(CPU %.1f us each, %.0f/s of CPU), peak %.1f MiB  (target >= 1000/s: %s, < 100 MiB: %s)\n",
      invoiceRate, oneInvoice.cpu / records * 1e6, records / oneInvoice.cpu, oneInvoice.peakMiB,
      Verdict(invoiceRate >= 1000), Verdict(oneInvoice.peakMiB < 100));
  const TRun allInvoices = invoices("invoices.ndjson", processors, "");
  std::printf("  %d threads: %.0f invoices/s, peak %.1f MiB\n", processors,
              records / allInvoices.seconds, allInvoices.peakMiB);
  if (streamMiB > 0) {
    // Every record of a large input is read (counted first, then merged), one shard made:
    // memory must not grow with the input.
    const size_t padding = 4096;
    const int64_t lines = int64_t{streamMiB} * 1024 * 1024 / (padding + 1770);
    WriteInvoices(diskDir + "/large.ndjson", lines, 20, padding);
    const double bytes = static_cast<double>(std::filesystem::file_size(diskDir + "/large.ndjson"));
    const int64_t shards = std::max<int64_t>(1, lines / 1000);
    std::filesystem::remove_all(memoryDir + "/letters");
    std::filesystem::create_directory(memoryDir + "/letters");
    const TRun big =
        run(memoryDir, {"invoice.odt", "--data", diskDir + "/large.ndjson", "-o", "letters/{n}.pdf",
                        "--quiet", "--locale", "de-CH", "--shard", "0/" + std::to_string(shards)});
    std::printf(
        "  NDJSON of %.0f MiB, %lld records, shard 0/%lld: %.2f s (%.0f MiB/s over two readings), "
        "peak %.1f MiB  (flat, < 100 MiB: %s)\n",
        bytes / 1048576.0, static_cast<long long>(lines), static_cast<long long>(shards),
        big.seconds, 2 * bytes / 1048576.0 / big.seconds, big.peakMiB, Verdict(big.peakMiB < 100));
    std::filesystem::remove(diskDir + "/large.ndjson");
  }
  std::printf("peak memory of every run below 100 MiB: %s (highest %.1f MiB)\n",
              Verdict(peak < 100), peak);

  constexpr int kSingles = 50;
  double sum = 0, best = 1e9;
  for (int i = 0; i < kSingles; ++i) {
    const TRun r =
        Spawn(memoryDir, {"sample.odt", "-o", "single.pdf", "--quiet", "--layout", layout});
    sum += r.seconds;
    best = std::min(best, r.seconds);
  }
  std::printf("single conversion, whole process: mean %.2f ms, best %.2f ms\n",
              sum / kSingles * 1000, best * 1000);
  std::printf("load average before %.1f, after %.1f\n", loadBefore, Load());
  finish();
  return 0;
}
