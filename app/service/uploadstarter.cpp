#include "service/uploadstarter.h"

#include "core/progress.h"
#include "core/settings.h"
#include "core/uploadmodel.h"

#include <algorithm>
#include <limits>

namespace {

// Saturates instead of wrapping: 3000000000 becomes 2147483647, so an oversized setting does not
// turn negative.
int ToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

UploadProgressValues ValuesOf(const TProgressNotify &n)
{
    // A negative figure becomes 0 and one above the range stays at the top: -1 gives 0, 5000000000
    // gives 4294967295.
    auto u32 = [](qint64 v) { return quint32(std::clamp<qint64>(v, 0, std::numeric_limits<quint32>::max())); };
    UploadProgressValues v;
    v.StartTick = n.StartTick;
    v.Speed = u32(n.Speed);
    v.Elapsed = u32(n.Elapsed);
    v.Eta = u32(n.Eta);
    v.LastTick = n.LastTick;
    v.Total = n.Total;
    v.Sent = n.Sent;
    v.Delta = n.Delta;
    return v;
}

} // namespace

UploadScheduler::WorkerFactory MakeUploadStarter(UploadScheduler &scheduler, ProgressReporter &progress,
                                                 TAccountList &accounts, UploadStarterHooks hooks)
{
    return [&scheduler, &progress, &accounts, hooks](TUpSoubor *item) -> QObject * {
        const AppSettings &settings = Settings();
        auto *worker = new THttpUploadThread(item->Id, item->Path, item->Host);
        worker->setObjectName(QStringLiteral("Upload %1").arg(item->Id));
        try {
            QObject::connect(worker, &THttpUploadThread::OnUploadDone, &scheduler,
                             [&scheduler](THttpThread *w, const QByteArray &videoId, const QByteArray &errorText,
                                          const QByteArray &shortLink, const QByteArray &deleteLink,
                                          const QByteArray &link) {
                                 scheduler.UploadDone(w, videoId, errorText, shortLink, deleteLink, link);
                             });
            QObject::connect(worker, &THttpThread::OnFree, &scheduler,
                             [&scheduler](THttpThread *w) { scheduler.UploadWorkerFreed(w); });
            QObject::connect(
                worker, &THttpThread::OnProgress, &progress,
                [&progress, worker](const TProgressNotify &n) { progress.UploadProgress(worker, ValuesOf(n)); });
            QObject::connect(
                worker, &THttpThread::OnError, &progress,
                [&progress](THttpThread *w, const HttpError &, const QString &text) { progress.UploadError(w, text); });

            worker->SetFileSize(item->Size);
            const int maxSpeed = ToInt(settings.max_speed);
            worker->THttpThread::SetMaxSpeed(maxSpeed);
            worker->THttpThread::SetSendBufferSize(SendBufferSize(ToInt(settings.buffer), maxSpeed));
            worker->SetReadTimeoutMs(ToInt(settings.timeout));
            worker->SetProxy(ProxySettingsOf(settings));
            if (!item->ChunkData.isEmpty())
                worker->SetResumeData(item->ChunkData);
            worker->SetUploadSettings(item->Options);
            worker->SetFromFolderMonitor(item->FromFolderMonitor);
            worker->SetFileIdentity(item->Identity);
            worker->SetStartDelaySec(UploadStartDelaySec(*item, ToInt(settings.dirmon_delay)));
            worker->SetAccount(true, accounts.Count() > 0 ? accounts.Shared(0) : nullptr);
            worker->SetPart(item->PartNumber, item->PartLength, item->PartStart);
            worker->SetRetryCount(ToInt(settings.pokusy_max));
            if (hooks.sleep)
                worker->SetSleep(hooks.sleep);
            if (hooks.clock)
                worker->SetClock(hooks.clock);
            if (hooks.created)
                hooks.created(worker);
        } catch (...) {
            // Never started, so it would not free itself.
            delete worker;
            throw;
        }
        worker->start();
        return worker;
    };
}
