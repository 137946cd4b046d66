#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/streams.h"
#include "tests/support/syscallfilter.h"
#include "tests/support/testsupport.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Every name in the directory tree, sorted, relative to it.
std::vector<std::string> Names(const test::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    names.push_back(e.path().lexically_relative(dir.path()).string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

// Sets the umask while it lives.
class TUmask {
 public:
  explicit TUmask(mode_t mask) : fOld(::umask(mask)) {}
  ~TUmask() { ::umask(fOld); }

 private:
  mode_t fOld;
};

// Waits for the child's byte on `ready` (then closes it), lets it work for `delay`, ends it
// with `signal` and checks that the signal ended it.
void EndWhenReady(pid_t pid, int ready, std::chrono::milliseconds delay, int signal) {
  char c = 0;
  ASSERT_EQ(::read(ready, &c, 1), 1);
  ::close(ready);
  std::this_thread::sleep_for(delay);
  ::kill(pid, signal);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
}

// Runs f in a child process and returns what it returned (as root the child runs as
// nobody first, so that permissions apply).
std::string InChild(const std::function<std::string()>& f, bool asNobody) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string result;
    if (asNobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      result = "cannot become nobody";
    else
      result = f();
    if (::write(pipeFds[1], result.data(), result.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Whether files without a name can be made in `dir` (tmpfs, ext4, xfs, btrfs can).
bool HasUnnamedFiles(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The names beginning with a dot: the temporary files of targets being written.
size_t Hidden(const test::TempDir& dir) {
  size_t n = 0;
  for (const std::string& name : Names(dir)) n += name.starts_with(".") ? 1 : 0;
  return n;
}

// Has this process refuse to make unnamed files, as a file system without them does.
bool RefuseUnnamedFiles() {
  return test::InstallFilter({
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, test::kOpenFlagsLow),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, test::kUnnamedBit, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      test::ReturnErrno(EOPNOTSUPP),
  });
}

// Has this process's calls of system call `nr` fail with `error`, so that a test sees what
// the code does without them.
bool FailSystemCall(long nr, int error) {
  return test::InstallFilter({
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      test::ReturnErrno(error),
  });
}

// Has this process's opens of a directory as such (not to make an unnamed file in it)
// fail with `error`.
bool FailDirectoryOpens(int error) {
  return test::InstallFilter({
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, test::kOpenFlagsLow),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, test::kUnnamedBit, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_DIRECTORY, 0, 1),
      test::ReturnErrno(error),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  });
}

// Writes through a TSafeFileStream at `path`; the error text, or "" when committed.
std::string WriteThrough(const std::string& path, const std::string& bytes) {
  try {
    TSafeFileStream f(path);
    f.WriteBuffer(bytes);
    f.Commit();
    return "";
  } catch (const EStreamError& e) {
    return e.what();
  }
}

TEST(SafeFileStream, TargetChangesOnlyOnCommit) {
  test::TempDir dir;
  const std::string target = test::WriteTempFile(dir, "out.pdf", "old");
  {
    TSafeFileStream f(target);
    f.WriteBuffer("new bytes");
    f.Seek(0, TSeekOrigin::soBeginning);
    f.WriteBuffer("NEW");
    EXPECT_EQ(test::ReadFile(target), "old");
    EXPECT_EQ(Names(dir).size(), 2u);
  }  // gone without Commit: the temporary file goes too
  EXPECT_EQ(test::ReadFile(target), "old");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"out.pdf"});
  {
    TSafeFileStream f(target);
    f.WriteBuffer("new bytes");
    f.Seek(0, TSeekOrigin::soBeginning);
    f.WriteBuffer("NEW");
    f.Commit();
  }
  EXPECT_EQ(test::ReadFile(target), "NEW bytes");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"out.pdf"});
}

// A new name appears only at Commit, whole, and before that has no other name either
// (where the file system has unnamed files; elsewhere a hidden temporary one, which a
// file system refusing unnamed files shows here).
TEST(SafeFileStream, NewNameAppearsWholeAtCommit) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "file system without unnamed files" : "unnamed files");
    test::TempDir dir;
    const bool unnamed = !refused && HasUnnamedFiles(dir.path());
    const std::string result = InChild(
        [&] {
          if (refused && !RefuseUnnamedFiles()) return std::string("no filter");
          TUmask mask(027);
          std::string seen;
          try {
            {
              TSafeFileStream dropped(dir.File("dropped.pdf"));
              dropped.WriteBuffer("never");
            }
            TSafeFileStream f(dir.File("new.pdf"));
            f.WriteBuffer("whole letter");
            f.Close();
            seen = std::to_string(Names(dir).size()) + " " + std::to_string(Hidden(dir));
            f.Commit();
          } catch (const EStreamError& e) {
            return std::string(e.what());
          }
          return seen;
        },
        false);
    EXPECT_EQ(result, unnamed ? "0 0" : "1 1");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"new.pdf"});
    EXPECT_EQ(test::ReadFile(dir.File("new.pdf")), "whole letter");
    EXPECT_EQ(ModeOf(dir.File("new.pdf")), 0640u);
  }
}

// A name that is taken while its new file is written is replaced as a file that existed
// from the start would be: atomically, its mode kept; a directory, a FIFO or a link there
// is refused and left as it is.
TEST(SafeFileStream, NameTakenBeforeCommit) {
  TUmask mask(022);
  test::TempDir dir;
  TSafeFileStream file(dir.File("late.pdf"));
  file.WriteBuffer("new");
  test::WriteTempFile(dir, "late.pdf", "appeared");
  ::chmod(dir.File("late.pdf").c_str(), 0604);
  file.Commit();
  EXPECT_EQ(test::ReadFile(dir.File("late.pdf")), "new");
  EXPECT_EQ(ModeOf(dir.File("late.pdf")), 0604u);

  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* error;
  } refused[] = {
      {"dir.pdf", [](const std::string& p) { fs::create_directory(p); }, "Is a directory"},
      {"fifo.pdf", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "File exists"},
      {"link.pdf", [](const std::string& p) { fs::create_symlink("late.pdf", p); }, "File exists"},
  };
  for (const auto& c : refused) {
    TSafeFileStream f(dir.File(c.name));
    f.WriteBuffer("new");
    c.make(dir.File(c.name));
    try {
      f.Commit();
      ADD_FAILURE() << "committed over " << c.name;
    } catch (const EStreamError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.name;
    }
  }
  EXPECT_TRUE(fs::is_directory(dir.File("dir.pdf")));
  EXPECT_TRUE(fs::is_fifo(dir.File("fifo.pdf")));
  EXPECT_TRUE(fs::is_symlink(dir.File("link.pdf")));
  EXPECT_EQ(test::ReadFile(dir.File("late.pdf")), "new");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"dir.pdf", "fifo.pdf", "late.pdf", "link.pdf"}));
}

// A name its caller listed as missing is not looked up; should it be there after all, it
// is replaced as a name taken meanwhile: its mode kept, a directory refused.
TEST(SafeFileStream, NameListedAsMissing) {
  TUmask mask(022);
  test::TempDir dir;
  test::WriteTempFile(dir, "there.pdf", "old");
  ::chmod(dir.File("there.pdf").c_str(), 0600);
  fs::create_directory(dir.File("dir.pdf"));
  const TDirectoryListing listing(dir.path(), 100);
  EXPECT_TRUE(listing.Complete());
  EXPECT_FALSE(listing.Absent("there.pdf"));
  EXPECT_FALSE(listing.Absent("dir.pdf"));
  EXPECT_TRUE(listing.Absent("new.pdf"));
  for (const char* name : {"new.pdf", "there.pdf"}) {
    TSafeFileStream f(dir.File(name), TSafeFileStream::TKnownAbsent{});
    f.WriteBuffer("new");
    f.Commit();
    EXPECT_EQ(test::ReadFile(dir.File(name)), "new") << name;
  }
  EXPECT_EQ(ModeOf(dir.File("new.pdf")), 0644u);
  EXPECT_EQ(ModeOf(dir.File("there.pdf")), 0600u);
  TSafeFileStream f(dir.File("dir.pdf"), TSafeFileStream::TKnownAbsent{});
  f.WriteBuffer("new");
  EXPECT_THROW(f.Commit(), EStreamError);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"dir.pdf", "new.pdf", "there.pdf"}));
  // A listing it could not make, or of more names than it may keep, says nothing is absent.
  for (const TDirectoryListing& none :
       {TDirectoryListing(dir.File("no such"), 100), TDirectoryListing(dir.path(), 2)}) {
    EXPECT_FALSE(none.Complete());
    EXPECT_FALSE(none.Absent("other.pdf"));
  }
}

// What each kind of target becomes: written (the link stays a link, the mode of the file
// replaced is kept) or refused before anything is created.
TEST(SafeFileStream, KindsOfTarget) {
  struct Case {
    const char* what;
    // Prepares the directory and returns the path to write.
    std::function<std::string(const test::TempDir&)> prepare;
    std::string error;  // "" when written
    std::vector<std::string> after;
    // The file whose contents and mode are checked when written.
    const char* written;
    unsigned mode;
  };
  const std::vector<Case> cases{
      {"new name",
       [](const test::TempDir& d) { return d.File("new.pdf"); },
       "",
       {"new.pdf"},
       "new.pdf",
       0644},
      {"existing file keeps its mode",
       [](const test::TempDir& d) {
         test::WriteTempFile(d, "old.pdf", "old");
         ::chmod(d.File("old.pdf").c_str(), 0640);
         return d.File("old.pdf");
       },
       "",
       {"old.pdf"},
       "old.pdf",
       0640},
      {"link followed",
       [](const test::TempDir& d) {
         fs::create_directory(d.File("real"));
         test::WriteTempFile(d, "real/letter.pdf", "old");
         ::chmod(d.File("real/letter.pdf").c_str(), 0600);
         fs::create_symlink("real/letter.pdf", d.File("link.pdf"));
         fs::create_symlink("link.pdf", d.File("link2.pdf"));
         return d.File("link2.pdf");
       },
       "",
       {"link.pdf", "link2.pdf", "real", "real/letter.pdf"},
       "real/letter.pdf",
       0600},
      {"dangling link creates what it names",
       [](const test::TempDir& d) {
         fs::create_symlink("made.pdf", d.File("link.pdf"));
         return d.File("link.pdf");
       },
       "",
       {"link.pdf", "made.pdf"},
       "made.pdf",
       0644},
      {"directory",
       [](const test::TempDir& d) {
         fs::create_directory(d.File("x.pdf"));
         return d.File("x.pdf");
       },
       "Is a directory",
       {"x.pdf"},
       nullptr,
       0},
      {"FIFO",
       [](const test::TempDir& d) {
         ::mkfifo(d.File("x.pdf").c_str(), 0600);
         return d.File("x.pdf");
       },
       "not a regular file",
       {"x.pdf"},
       nullptr,
       0},
      {"socket",
       [](const test::TempDir& d) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, d.File("x.pdf").c_str(), sizeof addr.sun_path - 1);
         EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(s);
         return d.File("x.pdf");
       },
       "not a regular file",
       {"x.pdf"},
       nullptr,
       0},
      {"device",
       [](const test::TempDir&) { return std::string("/dev/null"); },
       "not a regular file",
       {},
       nullptr,
       0},
      {"link to a FIFO",
       [](const test::TempDir& d) {
         ::mkfifo(d.File("fifo").c_str(), 0600);
         fs::create_symlink("fifo", d.File("x.pdf"));
         return d.File("x.pdf");
       },
       "not a regular file",
       {"fifo", "x.pdf"},
       nullptr,
       0},
      {"link loop",
       [](const test::TempDir& d) {
         fs::create_symlink("b.pdf", d.File("a.pdf"));
         fs::create_symlink("a.pdf", d.File("b.pdf"));
         return d.File("a.pdf");
       },
       "Too many levels of symbolic links",
       {"a.pdf", "b.pdf"},
       nullptr,
       0},
      {"missing directory",
       [](const test::TempDir& d) { return d.File("no/such.pdf"); },
       "No such file or directory",
       {},
       nullptr,
       0},
  };
  TUmask mask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string path = c.prepare(dir);
    EXPECT_EQ(WriteThrough(path, "new bytes"), c.error);
    EXPECT_EQ(Names(dir), c.after);
    if (c.written) {
      EXPECT_EQ(test::ReadFile(dir.File(c.written)), "new bytes");
      EXPECT_EQ(ModeOf(dir.File(c.written)), c.mode);
    }
  }
  {
    TUmask other(027);
    test::TempDir dir;
    EXPECT_EQ(WriteThrough(dir.File("masked.pdf"), "x"), "");
    EXPECT_EQ(ModeOf(dir.File("masked.pdf")), 0640u);
  }
}

TEST(SafeFileStream, ReadOnlyDirectoryKeepsTheOldFile) {
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  fs::create_directory(dir.File("ro"));
  test::WriteTempFile(dir, "ro/out.pdf", "old");
  ::chmod(dir.File("ro/out.pdf").c_str(), 0666);
  ::chmod(dir.File("ro").c_str(), 0555);
  const std::string target = dir.File("ro/out.pdf");
  EXPECT_EQ(InChild([&] { return WriteThrough(target, "new"); }, true), "Permission denied");
  EXPECT_EQ(test::ReadFile(target), "old");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"ro", "ro/out.pdf"}));
  ::chmod(dir.File("ro").c_str(), 0755);
}

// A file without write permission is refused like a write in place (its directory
// would allow the rename), and stays as it was; as root it is replaced, as a shell would.
TEST(SafeFileStream, ReadOnlyFileIsRefused) {
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const std::string target = test::WriteTempFile(dir, "out.pdf", "old");
  ::chmod(target.c_str(), 0444);
  EXPECT_EQ(InChild([&] { return WriteThrough(target, "new"); }, true), "Permission denied");
  EXPECT_EQ(test::ReadFile(target), "old");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"out.pdf"});
  EXPECT_EQ(ModeOf(target), 0444u);
  if (::geteuid() == 0) {
    EXPECT_EQ(WriteThrough(target, "new"), "");
    EXPECT_EQ(test::ReadFile(target), "new");
    EXPECT_EQ(ModeOf(target), 0444u);
  }
}

// A file size limit fails the writes as a full disk does: the error is the reason, the
// temporary file goes and the old file stays.
TEST(SafeFileStream, WriteErrorKeepsTheOldFile) {
  test::TempDir dir;
  const std::string target = test::WriteTempFile(dir, "out.pdf", "old");
  const std::string big(1 << 16, 'x');
  const std::string result = InChild(
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
        return WriteThrough(target, big);
      },
      false);
  EXPECT_EQ(result, "File too large");
  EXPECT_EQ(test::ReadFile(target), "old");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"out.pdf"});
}

// A child writing (on several threads, creating and dropping files all the while) is
// ended by a signal: no temporary file stays, the earlier file is intact and the child
// ends by that signal.
TEST(SafeFileStream, SignalRemovesTemporaryFiles) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    test::TempDir dir;
    const std::string target = test::WriteTempFile(dir, "out.pdf", "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      RemoveTemporaryFilesOnSignal();
      std::vector<std::thread> churn;
      for (int t = 0; t < 3; ++t)
        churn.emplace_back([&dir, t] {
          for (int i = 0;; ++i) {
            // While the handler runs, a rename may find its file already removed.
            try {
              TSafeFileStream f(dir.File("t" + std::to_string(t) + ".pdf"));
              f.WriteBuffer(std::string(1000, 'c'));
              if (i % 2) f.Commit();
            } catch (const EStreamError&) {
            }
          }
        });
      TSafeFileStream f(target);
      f.WriteBuffer("partial");
      if (::write(ready[1], "r", 1) != 1) ::_exit(2);
      const std::string block(65536, 'p');
      for (;;) {
        f.WriteBuffer(block);
        f.SetPosition(0);
      }
    }
    ::close(ready[1]);
    ASSERT_NO_FATAL_FAILURE(EndWhenReady(pid, ready[0], std::chrono::milliseconds(20), signal));
    EXPECT_EQ(test::ReadFile(target), "old");
    for (const std::string& name : Names(dir)) {
      EXPECT_FALSE(name.starts_with(".")) << "left behind: " << name;
      if (name != "out.pdf" && !name.starts_with(".")) {
        EXPECT_TRUE(test::ReadFile(dir.File(name)) == std::string(1000, 'c')) << name;
      }
    }
  }
}

// A directory that cannot be opened to flush the rename (no descriptor left) fails the
// file: it is in place but may not survive a crash. One that the user may not read is no
// failure: it cannot be flushed by anyone.
TEST(SafeFileStream, FailedDirectoryFlushFailsTheFile) {
  for (int error : {EMFILE, EACCES}) {
    SCOPED_TRACE(error);
    test::TempDir dir;
    const std::string result = InChild(
        [&] {
          if (!FailDirectoryOpens(error)) return std::string("no filter");
          std::string seen = WriteThrough(dir.File("one.pdf"), "1") + "|";
          TSafeFileBatch batch;
          auto f = std::make_unique<TSafeFileStream>(dir.File("two.pdf"));
          f->WriteBuffer("2");
          batch.Add(std::move(f));
          for (const TSafeFileBatch::TOutcome& o : batch.Commit()) seen += o.Error;
          return seen;
        },
        false);
    if (result == "no filter") GTEST_SKIP() << "no system call filter here";
    const std::string expected = error == EMFILE ? "Too many open files" : "";
    EXPECT_EQ(result, expected + "|" + expected);
    EXPECT_EQ(test::ReadFile(dir.File("two.pdf")), "2");
  }
}

// The file that replaces another is created with that one's mode, not made wider first
// and narrowed after: without the narrowing (fchmod refused) the mode is still right.
TEST(SafeFileStream, TemporaryFileHasTheFinalModeFromTheStart) {
  test::TempDir dir;
  const std::string target = test::WriteTempFile(dir, "private.pdf", "old");
  ::chmod(target.c_str(), 0600);
  const std::string result = InChild(
      [&] {
        if (!FailSystemCall(SYS_fchmod, EPERM)) return std::string("no filter");
        TUmask mask(022);
        const std::string error = WriteThrough(target, "new");
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", ModeOf(target));
        return error.empty() ? std::string(mode) : error;
      },
      false);
  if (result == "no filter") GTEST_SKIP() << "no system call filter here";
  EXPECT_EQ(result, "600");
  EXPECT_EQ(test::ReadFile(target), "new");
}

// In a sticky directory that everyone may write (the system's temporary one), a link is
// followed only when the writer or the directory's owner owns it, as the kernel's
// protected_symlinks rule has it; without following links at all, none is.
TEST(SafeFileStream, LinksInSharedDirectories) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give files to another user";
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* what;
    uid_t linkOwner;
    uid_t dirOwner;
    bool sticky;
    bool followLinks;
    std::string error;  // "" when the target is replaced through the link
  };
  const std::string refused = "it is a symbolic link that another user owns in a shared directory";
  const Case cases[] = {
      {"another user's link in a sticky directory", kOther, 0, true, true, refused},
      {"the writer's own link", 0, 0, true, true, ""},
      {"the directory owner's link", kOther, kOther, true, true, ""},
      {"another user's link in a directory that is not sticky", kOther, 0, false, true, ""},
      {"no links followed", 0, 0, false, false, "it is a symbolic link, which is not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string target = test::WriteTempFile(dir, "secret", "root's");
    const std::string shared = dir.File("shared");
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), c.sticky ? 01777 : 0777), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.dirOwner, 0), 0);
    const std::string link = shared + "/out.pdf";
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, 0), 0);
    SetFollowLinks(c.followLinks);
    const std::string error = WriteThrough(link, "new");
    SetFollowLinks(true);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(test::ReadFile(target), c.error.empty() ? "new" : "root's");
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

// A scratch file reads back what it was given, leaves no name in its directory whether
// or not the file system has unnamed files, and says where it failed.
TEST(ScratchFile, HoldsItsBytesAndLeavesNothing) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "file system without unnamed files" : "unnamed files");
    test::TempDir dir;
    const std::string result = InChild(
        [&] {
          if (refused && !RefuseUnnamedFiles()) return std::string("no filter");
          ::setenv("TMPDIR", dir.path().c_str(), 1);
          TUmask mask(0);
          try {
            TScratchFile f;
            const std::string bytes(200000, 'd');
            f.WriteBuffer(bytes);
            f.WriteBuffer("end");
            std::string seen = std::to_string(Names(dir).size());
            f.SetPosition(0);
            std::string back(bytes.size() + 3, '\0');
            f.ReadBuffer(back.data(), back.size());
            return seen + (back == bytes + "end" ? " same" : " other") + " in " + f.Directory();
          } catch (const EStreamError& e) {
            return std::string(e.what());
          }
        },
        false);
    if (result == "no filter") continue;
    EXPECT_EQ(result, "0 same in " + dir.path());
    EXPECT_TRUE(Names(dir).empty());
  }
  const std::string result = InChild(
      [] {
        ::setenv("TMPDIR", "/nonexistent-quillet", 1);
        try {
          TScratchFile f;
          return std::string("made");
        } catch (const EStreamError& e) {
          return std::string(e.what());
        }
      },
      false);
  EXPECT_EQ(result,
            "cannot make a temporary file in /nonexistent-quillet: No such file or directory");
}

// Writes a file for a batch: written and closed, not yet in place.
std::unique_ptr<TSafeFileStream> Closed(const std::string& path, const std::string& bytes) {
  auto f = std::make_unique<TSafeFileStream>(path);
  f->WriteBuffer(bytes);
  f->Close();
  return f;
}

// A batch puts its files in place as Commit does, one by one: contents, modes kept, links
// followed, none before Commit; and a target that stops being a file on the way fails
// alone, named, its temporary file gone and the others in place.
TEST(SafeFileBatch, CommitsFilesAsTheStreamDoes) {
  for (TBatchFlush flush :
       {TBatchFlush::bfFileSystem, TBatchFlush::bfEachFile, TBatchFlush::bfNone}) {
    SCOPED_TRACE(static_cast<int>(flush));
    TUmask mask(022);
    test::TempDir dir;
    fs::create_directory(dir.File("sub"));
    test::WriteTempFile(dir, "kept.pdf", "old");
    ::chmod(dir.File("kept.pdf").c_str(), 0600);
    test::WriteTempFile(dir, "sub/real.pdf", "old");
    fs::create_symlink("sub/real.pdf", dir.File("link.pdf"));
    test::WriteTempFile(dir, "sub/gone.pdf", "old");
    const std::vector<std::string> targets{"new.pdf", "kept.pdf", "sub/gone.pdf", "link.pdf",
                                           "sub/new.pdf"};
    TSafeFileBatch batch(flush);
    for (const std::string& t : targets) batch.Add(Closed(dir.File(t), "new " + t));
    EXPECT_EQ(batch.Size(), targets.size());
    EXPECT_EQ(test::ReadFile(dir.File("kept.pdf")), "old");
    EXPECT_FALSE(fs::exists(dir.File("new.pdf")));
    // The third target becomes a directory before the batch is committed.
    fs::remove(dir.File("sub/gone.pdf"));
    fs::create_directory(dir.File("sub/gone.pdf"));
    test::WriteTempFile(dir, "sub/gone.pdf/inside", "x");

    const std::vector<TSafeFileBatch::TOutcome> outcomes = batch.Commit();
    EXPECT_TRUE(batch.Empty());
    ASSERT_EQ(outcomes.size(), targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
      const std::string real = targets[i] == "link.pdf" ? "sub/real.pdf" : targets[i];
      EXPECT_EQ(outcomes[i].Target, dir.File(real)) << i;
      EXPECT_EQ(outcomes[i].Error, i == 2 ? "Is a directory" : "") << i;
      if (i != 2) {
        EXPECT_EQ(test::ReadFile(dir.File(real)), "new " + targets[i]);
      }
    }
    EXPECT_EQ(Names(dir),
              (std::vector<std::string>{"kept.pdf", "link.pdf", "new.pdf", "sub", "sub/gone.pdf",
                                        "sub/gone.pdf/inside", "sub/new.pdf", "sub/real.pdf"}));
    EXPECT_EQ(ModeOf(dir.File("kept.pdf")), 0600u);
    EXPECT_EQ(ModeOf(dir.File("new.pdf")), 0644u);
    EXPECT_TRUE(fs::is_symlink(dir.File("link.pdf")));
    // Reused after a commit; a batch dropped without one leaves its targets alone.
    batch.Add(Closed(dir.File("new.pdf"), "again"));
    EXPECT_EQ(batch.Commit().at(0).Error, "");
    EXPECT_EQ(test::ReadFile(dir.File("new.pdf")), "again");
    {
      TSafeFileBatch dropped(flush);
      dropped.Add(Closed(dir.File("kept.pdf"), "never"));
      dropped.Add(Closed(dir.File("sub/later.pdf"), "never"));
    }
    EXPECT_EQ(test::ReadFile(dir.File("kept.pdf")), "new kept.pdf");
    EXPECT_EQ(Names(dir).size(), 8u);
  }
}

// A closed stream takes no more bytes, and Commit still puts it in place.
TEST(SafeFileStream, UnflushedCommitPutsTheWholeFileInPlace) {
  test::TempDir dir;
  test::WriteTempFile(dir, "out.pdf", "old");
  TSafeFileStream f(dir.File("out.pdf"));
  f.WriteBuffer("new and whole");
  EXPECT_EQ(test::ReadFile(dir.File("out.pdf")), "old");
  f.Commit(false);
  EXPECT_EQ(test::ReadFile(dir.File("out.pdf")), "new and whole");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SafeFileBatch, ClosedStream) {
  test::TempDir dir;
  TSafeFileStream f(dir.File("out.pdf"));
  f.WriteBuffer("whole");
  f.Close();
  EXPECT_THROW(f.WriteBuffer("more"), EStreamError);
  EXPECT_EQ(f.Seek(0, TSeekOrigin::soBeginning), -1);
  f.Commit();
  EXPECT_EQ(test::ReadFile(dir.File("out.pdf")), "whole");
}

// Files waiting for their batch hold at most half the descriptors the process may have
// (unnamed files must stay open; named ones are closed), so that a batch larger than the
// limit still commits every file. Beyond that half, new names are written under hidden
// temporary ones.
TEST(SafeFileBatch, WaitingFilesStayWithinTheDescriptorLimit) {
  test::TempDir dir;
  constexpr int kFiles = 300;
  constexpr int kLimit = 100;
  const bool unnamed = HasUnnamedFiles(dir.path());
  const std::string result = InChild(
      [&] {
        rlimit limit{kLimit, kLimit};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
        std::string seen;
        try {
          TSafeFileBatch batch;
          for (int i = 0; i < kFiles; ++i)
            batch.Add(Closed(dir.File(std::to_string(i) + ".pdf"), std::to_string(i)));
          size_t open = 0;
          for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open;
          seen = std::to_string(Hidden(dir)) + (open <= kLimit / 2 + 8 ? " within" : " over");
          for (const TSafeFileBatch::TOutcome& o : batch.Commit())
            if (!o.Error.empty()) return o.Target + ": " + o.Error;
        } catch (const EStreamError& e) {
          return std::string(e.what());
        }
        return seen;
      },
      false);
  // Unnamed files may hold half of what the limit leaves beyond 32 for the rest.
  EXPECT_EQ(result, std::to_string(unnamed ? kFiles - (kLimit - 32) / 2 : kFiles) + " within");
  EXPECT_EQ(Names(dir).size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(Hidden(dir), 0u);
  EXPECT_EQ(test::ReadFile(dir.File("299.pdf")), "299");
  EXPECT_EQ(test::ReadFile(dir.File("0.pdf")), "0");
}

// A signal while batches are made and committed, more files waiting than the first table
// of temporary files holds: none of them stays, and each target is either its earlier
// file or a whole new one.
TEST(SafeFileBatch, SignalRemovesTheFilesOfABatch) {
  constexpr int kFiles = 300;
  const std::string whole(5000, 'n');
  for (bool committing : {false, true}) {
    SCOPED_TRACE(committing ? "committing" : "holding");
    test::TempDir dir;
    for (int i = 0; i < kFiles; i += 3) test::WriteTempFile(dir, std::to_string(i), "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      RemoveTemporaryFilesOnSignal();
      for (int round = 0;; ++round) {
        TSafeFileBatch batch;
        for (int i = 0; i < kFiles; ++i) batch.Add(Closed(dir.File(std::to_string(i)), whole));
        if (round == 0 && ::write(ready[1], "r", 1) != 1) ::_exit(2);
        if (!committing) ::pause();
        batch.Commit();
      }
    }
    ::close(ready[1]);
    ASSERT_NO_FATAL_FAILURE(EndWhenReady(pid, ready[0], std::chrono::milliseconds(30), SIGTERM));
    const std::vector<std::string> names = Names(dir);
    for (const std::string& name : names) {
      ASSERT_FALSE(name.starts_with(".")) << "left behind: " << name;
      const std::string bytes = test::ReadFile(dir.File(name));
      EXPECT_TRUE(bytes == whole || (bytes == "old" && std::stoi(name) % 3 == 0)) << name;
    }
    if (!committing) {
      EXPECT_EQ(names.size(), static_cast<size_t>(kFiles / 3));
    }
  }
}

// A process started to ignore hang-ups (nohup) goes on ignoring them.
TEST(SafeFileStream, IgnoredSignalStaysIgnored) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGHUP, SIG_IGN);
    RemoveTemporaryFilesOnSignal();
    ::raise(SIGHUP);
    ::_exit(7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

}  // namespace
}  // namespace quillet
