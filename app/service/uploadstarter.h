#pragma once

#include "core/scheduler.h"
#include "service/upload_thread.h"

#include <functional>

class ProgressReporter;
class TAccountList;

// What tests may replace in the upload workers the starter makes: their sleep (start delays and
// countdowns), their clock, and a look at each worker before it starts.
struct UploadStarterHooks
{
    THttpUploadThread::SleepFn sleep;
    MsClock clock;
    std::function<void(THttpUploadThread *worker)> created;
};

// The scheduler's worker factory: creates a THttpUploadThread for the item, configures it from the
// settings (speed limit, send buffer, time-out, proxy, resume data, options, start delay, the first
// account, part data), connects its events to the scheduler and the progress reporter, and starts it.
// The worker raises its end, error and free events in the main thread while it waits.
UploadScheduler::WorkerFactory MakeUploadStarter(UploadScheduler &scheduler, ProgressReporter &progress,
                                                 TAccountList &accounts, UploadStarterHooks hooks = {});
