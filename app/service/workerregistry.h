#pragma once

#include <functional>

class THttpThread;

// Every worker not yet deleted is registered, so that the program can stop them all before it ends.
void RegisterWorker(THttpThread *worker);
void UnregisterWorker(THttpThread *worker);

// Asks every running worker to stop and waits for them, running the caller's events through pump
// (milliseconds) so that their last reports arrive. A worker still running when its stop is overdue
// (20 s) is abandoned: it reports nothing more and is not waited for. False when one was abandoned.
bool StopAllWorkers(const std::function<void(int ms)> &pump);
// Abandons every worker at once, for when no event loop is left to take their reports.
void AbandonAllWorkers();
