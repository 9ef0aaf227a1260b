#pragma once
// SIGINT and SIGTERM as requests to end the program: `install_termination_signals`
// (called once by the program entry, before any thread starts) replaces their
// default action, which would kill the process with the run's files half
// written, by a handler that only notes the signal. The render thread reads
// `termination_signal()` every frame and ends the program as if the window
// had been closed. A repeat within a second of the first is the same request
// (tools such as `timeout` deliver one twice); one later ends a program that
// no longer responds, as the default action would.
//
// Thread safety: the note is one lock-free atomic; any thread may read it.

namespace orsane_app {

void install_termination_signals();

// The first SIGINT or SIGTERM received, 0 while none was.
int termination_signal();

}  // namespace orsane_app
