#include "core/progress.h"

#include "core/errorlog.h"
#include "core/funkce.h"
#include "core/settings.h"
#include "core/uploadmodel.h"

#include <QtMath>

#include <exception>

namespace {

QString ExceptionText(const std::exception &e)
{
    return ExceptionClassName(e) + QLatin1Char(':') + QString::fromLocal8Bit(e.what());
}

} // namespace

TUpSoubor *FindItemByWorker(const TUploadList &list, const QObject *worker)
{
    return list.Items(list.IndexOfWorker(worker));
}

ProgressReporter::ProgressReporter(UploadQueue &queue, QObject *parent)
    : QObject(parent)
    , m_queue(queue)
    , m_tick(&TickCount)
    , m_speedText(QStringLiteral("0 kB/s"))
    , m_remainingText(QStringLiteral("00:00"))
{
    m_tmrUpdateList.setInterval(ListRefreshMs);
    connect(&m_tmrUpdateList, &QTimer::timeout, this, &ProgressReporter::tmrUpdateListTimer);
    m_timer10.setInterval(CountLabelsMs);
    connect(&m_timer10, &QTimer::timeout, this, &ProgressReporter::UpdateCountLabels);
    m_timer10.start();
}

ProgressReporter::~ProgressReporter() = default;

void ProgressReporter::SetClock(std::function<quint32()> tick)
{
    // An empty function brings back the default clock, so m_tick can be called without a check.
    m_tick = tick ? std::move(tick) : std::function<quint32()>(&TickCount);
}

void ProgressReporter::UploadProgress(QObject *worker, const UploadProgressValues &v)
{
    // One look-up for the item and its row: this runs for every notification.
    const int index = m_queue.List().IndexOfWorker(worker);
    TUpSoubor *item = m_queue.List().Items(index);
    if (!item)
        return;
    Settings().RunBytes += v.Delta;
    try {
        // A worker that sends more than it announced would otherwise push the byte past 100 %.
        const double percent = v.Total > 0 ? double(v.Sent) / double(v.Total) * 100.0 : 0.0;
        item->Percent = quint8(qRound(qBound(0.0, percent, 100.0)));
        if (v.Total < v.Sent) {
            item->Speed = 0;
            item->Remaining = 0;
            item->RemainingKB = 0;
        } else {
            item->Speed = v.Speed;
            item->Remaining = v.Eta;
            item->RemainingKB = (v.Total - v.Sent) / 1024;
            item->BytesDone = v.Sent;
            item->BytesTotal = v.Total;
            item->Elapsed = v.Elapsed;
            item->StartTick = v.StartTick;
            item->LastTick = v.LastTick;
        }
        RefreshRow(index);
        RefreshTotals(0);
    } catch (const std::exception &e) {
        AddLogLine(QStringLiteral("AP: Progress (") + ExceptionText(e) + QLatin1Char(')'));
    }
}

void ProgressReporter::UploadError(QObject *worker, const QString &text)
{
    Q_UNUSED(worker);
    try {
        AddLogLine(text);
    } catch (const std::exception &e) {
        AddLogLine(QStringLiteral("AP: Chyba (") + ExceptionText(e) + QLatin1Char(')'));
    }
}

void ProgressReporter::RefreshTotals(int wParam)
{
    if (wParam != 0 || m_inTotals)
        return;
    const quint32 now = m_tick();
    if (qAbs(qint64(now) - qint64(m_lastTotalsTick)) < TotalsIntervalMs)
        return;
    ComputeTotals(now);
}

void ProgressReporter::RefreshTotalsNow()
{
    if (!m_inTotals)
        ComputeTotals(m_tick());
}

void ProgressReporter::ComputeTotals(quint32 now)
{
    m_inTotals = true;

    // One walk of the list for all of it: 100 000 items take a few milliseconds a walk.
    const TUploadList &list = m_queue.List();
    double speed = 0;
    bool anyProcess = false;
    qint64 queuedKB = 0;
    double longest = 0;
    for (int i = 0; i < list.Count(); ++i) {
        const TUpSoubor *item = list.Items(i);
        if (item->State == UpState::Ready) {
            queuedKB += item->SizeKB;
        } else if (item->State == UpState::Process) {
            anyProcess = true;
            if (item->Speed > 0)
                speed += item->Speed;
            if (item->Remaining > longest)
                longest = item->Remaining;
        }
    }
    m_totalSpeedKB = speed / 1024.0;
    m_speedText = FormatSpeed(speed);
    emit panelTextChanged(1, m_speedText);

    const double remaining = m_totalSpeedKB > 0 && anyProcess ? double(queuedKB) / m_totalSpeedKB + longest : 0;
    m_totalRemaining = remaining;
    m_remainingText = FormatDuration(remaining);
    emit panelTextChanged(3, m_remainingText);

    emit panelTextChanged(2, FormatSize(double(Settings().RunBytes)));
    emit trayHintChanged(m_speedText + QStringLiteral(" | ") + m_remainingText);

    m_lastTotalsTick = now;
    m_inTotals = false;
}

void ProgressReporter::UpdateCountLabels()
{
    const TUploadList &list = m_queue.List();
    int done = 0;
    int left = 0;
    for (int i = 0; i < list.Count(); ++i) {
        // Items in other states, running ones included, appear only in the total.
        const UpState state = list.Items(i)->State;
        if (state == UpState::Done)
            ++done;
        else if (state == UpState::Ready)
            ++left;
    }
    emit countLabelsChanged(QStringLiteral("Celkem: ") + QString::number(list.Count()),
                            QStringLiteral("Hotovo: ") + QString::number(done),
                            QStringLiteral("Zbývá: ") + QString::number(left));
}

void ProgressReporter::tmrUpdateListTimer()
{
    const quint32 now = m_tick();
    const TUploadList &list = m_queue.List();
    for (int i = 0; i < list.Count(); ++i) {
        TUpSoubor *item = list.Items(i);
        if (item->State != UpState::Process || item->StartTick == 0)
            continue;
        // Tick counts wrap in 32 bits, so the differences are taken modulo 2^32.
        if (quint32(now - item->LastTick) > quint32(ListRefreshMs)) {
            // LastTick stays as the worker left it, so a silent upload is refreshed on every
            // further timeout until it reports again.
            item->Elapsed = double(quint32(now - item->StartTick) / 1000);
            RefreshRow(i);
        }
    }
}

void ProgressReporter::StartListRefresh()
{
    // Starting an active QTimer restarts its interval, so uploads begun in quick succession would
    // keep postponing the refresh.
    if (!m_tmrUpdateList.isActive())
        m_tmrUpdateList.start();
}

void ProgressReporter::StopListRefresh()
{
    m_tmrUpdateList.stop();
}

void ProgressReporter::RefreshRow(int index)
{
    if (index >= 0 && index < m_queue.List().Count())
        emit rowChanged(index);
}

qint64 ProgressReporter::SessionBytes()
{
    return Settings().RunBytes;
}
