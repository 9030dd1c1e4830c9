// Interrupts: SIGINT, SIGTERM and SIGHUP ask the running job to stop.
//
// host_catch_interrupts installs handlers that only set a flag; a signal the process started with
// ignored (a background or nohup job) stays ignored. Long jobs ask host_stop_requested at natural
// points (rows read or written, passes of a consolidation, statements of a program) and fail. Their
// writers then discard every version they have not committed, so each entry keeps its old bytes.
//
// A second signal ends the process at once with exit status 128 + signal. A commit is a rename of
// a fully written version, so even then no entry is half-written; the version files it leaves are
// removed when the library is next defined. While the host waits for input
// (host_set_waiting_for_input) no job runs, and a signal ends the process at once in the same way.
#pragma once

// The host code of a call that stopped for an interrupt.
inline constexpr long kHostInterrupted = 0x80000105L;

// Installs the handlers (the command-line host does at start).
void host_catch_interrupts();

// The signal that asked the job to stop, or 0.
int host_interrupt_signal();

// Whether a signal asked the job to stop. Costs one load: loops may ask often.
bool host_interrupted();

// host_interrupted, and the first time it is true, logs that the job was interrupted. Long jobs
// stop when it is true.
bool host_stop_requested();

// While true, the host waits for input with no job running: a signal ends the process at once.
void host_set_waiting_for_input(bool waiting);

// The name of a signal for messages ("SIGINT").
const char* host_signal_name(int signal);
