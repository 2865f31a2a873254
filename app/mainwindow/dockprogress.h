#pragma once

#include "platform/launcherentry.h"

#include <QObject>
#include <QTimer>

class ProgressReporter;
class TUploadList;
class UploadQueue;

// The upload progress on the program's icon in the dock: the share sent of what runs and waits, the
// count of items left, and a request for attention when an item ends in Error (until the program
// is next activated). Sends only changes, at most one every MinIntervalMs, nothing while no upload
// runs, and one clearing signal after the last upload has stopped.
class DockProgress final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DockProgress)

public:
    static constexpr int MinIntervalMs = 400;

    DockProgress(UploadQueue &queue, ProgressReporter &progress, QObject *parent = nullptr);
    ~DockProgress() override;

    static LauncherEntry::State StateOf(const TUploadList &list, bool urgent);
    // Something shown may have changed; published now or at the end of the interval.
    void Changed();

private:
    void Publish();

    UploadQueue &m_queue;
    LauncherEntry m_entry;
    QTimer m_interval;
    LauncherEntry::State m_sent;
    bool m_pending = false;
    // The end is shown only when no next upload follows within the interval, so that the dock does
    // not blink between two items.
    bool m_endDue = false;
    bool m_urgent = false;
};
