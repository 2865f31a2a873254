#include "maintenance/updatedialog.h"

#include "core/errorlog.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/threadhandoff.h"
#include "core/userprompt.h"
#include "platform/installlocation.h"
#include "platform/privatetempfolder.h"
#include "service/download_thread.h"
#include "service/versioncheck.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

TForm_update::TForm_update(const VersionCheck &check, std::function<bool()> closeProgram, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
    , m_check(check)
    , m_closeProgram(std::move(closeProgram))
    , m_update(std::make_unique<SelfUpdate>(PrivateTemporaryFolder(),
                                            QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath(),
                                            HelperProgramPath(QLatin1String(SelfUpdate::UpdaterName))))
{
    setObjectName(QStringLiteral("Form_update"));
    setWindowTitle(QStringLiteral("Update"));
    setModal(true);
    m_label = new QLabel(QStringLiteral("Update in progress, please wait"), this);
    m_label->setObjectName(QStringLiteral("Label1"));
    m_label->setAlignment(Qt::AlignCenter);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("ProgressBar1"));
    m_progress->setRange(0, 100);
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_progress);
    setFixedSize(320, 90);
}

TForm_update::~TForm_update() = default;

// A repeated show during a transfer must not start a second worker on the same file; a show after
// the end begins a fresh run.
void TForm_update::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_downloading)
        FormShow();
}

void TForm_update::SetPosition(int percent)
{
    m_progress->setValue(qBound(0, percent, 100));
    m_progress->repaint();
}

void TForm_update::FormShow()
{
    m_downloadFailed = false;
    m_downloading = true;
    m_completed = false;
    m_verifiedHttps = false;
    m_warned = false;
    m_downloadError.clear();
    SetPosition(0);
    // Link and hash from the same answer, even if another check ends during the download.
    const QString link = m_check.UpdateLink();
    m_sha256 = m_check.UpdateSha256().toLatin1();
    if (link.isEmpty()) {
        m_downloading = false;
        AddRawLogLine(QStringLiteral("Error D05 Update"));
        CloseLater(SelfUpdate::Failure::Download);
        return;
    }
    // Without a hash only a verified https connection vouches for the file; a plain link could never pass.
    const bool httpsOnly = m_sha256.isEmpty();
    if (httpsOnly && QUrl(link).scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0) {
        m_downloading = false;
        AddRawLogLine(QStringLiteral("UPDATE: the version answer gives no SHA-256"));
        AddRawLogLine(QStringLiteral("Error D04 Update"));
        CloseLater(SelfUpdate::Failure::NotProgram);
        return;
    }
    if (m_update->Folder().isEmpty()) {
        m_downloading = false;
        AddRawLogLine(QStringLiteral("UPDATE: no private temporary folder"));
        AddRawLogLine(QStringLiteral("Error D05 Update"));
        CloseLater(SelfUpdate::Failure::Prepare);
        return;
    }
    QFile::remove(m_update->DownloadPath());

    const AppSettings &settings = Settings();
    auto *worker =
        new THttpDownThread(link.toUtf8(), true, QLatin1String(SelfUpdate::DownloadName), m_update->Folder());
    worker->SetProxy(ProxySettingsOf(settings));
    if (httpsOnly)
        worker->SetHttpsOnly();
    // The dialog cannot be closed, so a stalled server must not keep it open for ever.
    worker->SetReadTimeoutMs(int(settings.timeout));
    connect(
        worker, &THttpDownThread::OnDownProgress, this,
        [this](const TProgressNotify &p) {
            // In the worker's thread.
            const int percent = p.Total > 0 ? int(std::lround(double(p.Sent) / double(p.Total) * 100)) : 0;
            HandOverPost(this, [&] {
                QMetaObject::invokeMethod(
                    this,
                    [this, percent] {
                        HandOverAcquire(this);
                        SetPosition(percent);
                    },
                    Qt::QueuedConnection);
            });
        },
        Qt::DirectConnection);
    connect(worker, &THttpThread::OnError, this, [this](THttpThread *, const HttpError &, const QString &text) {
        m_downloading = false;
        m_downloadFailed = true;
        AddRawLogLine(QStringLiteral("UPDATE: ") + text);
        // Told once the worker has ended, not while it waits for this handler.
        if (m_downloadError.isEmpty())
            m_downloadError = text;
    });
    connect(worker, &THttpDownThread::OnDownDone, this, [this](THttpDownThread *done) {
        m_downloading = false;
        m_completed = done->Completed();
        m_verifiedHttps = done->VerifiedHttps();
    });
    connect(worker, &THttpThread::OnFree, this,
            [this] { QMetaObject::invokeMethod(this, &TForm_update::FinishUpdate, Qt::QueuedConnection); });
    if (m_workerHook)
        m_workerHook(worker);
    worker->start();
}

void TForm_update::FinishUpdate()
{
    m_downloading = false;
    // A transfer cut short without an error event is no less a failed download.
    const bool ready = m_update->Prepare(m_downloadFailed || !m_completed, m_sha256, m_verifiedHttps);
    done(ready ? Accepted : Rejected);
    if (!ready) {
        const SelfUpdate::Failure failure = m_update->LastFailure();
        Warn(failure == SelfUpdate::Failure::Download && !m_downloadError.isEmpty()
                 ? UpdateFailureText(failure) + QStringLiteral(": ") + m_downloadError
                 : UpdateFailureText(failure));
        emit updateFinished(false);
        return;
    }
    // The runner starts only once the program has agreed to end; a refused close leaves all as it was.
    if (!m_closeProgram || !m_closeProgram()) {
        AddRawLogLine(QStringLiteral("UPDATE: the program did not close, the update is not installed"));
        emit updateFinished(false);
        return;
    }
    emit updateFinished(m_update->StartRunner());
}

void TForm_update::CloseLater(SelfUpdate::Failure failure)
{
    QTimer::singleShot(0, this, [this, failure] {
        done(Rejected);
        Warn(UpdateFailureText(failure));
        emit updateFinished(false);
    });
}

void TForm_update::Warn(const QString &reason)
{
    if (m_warned)
        return;
    m_warned = true;
    Prompt().showWarning(ConstantText(QStringLiteral("akt_aktu4")) + QStringLiteral(" (") + reason + QLatin1Char(')'),
                         {});
}

QString UpdateFailureText(SelfUpdate::Failure failure)
{
    switch (failure) {
    case SelfUpdate::Failure::Download:
        return ConstantText(QStringLiteral("upd_download_failed"));
    case SelfUpdate::Failure::NotProgram:
        return ConstantText(QStringLiteral("upd_not_program"));
    case SelfUpdate::Failure::Prepare:
    case SelfUpdate::Failure::None:
        break;
    }
    return ConstantText(QStringLiteral("upd_prepare_failed"));
}

void TForm_update::closeEvent(QCloseEvent *event)
{
    if (m_downloading)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

// Escape reaches a dialog through reject, not closeEvent, so both must refuse during a download.
void TForm_update::reject()
{
    if (!m_downloading)
        QDialog::reject();
}
