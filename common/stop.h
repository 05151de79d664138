// Ending the process without ever leaving a file half-written or unrecorded.
//
// Every ending of a front end (a window close, a signal, a lost display)
// asks to stop (requestStop) and then waits at the writing gate
// (holdWrites) before the process goes. Work that writes scenery, the
// manifest, the taken record or the plugin runs inside a WritingPhase; the
// gate covers only such file work, never a network request or a pack scan,
// so a stop outside the writes ends the process at once with the previous
// state intact. Slow reading work asks stopRequested() and gives up early
// (the transport aborts its transfers within a fraction of a second).
//
// A WritingPhase constructed after holdWrites waits until the process is
// gone, having written nothing. Phases may nest on one thread (a pass
// rolling itself back inside its own phase). All of it is safe from any
// thread; requestStop is also safe from a signal handler.
#pragma once

#include <functional>

namespace lumo {

// Marks the process as ending; never cleared.
void requestStop();
bool stopRequested();
// The signal that asked the process to stop (endOnStopSignals), 0 when none.
int stopSignal();

class WritingPhase {
 public:
  WritingPhase();
  ~WritingPhase();
  WritingPhase(const WritingPhase&) = delete;
  WritingPhase& operator=(const WritingPhase&) = delete;

 private:
  bool nested_ = false;
};

// True while a WritingPhase runs.
bool writingNow();

// Waits until no WritingPhase runs, then keeps new ones from starting. For
// the very end of the process; never gives the gate back.
void holdWrites();

// SIGTERM, SIGHUP (logging out, closing the terminal) and SIGINT end a
// front end the one way: the handler only passes the signal's number
// through a pipe; a watcher thread, which writes nothing itself and so may
// wait at the gate, requests the stop, calls announce(sig), then
// holdWrites, flushes the standard streams and ends the process with
// 128 + sig. Called once, early in main; when the pipe cannot be made the
// default handling stays.
void endOnStopSignals(std::function<void(int sig)> announce);

// The same ending from any thread that writes nothing itself: requestStop,
// holdWrites, flush, then _Exit(status).
[[noreturn]] void finishWritingThenExit(int status);

}  // namespace lumo
