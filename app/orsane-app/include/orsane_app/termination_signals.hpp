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
// A frame, the loading or the teardown can take far longer than a user waits
// for a program told to stop (a lavapipe frame of the benchmark scene takes
// seconds). `end_after_termination_grace` starts a thread that, once a signal
// arrived, gives the program `grace` to end on its own; past it, and at once on
// a later repeat, it removes the unfinished result files and folders
// (unfinished_files.hpp), prints `message` with the signal's name on standard
// error and ends the process with status 1 (with status 0 and the files
// named once the results are kept, `note_results_kept`). The handler only writes a byte to
// a pipe that thread reads, so it stays async-signal-safe.
//
// Thread safety: the note is one lock-free atomic; any thread may read it.

#include <chrono>
#include <string>

namespace orsane_app {

void install_termination_signals();

// The first SIGINT or SIGTERM received, 0 while none was.
int termination_signal();

// After `install_termination_signals`, once. `message` holds one "{}" for the
// signal's name ("SIGINT", "SIGTERM").
void end_after_termination_grace(std::chrono::milliseconds grace, std::string message);

// Once the run's results are all written a signal loses nothing: past the
// grace the process then says it ended on the signal with its results
// complete, prints `written` (which file each export became, one a line)
// and ends with status 0. Any thread, once; a later call is ignored.
void note_results_kept(std::string written);

// Whether `note_results_kept` was called: a program that then ends on its own
// after a signal ends with success too.
bool results_kept();

// Ends that thread, and with it the deadline, before a dialog opens: SDL
// shows a message box from a forked child, and the program then waits on the
// user, not on its own work. A later signal takes the default action again.
void end_termination_grace();

// The exit status of a program that a termination signal ended.
inline constexpr int kTerminatedExitStatus = 1;

}  // namespace orsane_app
