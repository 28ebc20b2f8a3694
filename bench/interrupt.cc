#include "bench/interrupt.h"

#include <csignal>

namespace quor::bench {
namespace {

volatile std::sig_atomic_t interrupted = 0;

const int interruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void noteInterrupt(int) { interrupted = 1; }

void setHandlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read or wait returns EINTR so the signal is seen.
  action.sa_flags = 0;
  for (int signal : interruptSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

void CatchInterrupts() { setHandlers(noteInterrupt); }

bool Interrupted() { return interrupted != 0; }

void RestoreInterruptDefaults() { setHandlers(SIG_DFL); }

}  // namespace quor::bench
