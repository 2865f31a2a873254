#pragma once

#include <QObject>

#include <optional>

class FilesModel;
class FoldersModel;
class LibraryClient;
class MainFrame;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeView;
class QWidget;
class StatsModel;
class UploadQueue;
struct TFilesRec;

// The library tabs of the main window: "My files" (folders, the videos of the selected folder and
// the panel that edits them), "Deleted files" and "Stats". The rules live in LibraryClient; this part
// shows its rows and turns the controls into its commands.
class LibraryPart final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LibraryPart)

public:
    LibraryPart(MainFrame &frame, LibraryClient &client, UploadQueue &queue);
    ~LibraryPart() override;

    LibraryClient &Client() { return m_client; }

    QWidget *tsFiles = nullptr;
    QWidget *tsDeleted = nullptr;
    QWidget *tsStats = nullptr;

    QPushButton *btnUpdateFolders = nullptr;
    QTreeView *vstFolders = nullptr;
    QPushButton *btnAddFolder = nullptr;
    QPushButton *btnFolderRename = nullptr;
    QTreeView *vstFiles = nullptr;
    QPushButton *btnDelete = nullptr;
    QPushButton *btnLogout = nullptr;
    QMenu *pmFilesMenu = nullptr;
    QAction *mniGetLink = nullptr;

    QGroupBox *grpFileSettings2 = nullptr;
    QLineEdit *lbledtName = nullptr;
    QComboBox *cbbFolder2 = nullptr;
    QComboBox *cbbLang2 = nullptr;
    QCheckBox *chkPrivate2 = nullptr;
    QCheckBox *chkErotic2 = nullptr;
    QPlainTextEdit *mmoDesc2 = nullptr;
    QPushButton *btnUpdateInfo = nullptr;
    QLabel *lblSubtitles = nullptr;
    QPushButton *btnSubtitlesCZ = nullptr;
    QPushButton *btnSubtitlesSK = nullptr;
    QPushButton *btnSubtitlesUS = nullptr;

    QPushButton *btnReloadDeleted = nullptr;
    QTreeView *vstDeletedFiles = nullptr;
    QPushButton *btnDeleteDeleted = nullptr;
    QMenu *pmReupload = nullptr;
    QAction *mniReupload = nullptr;

    QPushButton *btnReloadStats = nullptr;
    QTreeView *vstStats = nullptr;

    FoldersModel *FoldersRows() const { return m_folders; }
    FilesModel *FilesRows() const { return m_files; }
    FilesModel *DeletedRows() const { return m_deleted; }
    // The video the file panel shows, if any.
    std::optional<qint32> PanelVideo() const { return m_panelId; }

public slots:
    void pgcMainChange(int index);
    void btnUpdateFoldersClick();
    void vstFoldersChange();
    void btnAddFolderClick();
    void btnFolderRenameClick();
    void vstFilesChange();
    void btnDeleteClick();
    void mniGetLinkClick();
    void btnUpdateInfoClick();
    // Sends a subtitle file for the selected video: 0 Czech, 1 Slovak, 2 English.
    void btnSubtitlesClick(int language);
    void btnReloadDeletedClick();
    void btnDeleteDeletedClick();
    void pmReuploadPopup();
    void mniReuploadClick();
    void btnReloadStatsClick();

private:
    void CreateFilesTab();
    void CreateDeletedTab();
    void CreateStatsTab();
    void FoldersLoaded();
    void EnabledChanged();
    QList<qint32> SelectedIds(QTreeView *view) const;
    const TFilesRec *CurrentFile() const;
    // New rows in vstFiles: the selection and the panel's video are kept where their rows still are;
    // a panel whose video is gone is cleared, so its buttons never act on a row that is not there.
    void FilesLoaded();
    void ClearPanel();
    QPushButton *SubtitlesButton(int language) const;
    void WarnLater(const QString &constant);

    MainFrame &m_frame;
    LibraryClient &m_client;
    UploadQueue &m_queue;
    FoldersModel *m_folders = nullptr;
    FilesModel *m_files = nullptr;
    FilesModel *m_deleted = nullptr;
    StatsModel *m_stats = nullptr;
    QTimer *m_folderChange = nullptr; // vstFolders' 50 ms change delay
    QString m_shownName;              // lbledtName as vstFilesChange filled it
    std::optional<qint32> m_panelId;  // the video the file panel shows
    bool m_restoring = false;         // FilesLoaded puts the selection back: the panel keeps its edits
};
