#pragma once

#include "service/selfupdate.h"

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class THttpDownThread;
class VersionCheck;

// "Update": downloads the new program from the last version answer's link into the private temporary
// folder and, when it is complete, hands it to the updater (FinishUpdate). The download runs once per
// showing; the dialog cannot be closed while it runs.
class TForm_update final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm_update)

public:
    // closeProgram closes the main window by its normal path and tells whether it closed.
    TForm_update(const VersionCheck &check, std::function<bool()> closeProgram, QWidget *parent = nullptr);
    ~TForm_update() override;

    bool Downloading() const { return m_downloading; }
    bool DownloadFailed() const { return m_downloadFailed; }
    QProgressBar *ProgressBar1() const { return m_progress; }
    SelfUpdate &Update() { return *m_update; }
    // Sees the download worker before it starts (tests).
    void SetWorkerHook(std::function<void(THttpDownThread *)> hook) { m_workerHook = std::move(hook); }

signals:
    // FinishUpdate has run: whether the runner was started.
    void updateFinished(bool runnerStarted);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void FormShow();
    void SetPosition(int percent);
    void FinishUpdate();
    void CloseLater(SelfUpdate::Failure failure);
    // One warning per run: the first failure says what went wrong.
    void Warn(const QString &reason);

    const VersionCheck &m_check;
    std::function<bool()> m_closeProgram;
    std::function<void(THttpDownThread *)> m_workerHook;
    std::unique_ptr<SelfUpdate> m_update;
    QLabel *m_label = nullptr;
    QProgressBar *m_progress = nullptr;
    QByteArray m_sha256;
    bool m_downloading = false;
    bool m_downloadFailed = false;
    bool m_completed = false;
    bool m_verifiedHttps = false;
    bool m_warned = false;
    QString m_downloadError; // the worker's first error text
};

// The user's words for what a self-update failed at.
QString UpdateFailureText(SelfUpdate::Failure failure);
