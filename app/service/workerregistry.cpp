/*
 * Keeps a program-wide set of workers behind a mutex, so that they can be ended together. The
 * stopping functions work on a copy of the set and hold no lock while they deal with the workers.
 */
#include "service/workerregistry.h"

#include "service/http_thread.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

#include <set>

namespace {

QMutex g_workersLock;
std::set<THttpThread *> g_workers;

// The guarded pointers turn null if a worker is deleted while the caller pumps events, and the
// released lock lets workers unregister meanwhile.
QList<QPointer<THttpThread>> LiveWorkers()
{
    QMutexLocker locker(&g_workersLock);
    QList<QPointer<THttpThread>> workers;
    for (THttpThread *worker : g_workers)
        workers.append(worker);
    return workers;
}

} // namespace

void RegisterWorker(THttpThread *worker)
{
    QMutexLocker locker(&g_workersLock);
    g_workers.insert(worker);
}

void UnregisterWorker(THttpThread *worker)
{
    QMutexLocker locker(&g_workersLock);
    g_workers.erase(worker);
}

bool StopAllWorkers(const std::function<void(int ms)> &pump)
{
    bool allEnded = true;
    for (;;) {
        bool running = false;
        // Taken afresh each round: a worker's last report may start another one.
        for (const QPointer<THttpThread> &worker : LiveWorkers()) {
            if (!worker || worker->Abandoned() || !worker->isRunning())
                continue;
            // True means the stop is overdue: the worker is given up and no longer keeps the loop
            // going.
            if (worker->RequestStop()) {
                worker->ForceStop();
                allEnded = false;
                continue;
            }
            running = true;
        }
        if (!running) {
            pump(0); // the events the last ones posted as they ended
            return allEnded;
        }
        pump(50);
    }
}

void AbandonAllWorkers()
{
    for (const QPointer<THttpThread> &worker : LiveWorkers()) {
        if (worker)
            worker->ForceStop();
    }
}
