#pragma once

#include "core/scheduler.h"
#include "core/uploadmodel.h"
#include "core/uploadworker.h"

#include <QObject>

#include <memory>
#include <vector>

// An upload that runs until the test ends it through the scheduler.
class HeldUpload final : public QObject, public UploadWorkerControl
{
public:
    explicit HeldUpload(int itemId)
        : m_itemId(itemId)
    {}
    int ItemId() const override { return m_itemId; }
    bool IsWorking() const override { return true; }
    bool StopRequested() const override { return false; }
    bool FailedOutsideFile() const override { return false; }
    bool RequestStop() override { return false; }
    void ForceStop() override {}
    void SetMaxSpeed(int) override {}
    void SetSendBufferSize(int) override {}
    QByteArray ResumeData() const override { return {}; }
    QStringList TakeLog() override { return {}; }

private:
    int m_itemId;
};

// Every upload the scheduler starts runs until the test ends it.
inline void HoldUploads(UploadScheduler &scheduler, std::vector<std::unique_ptr<HeldUpload>> &uploads)
{
    scheduler.SetWorkerFactory([&uploads](TUpSoubor *item) -> QObject * {
        uploads.push_back(std::make_unique<HeldUpload>(item->Id));
        return uploads.back().get();
    });
}

// The held upload ends as a worker ends: its upload-done event (done when videoId is set), then its free event.
inline void EndHeldUpload(UploadScheduler &scheduler, HeldUpload *upload, const QByteArray &videoId)
{
    scheduler.UploadDone(upload, videoId, {}, {}, {}, {});
    scheduler.UploadWorkerFreed(upload);
}
