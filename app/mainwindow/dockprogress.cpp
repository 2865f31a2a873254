#include "mainwindow/dockprogress.h"

#include "core/progress.h"
#include "core/uploadmodel.h"

#include <QGuiApplication>

DockProgress::DockProgress(UploadQueue &queue, ProgressReporter &progress, QObject *parent)
    : QObject(parent)
    , m_queue(queue)
    , m_entry(QStringLiteral("cz.vidobrana.Uploader.desktop"))
{
    m_interval.setSingleShot(true);
    m_interval.setInterval(MinIntervalMs);
    connect(&m_interval, &QTimer::timeout, this, [this] {
        if (m_pending)
            Publish();
    });
    connect(&progress, &ProgressReporter::rowChanged, this, &DockProgress::Changed);
    connect(&queue, &UploadQueue::itemStateChanged, this, [this](int index) {
        const TUpSoubor *item = m_queue.List().Items(index);
        if (item && item->State == UpState::Error)
            m_urgent = true;
        Changed();
    });
    connect(&queue, &UploadQueue::itemRemoved, this, &DockProgress::Changed);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive || !m_urgent)
            return;
        m_urgent = false;
        Changed();
    });
}

DockProgress::~DockProgress() = default;

LauncherEntry::State DockProgress::StateOf(const TUploadList &list, bool urgent)
{
    LauncherEntry::State state;
    state.urgent = urgent;
    qint64 running = 0, left = 0, sent = 0, total = 0;
    for (int i = 0; i < list.Count(); ++i) {
        const TUpSoubor *item = list.Items(i);
        if (item->State == UpState::Process) {
            ++running;
            sent += qMax<qint64>(0, item->BytesDone);
            total += item->BytesTotal > 0 ? item->BytesTotal : item->Size;
        } else if (item->State == UpState::Ready) {
            total += item->Size;
        } else {
            continue;
        }
        ++left;
    }
    if (running == 0)
        return state;
    state.progress = total > 0 ? qBound(0.0, double(sent) / double(total), 1.0) : 0.0;
    state.progressVisible = true;
    state.count = left;
    state.countVisible = true;
    return state;
}

void DockProgress::Changed()
{
    if (m_interval.isActive()) {
        m_pending = true;
        return;
    }
    Publish();
}

void DockProgress::Publish()
{
    m_pending = false;
    const LauncherEntry::State state = StateOf(m_queue.List(), m_urgent);
    if (state == m_sent)
        return;
    if (!state.progressVisible && m_sent.progressVisible && !m_endDue) {
        m_endDue = true;
        m_pending = true;
        m_interval.start();
        return;
    }
    m_endDue = false;
    m_sent = state;
    m_entry.Publish(state);
    m_interval.start();
}
