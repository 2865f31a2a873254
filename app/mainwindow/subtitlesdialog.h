#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <array>

class QLabel;
class QPushButton;
class UploadQueue;
class UploadScheduler;
struct TUpSoubor;

// TfrmSubtitles: one subtitle file per language (Czech, Slovak, English) for a file being queued.
// The chosen paths count however the dialog is closed.
class TfrmSubtitles final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmSubtitles)

public:
    explicit TfrmSubtitles(QWidget *parent = nullptr);
    ~TfrmSubtitles() override;

    // ChooseSubtitles without waiting: shows the dialog window-modal for the display name; the paths
    // are read when it has finished.
    void ChooseSubtitles(const QString &name);
    // Czech, Slovak, English; empty = none.
    const std::array<QString, 3> &Paths() const { return m_paths; }

    QLabel *lblName = nullptr;
    QPushButton *btnCzech = nullptr;
    QPushButton *btnSlovak = nullptr;
    QPushButton *btnEnglish = nullptr;
    QPushButton *btnOK = nullptr;

public slots:
    void btnChooseClick(int language);

private:
    std::array<QString, 3> m_paths;
};

// Opens the subtitle chooser for the queued items one at a time, in adding order, without a nested
// event loop. An item waits for its chooser before any pass may start it; an item removed meanwhile
// gets nothing. Items still waiting when the program ends wait again at the next start.
class SubtitlesChooser final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SubtitlesChooser)

public:
    SubtitlesChooser(QWidget &window, UploadQueue &queue, UploadScheduler &scheduler);
    ~SubtitlesChooser() override;

    void Enqueue(TUpSoubor *item);
    // The program is closing: an open chooser is no answer, so its item keeps waiting.
    void Abandon();
    // The dialog while one is open, else null.
    TfrmSubtitles *Dialog() const { return m_open ? m_dialog : nullptr; }

private:
    void Resume(int first, int count);
    void OpenNext();
    void Finished();

    QWidget &m_window;
    UploadQueue &m_queue;
    UploadScheduler &m_scheduler;
    TfrmSubtitles *m_dialog = nullptr;
    QList<qint32> m_waiting; // item ids; the first is the open one while m_open
    bool m_open = false;
};
