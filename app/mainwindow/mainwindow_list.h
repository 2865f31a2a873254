#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTreeView>
#include <QUrl>

#include <array>
#include <functional>

class QAction;
class QMenu;
class ProgressDelegate;
class SchedulerWiring;
class UploadListModel;
class UploadQueue;
struct TUpSoubor;

// VST1: the upload list. Full-row multi-selection, grid lines, movable and resizable columns, a
// selection that looks the same with and without the focus, and prefix search by file name.
// The upload list's column width of the design, the key table's default for "L1_" + column.
int DesignColumnWidth(int column);

class UploadListView final : public QTreeView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadListView)

public:
    explicit UploadListView(QWidget *parent = nullptr);
    ~UploadListView() override;

    // VST1IncrementalSearch: the typed text is a case-insensitive prefix of the name.
    static bool MatchesSearch(const QString &name, const QString &typed);

    void keyboardSearch(const QString &search) override;

    // The width that shows a column's title whole in Czech, Slovak and English, and never less
    // than its design width.
    static int TitleFitWidth(const QHeaderView &header, int column, int designWidth);
    // The file-name column takes what the list gains in width (and gives it back, down to its
    // design width), so that the other columns keep theirs.
    void GiveSpareWidthToName();

signals:
    // VST1KeyDown: Ctrl+Up and Ctrl+Down.
    void moveUpRequested();
    void moveDownRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // A cell whose text is cut shows it whole in its tooltip.
    bool viewportEvent(QEvent *event) override;

private:
    QString m_searchText;
    QElapsedTimer m_lastSearchKey;
};

// The upload list's commands, menus and header behaviour: moves, delete, open, copy, select, sort,
// add file and add folder. The window owns it; the scheduler's commands come from SchedulerWiring.
class UploadListPart final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadListPart)

public:
    // Opens a URL with the desktop's handler; tests put a recorder here.
    using ShellOpen = std::function<bool(const QUrl &url)>;

    UploadListPart(QWidget *window, UploadQueue &queue, SchedulerWiring &scheduling);
    ~UploadListPart() override;

    UploadListView *VST1 = nullptr;
    UploadListModel *Model = nullptr;
    QMenu *pmItems = nullptr;
    QMenu *pmHeader = nullptr;

    // Commands for the toolbar and the menus.
    QAction *Button1 = nullptr;         // "Add file", F1
    QAction *PNGButton3 = nullptr;      // "Add folder", F2
    QAction *PngSpeedButton1 = nullptr; // "Move to the top"
    QAction *PNGButton1 = nullptr;      // "Move up (ctrl+up)"
    QAction *PNGButton2 = nullptr;      // "Move down (ctrl+down)"
    QAction *PngSpeedButton2 = nullptr; // "Move to the bottom"
    QAction *Smazatve1 = nullptr;       // "Delete all"
    // pmItems entries of the list's own commands.
    QAction *mniOpenFile = nullptr;
    QAction *mniOpenFolder = nullptr;
    QAction *mniCopyLink = nullptr; // hidden; Ctrl+C works on the list all the same
    QAction *mniCopyName = nullptr;
    QAction *mniCopySize = nullptr;
    QAction *mniSelectCompleted = nullptr;
    QAction *mniSelectFailed = nullptr;
    QAction *mniSelectAll = nullptr;
    QAction *Clearcompleted1 = nullptr;
    QAction *SmazatDel1 = nullptr; // "Delete", Del
    QAction *mniReportProblem = nullptr;
    QAction *mniSettings = nullptr;

    // Selected rows in list order, and their items.
    QList<int> SelectedRows() const;
    QList<TUpSoubor *> SelectedItems() const;

    void SetShellOpen(ShellOpen open);

    // Sort state of a column (0 none, 1 ascending, 2 descending) and the column clicked last (-1: none).
    int SortState(int column) const;
    int LastSortColumn() const { return m_lastSortColumn; }

    // The column titles after a language load; rebuilds pmHeader.
    void SetColumnTitles(const QStringList &titles);
    void RebuildHeaderMenu();

public slots:
    void PNGButton1Click();
    void PNGButton2Click();
    void PngSpeedButton1Click();
    void PngSpeedButton2Click();
    void mniOpenClick(int tag);
    void CopyClick(int tag);
    void mniSelectClick(int tag);
    void Clearcompleted1Click();
    void SmazatDel1Click();
    void Smazatve1Click();
    void Button1Click();
    void PNGButton3Click();
    void VST1HeaderClick(int column);
    void HeaderItemVisibleClick(int column, bool visible);
    void pmItemsPopup();

signals:
    // Commands that other parts of the window carry out.
    void settingsWanted();
    void problemReportWanted();

private:
    void CreateActions(QWidget *window);
    void BuildItemsMenu();
    void MoveSelection(bool up, bool toEnd);
    void VST1ColumnResize(int column, int oldSize, int newSize);
    QAction *MenuCopy(QAction *source);

    UploadQueue &m_queue;
    SchedulerWiring &m_scheduling;
    ProgressDelegate *m_delegate = nullptr;
    ShellOpen m_shellOpen;
    std::array<int, 8> m_sortState{};
    int m_lastSortColumn = -1;
    // pmItems entries that stay enabled without a selection.
    QList<QAction *> m_alwaysEnabled;
};
