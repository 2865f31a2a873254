#pragma once

#include "mainwindow/librarymodels.h"

#include <QAbstractTableModel>
#include <QObject>

class DownloadQueue;
class MainFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;
class QWidget;

// vstDownload: link, name and progress of each row.
class DownloadsModel final : public TitledTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadsModel)

public:
    DownloadsModel(DownloadQueue &queue, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    DownloadQueue &m_queue;
};

// The Download page (tsDownload): links pasted by the user are downloaded one at a time into the
// download folder. Hidden until the account is confirmed.
class DownloadPart final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadPart)

public:
    DownloadPart(MainFrame &frame, DownloadQueue &queue);
    ~DownloadPart() override;

    DownloadQueue &Queue() { return m_queue; }
    // After the settings are loaded: the download folder ("dirdown").
    void ShowSettings();

    QWidget *tsDownload = nullptr;
    QLineEdit *lbledtDownloadFolder = nullptr;
    QPushButton *btnChooseDownloadFolder = nullptr;
    QLabel *lblDownloadLinks = nullptr;
    QPlainTextEdit *mmoDownloadList = nullptr;
    QPushButton *btnDownloadsAdd2 = nullptr;
    QPushButton *btnDownloadsStart = nullptr;
    QPushButton *btnDownloadStop = nullptr;
    QPushButton *btnDownloadsClear = nullptr;
    QTreeView *vstDownload = nullptr;

public slots:
    void btnChooseDownloadFolderClick();
    void btnDownloadsAdd2Click();
    void btnDownloadsStartClick();
    void btnDownloadStopClick();
    void btnDownloadsClearClick();

private:
    MainFrame &m_frame;
    DownloadQueue &m_queue;
    DownloadsModel *m_model = nullptr;
};
