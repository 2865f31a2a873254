#include "mainwindow.h"

#include "core/errorlog.h"
#include "core/funkce.h"
#include "core/settings.h"
#include "core/threadhandoff.h"
#include "core/uploadmodel.h"
#include "mainwindow/mainwindow_tray.h"
#include "platform/foreignlinks.h"
#include "platform/instance.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeData>
#include <QThreadPool>
#include <QTimer>

#include <mutex>
#include <vector>

namespace {

QString WithTrailingSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// The files directly in the folder, no subfolders, no question, no filter.
void AppendFolderFiles(QStringList &list, const QString &folder)
{
    EnumerateFolder(list, WithTrailingSlash(folder), false, true, QString(), false);
}

} // namespace

void TForm_main::CommandLineIntake(const QStringList &arguments)
{
    if (arguments == QStringList{QStringLiteral("/min")}) {
        setWindowState(windowState() | Qt::WindowMinimized);
        return;
    }
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1Char('-')))
            continue;
        // Stored paths must not depend on the folder the program happened to be started in.
        const QString path =
            argument.isEmpty() ? argument : QDir::cleanPath(QDir::current().absoluteFilePath(argument));
        if (!path.isEmpty() && QFileInfo(WithTrailingSlash(path)).isDir())
            AppendFolderFiles(PendingFiles(), path);
        else
            PendingFiles().append(path);
        m_startedWithPaths = true;
    }
}

void TForm_main::HandOverIntake(const QString &text)
{
    if (m_optionsOpen) {
        RunIntake([this, text] { HandOverIntake(text); });
        return;
    }
    m_handOvers.append(SplitHandOverText(text));
    if (!m_handOverPosted)
        ContinueHandOver();
}

void TForm_main::ContinueHandOver()
{
    m_handOverPosted = false;
    if (m_handOvers.isEmpty())
        return;
    // 10 000 paths in one message held the window for some 70 ms when looked at in one event.
    const QStringList &lines = m_handOvers.first();
    const qsizetype first = m_handOverNext;
    QElapsedTimer slice;
    slice.start();
    for (int n = 0; m_handOverNext < lines.size() && n < HandOverSlice; ++n) {
        const QString &line = lines.at(m_handOverNext++);
        // A relative line would name a file of whatever folder this program runs in.
        if (!QDir::isAbsolutePath(line))
            continue;
        const QFileInfo info(line);
        if (info.isFile())
            m_handOverFound.append(line);
        else if (QFileInfo(WithTrailingSlash(line)).isDir())
            AppendFolderFiles(m_handOverFound, line);
        if (slice.elapsed() >= 4)
            break;
    }
    // A message looked at over several events makes its items in an event of its own: the intake's
    // first step (the sort, the first items) on top of a slice of lines went over a frame.
    const bool lastLinesNow = first > 0 && m_handOverNext > first;
    if (m_handOverNext >= lines.size() && !lastLinesNow) {
        m_handOvers.removeFirst();
        m_handOverNext = 0;
        const QStringList found = std::exchange(m_handOverFound, {});
        const bool more = !m_handOvers.isEmpty();
        RunIntake([this, found] {
            PendingFiles() = found;
            m_queue->AddPendingFiles();
            WriteTestStateDump();
        });
        if (!more)
            return;
    }
    m_handOverPosted = true;
    QMetaObject::invokeMethod(this, &TForm_main::ContinueHandOver, Qt::QueuedConnection);
}

void TForm_main::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TForm_main::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    // The drop source waits until the drop is accepted; the folder question comes after that.
    QTimer::singleShot(0, this, [this, urls] { DropIntake(urls); });
}

struct TForm_main::ListingChannel
{
    std::mutex mutex;
    TForm_main *receiver = nullptr;
};

void TForm_main::DropIntake(const QList<QUrl> &urls)
{
    // What each dropped path is and the subfolder question are settled here; the listing of the
    // folders (10 000 entries held the window some 20 ms) runs on a pool thread.
    struct Source
    {
        QString path;
        bool folder = false;
        bool recursive = false;
    };
    std::vector<Source> sources;
    for (const QUrl &url : urls) {
        const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
        const QFileInfo info(path);
        if (!path.isEmpty() && info.isDir())
            sources.push_back({WithTrailingSlash(path), true, AskWalkSubfolders(WithTrailingSlash(path))});
        else if (!path.isEmpty() && info.isFile())
            sources.push_back({path, false, false});
        else
            AddLogLine(QStringLiteral("File not found ... ") +
                       (path.isEmpty() ? url.toDisplayString(QUrl::RemovePassword) : path));
    }
    BringToFront();
    if (sources.empty())
        return;
    if (!m_listingChannel) {
        m_listingChannel = std::make_shared<ListingChannel>();
        m_listingChannel->receiver = this;
    }
    // Its place among the intakes is taken now: one that comes while the folder is listed follows it.
    const quint64 listing = ++m_lastListing;
    m_waitingIntakes.append(WaitingIntake{listing, {}});
    // Marked for ThreadSanitizer, which cannot see the pool's locks.
    const void *key = m_listingChannel.get();
    HandOverPost(key, [&] {
        QThreadPool::globalInstance()->start([key, channel = m_listingChannel, listing, sources = std::move(sources)] {
            HandOverAcquire(key);
            QStringList files;
            for (const Source &source : sources) {
                if (source.folder)
                    EnumerateFolder(files, source.path, source.recursive, true, QString(), false);
                else
                    files.append(source.path);
            }
            const std::lock_guard lock(channel->mutex);
            if (TForm_main *receiver = channel->receiver) {
                HandOverPost(receiver, [&] {
                    QMetaObject::invokeMethod(
                        receiver,
                        [receiver, listing, files] {
                            HandOverAcquire(receiver);
                            receiver->TakeListing(listing, files);
                        },
                        Qt::QueuedConnection);
                });
            }
        });
    });
}

void TForm_main::TakeListing(quint64 listing, const QStringList &files)
{
    for (WaitingIntake &waiting : m_waitingIntakes) {
        if (waiting.listing != listing)
            continue;
        waiting.listing = 0;
        waiting.run = [this, files] {
            if (files.isEmpty())
                return;
            PendingFiles() = files;
            m_queue->AddPendingFiles();
            WriteTestStateDump();
        };
    }
    Timer11->setInterval(10);
    Timer11->start();
}

void TForm_main::CloseListingChannel()
{
    if (!m_listingChannel)
        return;
    const std::lock_guard lock(m_listingChannel->mutex);
    m_listingChannel->receiver = nullptr;
}

void TForm_main::Timer11Timer()
{
    Timer11->stop();
    if (Timer11->interval() < 20)
        RunWaitingIntakes();
}

void TForm_main::BringToFront()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm_main::ShowInstance()
{
    ++m_showRequests;
    // The hot key may have hidden the tray icon with the window: both come back.
    if (Settings().ico)
        m_tray->TrayIconMain->show();
    BringToFront();
    WriteTestStateDump();
}
