// Interruption of the comparison (SIGINT, SIGTERM, SIGHUP): the comparison notes
// the signal instead of dying, stops its running child and returns normally, so
// that its scratch files are deleted on the way out.
#pragma once

namespace quor::bench {

// Installs the handlers; call once from the main thread before starting children.
void CatchInterrupts();
// Whether an interrupting signal has arrived. Safe from any thread.
bool Interrupted();
// Puts the default handlers back; a child process calls it so that it dies normally.
void RestoreInterruptDefaults();

}  // namespace quor::bench
