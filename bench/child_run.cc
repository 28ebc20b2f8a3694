/*
 * Runs a job in a forked child, carries its text back through a pipe and turns the way the child
 * ended into a result. RunInChild builds on this: in the child, runPhases times one contender and
 * encode flattens its figures or its error into text, and in the parent decode rebuilds them. A
 * run that fails in an orderly way still exits with status 0 and sends its error through the pipe,
 * while crashes and failed exits are seen in the wait status. The parent reads to the end of the
 * pipe before it waits, so a long report cannot leave the child stuck on a full pipe.
 */
#include "bench/child_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/force_count.h"
#include "bench/interrupt.h"
#include "quor/core/util/format.h"

namespace quor::bench {
namespace {

using core::Error;
using core::Result;
using core::Status;
using Clock = std::chrono::steady_clock;

// The child reports on a pipe in one line of text:
//   "ok <phase seconds...> <total seconds> <peak rss bytes> <file bytes>"
//   "error <message>"
constexpr const char* OkWord = "ok";
constexpr const char* ErrorWord = "error";

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// VmHWM from /proc, or getrusage's maximum.
uint64_t PeakRssBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      // The prefix is 6 characters long, so the rest starts at the padding before the number:
      // "VmHWM:  2048 kB" yields 2048, returned as 2097152 bytes.
      std::istringstream fields(line.substr(6));
      uint64_t kib = 0;
      if (fields >> kib) return kib * 1024;
    }
  }
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  // Linux gives ru_maxrss in KiB, hence the same factor as above.
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

namespace {

Result<ContenderRun> runPhases(const ContenderEntry& entry, const ContenderConfig& config) {
  ContenderRun run;
  // Started before Make, so creating and opening the store count in the total although no phase
  // holds their time.
  const Clock::time_point start = Clock::now();
  std::unique_ptr<Contender> contender = entry.Make(config);
  Status opened = contender->Open();
  if (!opened.ok()) return Error::Wrap("open: ", opened.error());
  // Taken after Open, so that forces and commits made while opening stay out of the figures.
  const uint64_t forces_before = ForcesSoFar();
  const uint64_t commits_before = contender->Commits();
  for (size_t i = 0; i < PhaseCount; ++i) {
    const auto phase = static_cast<Phase>(i);
    const Clock::time_point phase_start = Clock::now();
    Status done = contender->Run(phase);
    if (!done.ok()) return Error::Wrapf(done.error(), "%s: ", PhaseName(phase));
    run.PhaseSeconds[i] = secondsSince(phase_start);
    if (phase == Phase::Commit) {
      run.Forces = ForcesSoFar() - forces_before;
      run.Commits = contender->Commits() - commits_before;
    }
  }
  Result<uint64_t> bytes = contender->Finish();
  if (!bytes.ok()) return Error::Wrap("finish: ", bytes.error());
  // Destroyed before the clock is read, so that its clean-up is part of the total.
  contender.reset();
  // The total is the workload's, as before the transaction phases were added.
  run.TotalSeconds = secondsSince(start);
  // A run of 10 s whose transaction phases took 1, 2 and 0.5 s reports a total of 6.5 s.
  for (Phase phase : {Phase::TxnBatch, Phase::TxnSmall, Phase::Rollback}) {
    run.TotalSeconds -= run.PhaseSeconds[static_cast<size_t>(phase)];
  }
  run.FileBytes = *bytes;
  run.PeakRssBytes = PeakRssBytes();
  return run;
}

// The order of the fields is a contract with decode: the phase times, then the five totals. Change
// both together.
std::string encode(const Result<ContenderRun>& result) {
  if (!result.ok()) return std::string(ErrorWord) + " " + result.error().Message();
  std::string text = OkWord;
  for (double seconds : result->PhaseSeconds) text += core::util::Format(" %.9f", seconds);
  text += core::util::Format(" %.9f %llu %llu %llu %llu", result->TotalSeconds,
                             static_cast<unsigned long long>(result->PeakRssBytes),
                             static_cast<unsigned long long>(result->FileBytes),
                             static_cast<unsigned long long>(result->Forces),
                             static_cast<unsigned long long>(result->Commits));
  return text;
}

Result<ContenderRun> decode(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  if (word == ErrorWord) {
    std::string message;
    // Skips the blank after the word, then reads up to a NUL instead of a newline, so a message of
    // several lines arrives whole.
    std::getline(in >> std::ws, message, '\0');
    return Error::New(message);
  }
  ContenderRun run;
  if (word == OkWord) {
    for (double& seconds : run.PhaseSeconds) in >> seconds;
    in >> run.TotalSeconds >> run.PeakRssBytes >> run.FileBytes >> run.Forces >> run.Commits;
    // A failed extraction makes the later ones fail too, so this one test covers every field; a
    // report with too few numbers falls through to the error.
    if (in) return run;
  }
  return Error::Format("the child's report is unreadable: \"%s\"", text.c_str());
}

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text; the next one goes on from `done`.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

[[noreturn]] void runChild(const std::function<std::string()>& job, int report_fd) {
  // The child inherits the parent's signal handling through fork, so this comes before the job
  // starts.
  RestoreInterruptDefaults();
  writeAll(report_fd, job());
  ::close(report_fd);
  // Leave without running the parent's exit handlers and destructors a second time.
  ::_exit(0);
}

// Reads the child's report until it closes the pipe; kills the child when the
// comparison is interrupted meanwhile.
std::string readReport(int fd, pid_t child) {
  std::string text;
  char buffer[4096];
  bool killed = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      // After the kill the loop keeps reading, and the closing of the child's end then ends it;
      // `killed` limits this to one signal.
      if (Interrupted() && !killed) {
        ::kill(child, SIGKILL);
        killed = true;
      }
    } else {
      return text;
    }
  }
}

Result<int> waitForChild(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Error::Format("waitpid: %s", std::strerror(errno));
    // The pid cannot pass to another process before waitpid has reaped the child, so a repeated
    // kill still reaches only this one.
    if (Interrupted()) ::kill(child, SIGKILL);
  }
  return status;
}

}  // namespace

Result<ContenderRun> RunInChild(const ContenderEntry& entry, const ContenderConfig& config) {
  Result<std::string> report =
      RunJobInChild([&entry, &config] { return encode(runPhases(entry, config)); });
  if (!report.ok()) return report.error();
  return decode(*report);
}

Result<std::string> RunJobInChild(const std::function<std::string()>& job) {
  int fds[2];
  // Close-on-exec keeps the write end out of programs the job might start; one holding it open
  // would delay the end of the report.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::Format("pipe: %s", std::strerror(errno));
  std::fflush(nullptr);  // nothing buffered may be written twice
  const pid_t child = ::fork();
  if (child < 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return Error::Format("fork: %s", std::strerror(err));
  }
  if (child == 0) {
    ::close(fds[0]);
    runChild(job, fds[1]);
  }
  ::close(fds[1]);
  // Needs the parent's own write end closed already, or the read would never see the end of the
  // pipe.
  const std::string report = readReport(fds[0], child);
  ::close(fds[0]);
  Result<int> status = waitForChild(child);
  if (!status.ok()) return status.error();
  // Tested before the signal, since a child killed for an interruption would otherwise be reported
  // as having died of SIGKILL.
  if (Interrupted()) return Error::New("interrupted");
  if (WIFSIGNALED(*status)) {
    return Error::Format("the child died of signal %d (%s)", WTERMSIG(*status),
                         strsignal(WTERMSIG(*status)));
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return Error::Format("the child failed with status %d", WEXITSTATUS(*status));
  }
  return report;
}

}  // namespace quor::bench
