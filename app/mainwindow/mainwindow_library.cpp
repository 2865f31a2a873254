#include "mainwindow/mainwindow_library.h"

#include "core/messages.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "mainwindow/librarymodels.h"
#include "mainwindow/mainwindow_frame.h"
#include "service/library.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The model is set before the header is configured and before callers set column widths, because
// the header has no sections to size until it has a model. The view does not own the model; the
// models here are children of LibraryPart.
QTreeView *MakeList(QWidget *parent, const char *name, QAbstractItemModel *model, bool multiSelect)
{
    auto *view = new QTreeView(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setModel(model);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionResizeMode(QHeaderView::Interactive);
    return view;
}

QPushButton *MakeLibraryButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

// Header clicks sort: a new column ascending, the current one the other way.
void MakeSortable(QTreeView *view)
{
    QHeaderView *header = view->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Column -1 means no sort column. It is set before sorting is enabled, since
    // setSortingEnabled(true) sorts at once by whatever column the indicator shows, and the rows
    // would lose the order the client gave them.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    view->setSortingEnabled(true);
}

} // namespace

LibraryPart::LibraryPart(MainFrame &frame, LibraryClient &client, UploadQueue &queue)
    : QObject(&frame)
    , m_frame(frame)
    , m_client(client)
    , m_queue(queue)
{
    m_folders = new FoldersModel(this);
    m_files = new FilesModel(false, this);
    m_deleted = new FilesModel(true, this);
    m_stats = new StatsModel(this);
    m_folderChange = new QTimer(this);
    m_folderChange->setSingleShot(true);
    m_folderChange->setInterval(50);
    connect(m_folderChange, &QTimer::timeout, this, &LibraryPart::vstFoldersChange);

    CreateFilesTab();
    CreateDeletedTab();
    CreateStatsTab();

    connect(frame.pgcMain, &QTabWidget::currentChanged, this, &LibraryPart::pgcMainChange);
    connect(&client, &LibraryClient::foldersChanged, this, &LibraryPart::FoldersLoaded);
    connect(&client, &LibraryClient::filesChanged, this, &LibraryPart::FilesLoaded);
    connect(&client, &LibraryClient::filesUpdated, this, [this](const QList<qint32> &ids) {
        m_files->UpdateRows(m_client.Files(), ids);
        if (const TFilesRec *row = CurrentFile(); row && ids.contains(row->Id))
            vstFilesChange();
    });
    connect(&client, &LibraryClient::deletedChanged, this, [this] { m_deleted->SetRows(m_client.Deleted()); });
    connect(&client, &LibraryClient::statsChanged, this, [this] { m_stats->SetRows(m_client.Stats()); });
    connect(&client, &LibraryClient::enabledChanged, this, &LibraryPart::EnabledChanged);
    connect(&client, &LibraryClient::deleteFailed, this,
            [](const QList<qint32> &) { Prompt().showWarning(ConstantText(QStringLiteral("lib_delete_failed")), {}); });
    connect(&client, &LibraryClient::subtitlesFailed, this, [this](qint32 id, int language) {
        // The button may be used again for the video it failed for.
        if (m_panelId == id) {
            QPushButton *button = SubtitlesButton(language);
            button->setEnabled(true);
            button->setIcon(SubtitlesIcon(language * 2 + 1));
        }
        WarnLater(QStringLiteral("lib_subtitles_failed"));
    });
}

LibraryPart::~LibraryPart() = default;

void LibraryPart::CreateFilesTab()
{
    tsFiles = new QWidget(m_frame.pgcMain);
    tsFiles->setObjectName(QStringLiteral("tsFiles"));
    auto *page = new QHBoxLayout(tsFiles);
    page->setContentsMargins(4, 4, 4, 4);

    auto *left = new QVBoxLayout;
    btnUpdateFolders = MakeLibraryButton(tsFiles, "btnUpdateFolders", QStringLiteral("Reload"));
    vstFolders = MakeList(tsFiles, "vstFolders", m_folders, false);
    vstFolders->setAccessibleName(QStringLiteral("Folders"));
    vstFolders->setHeaderHidden(true);
    vstFolders->header()->setSectionResizeMode(QHeaderView::Stretch);
    vstFolders->setMinimumWidth(130);
    vstFolders->setMaximumWidth(170);
    btnAddFolder = MakeLibraryButton(tsFiles, "btnAddFolder", QStringLiteral("Add folder"));
    btnFolderRename = MakeLibraryButton(tsFiles, "btnFolderRename", QStringLiteral("Rename folder"));
    left->addWidget(btnUpdateFolders);
    left->addWidget(vstFolders, 1);
    left->addWidget(btnAddFolder);
    left->addWidget(btnFolderRename);
    page->addLayout(left);

    auto *right = new QVBoxLayout;
    vstFiles = MakeList(tsFiles, "vstFiles", m_files, true);
    vstFiles->setAccessibleName(QStringLiteral("Files in the folder"));
    MakeSortable(vstFiles);
    vstFiles->setColumnWidth(0, 190);
    vstFiles->setColumnWidth(1, 85);
    vstFiles->setColumnWidth(2, 135);
    vstFiles->setColumnWidth(3, 70);
    vstFiles->setColumnWidth(4, 70);
    vstFiles->header()->setStretchLastSection(true);
    // The next folder load sorts its rows in the request's thread, so the list has nothing left to sort.
    connect(vstFiles->header(), &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) { m_client.SetFilesOrder(column, order == Qt::DescendingOrder); });
    vstFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    pmFilesMenu = new QMenu(vstFiles);
    pmFilesMenu->setObjectName(QStringLiteral("pmFilesMenu"));
    mniGetLink = pmFilesMenu->addAction(QStringLiteral("Get link"));
    mniGetLink->setObjectName(QStringLiteral("mniGetLink"));
    mniGetLink->setShortcut(QKeySequence::Copy);
    mniGetLink->setShortcutContext(Qt::WidgetShortcut);
    vstFiles->addAction(mniGetLink);
    connect(vstFiles, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { pmFilesMenu->popup(vstFiles->viewport()->mapToGlobal(pos)); });
    right->addWidget(vstFiles, 1);

    auto *buttons = new QHBoxLayout;
    btnDelete = MakeLibraryButton(tsFiles, "btnDelete", QStringLiteral("Delete"));
    btnLogout = MakeLibraryButton(tsFiles, "btnFilesLogout", QStringLiteral("Logout"));
    buttons->addWidget(btnDelete);
    buttons->addStretch(1);
    buttons->addWidget(btnLogout);

    grpFileSettings2 = new QGroupBox(QStringLiteral(" Nastavení souboru "), tsFiles);
    grpFileSettings2->setObjectName(QStringLiteral("grpFileSettings2"));
    auto *grid = new QGridLayout(grpFileSettings2);
    grid->setContentsMargins(8, 4, 8, 6);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    lbledtName = new QLineEdit(grpFileSettings2);
    lbledtName->setObjectName(QStringLiteral("lbledtName"));
    cbbFolder2 = new QComboBox(grpFileSettings2);
    cbbFolder2->setObjectName(QStringLiteral("cbbFolder2"));
    cbbFolder2->setMinimumWidth(140);
    cbbLang2 = new QComboBox(grpFileSettings2);
    cbbLang2->setObjectName(QStringLiteral("cbbLang2"));
    cbbLang2->addItems({QStringLiteral("Čeština"), QStringLiteral("Angličtina"), QStringLiteral("Slovenština")});
    chkPrivate2 = new QCheckBox(QStringLiteral("Soukromý soubor"), grpFileSettings2);
    chkPrivate2->setObjectName(QStringLiteral("chkPrivate2"));
    chkErotic2 = new QCheckBox(QStringLiteral("Erotický obsah"), grpFileSettings2);
    chkErotic2->setObjectName(QStringLiteral("chkErotic2"));
    mmoDesc2 = new QPlainTextEdit(grpFileSettings2);
    mmoDesc2->setObjectName(QStringLiteral("mmoDesc2"));
    mmoDesc2->setTabChangesFocus(true);
    mmoDesc2->setFixedHeight(mmoDesc2->fontMetrics().lineSpacing() * 3 + 10);
    btnUpdateInfo = MakeLibraryButton(grpFileSettings2, "btnUpdateInfo", QStringLiteral("Uložit změny"));
    lblSubtitles = new QLabel(QStringLiteral("Titulky:"), grpFileSettings2);
    lblSubtitles->setObjectName(QStringLiteral("lblSubtitles"));
    static const char *const subtitleNames[] = {"btnSubtitlesCZ", "btnSubtitlesSK", "btnSubtitlesUS"};
    static const char *const subtitleHints[] = {"Vybrat české titulky", "Vybrat slovenské titulky",
                                                "Vybrat anglické titulky"};
    QPushButton **subtitleButtons[] = {&btnSubtitlesCZ, &btnSubtitlesSK, &btnSubtitlesUS};
    auto *subtitles = new QHBoxLayout;
    subtitles->setSpacing(4);
    subtitles->addWidget(lblSubtitles);
    for (int i = 0; i < 3; ++i) {
        auto *button = MakeLibraryButton(grpFileSettings2, subtitleNames[i], QString());
        button->setToolTip(QString::fromUtf8(subtitleHints[i]));
        button->setAccessibleName(QString::fromUtf8(subtitleHints[i]));
        button->setIcon(SubtitlesIcon(i * 2 + 1));
        button->setIconSize(QSize(24, 24));
        button->setFixedSize(34, 28);
        connect(button, &QPushButton::clicked, this, [this, i] { btnSubtitlesClick(i); });
        subtitles->addWidget(button);
        *subtitleButtons[i] = button;
    }
    subtitles->addStretch(1);
    lblSubtitles->setVisible(false);
    for (QPushButton *button : {btnSubtitlesCZ, btnSubtitlesSK, btnSubtitlesUS})
        button->setVisible(false);

    auto label = [this](const char *name, const QString &text, QWidget *buddy) {
        auto *caption = new QLabel(text, grpFileSettings2);
        caption->setObjectName(QString::fromLatin1(name));
        caption->setBuddy(buddy);
        return caption;
    };
    grid->addWidget(label("lblName2", QStringLiteral("Název: "), lbledtName), 0, 0);
    grid->addWidget(lbledtName, 0, 1, 1, 2);
    grid->addWidget(label("lblFolder2", QStringLiteral("Složka:"), cbbFolder2), 1, 0);
    grid->addWidget(cbbFolder2, 1, 1);
    grid->addWidget(label("lblLang2", QStringLiteral("Jazyk:"), cbbLang2), 2, 0);
    grid->addWidget(cbbLang2, 2, 1);
    grid->addWidget(chkPrivate2, 1, 2);
    grid->addWidget(chkErotic2, 2, 2);
    grid->addWidget(label("lblDesc2", QStringLiteral("Popis:"), mmoDesc2), 0, 3, Qt::AlignTop);
    grid->addWidget(mmoDesc2, 0, 4, 3, 1);
    grid->addLayout(subtitles, 3, 0, 1, 3);
    grid->addWidget(btnUpdateInfo, 3, 4, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(4, 2);
    right->addLayout(buttons);
    right->addWidget(grpFileSettings2);
    page->addLayout(right, 1);

    // The Tab order follows the controls from the folders to the panel.
    QWidget *order[] = {btnUpdateFolders, vstFolders,     btnAddFolder,   btnFolderRename, vstFiles,   btnDelete,
                        lbledtName,       cbbFolder2,     cbbLang2,       chkPrivate2,     chkErotic2, mmoDesc2,
                        btnSubtitlesCZ,   btnSubtitlesSK, btnSubtitlesUS, btnUpdateInfo,   btnLogout};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    m_frame.pgcMain->addTab(tsFiles, QStringLiteral("My files"));

    connect(btnUpdateFolders, &QPushButton::clicked, this, &LibraryPart::btnUpdateFoldersClick);
    connect(vstFolders->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // A folder is always selected.
        if (!vstFolders->selectionModel()->hasSelection() && m_folders->rowCount() > 0) {
            const QModelIndex current = vstFolders->currentIndex();
            vstFolders->setCurrentIndex(current.isValid() ? current : m_folders->index(0, 0));
            return;
        }
        m_folderChange->start();
    });
    connect(btnAddFolder, &QPushButton::clicked, this, &LibraryPart::btnAddFolderClick);
    connect(btnFolderRename, &QPushButton::clicked, this, &LibraryPart::btnFolderRenameClick);
    connect(vstFiles->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &LibraryPart::vstFilesChange);
    connect(btnDelete, &QPushButton::clicked, this, &LibraryPart::btnDeleteClick);
    connect(btnLogout, &QPushButton::clicked, m_frame.actLogout, &QAction::trigger);
    connect(mniGetLink, &QAction::triggered, this, &LibraryPart::mniGetLinkClick);
    connect(btnUpdateInfo, &QPushButton::clicked, this, &LibraryPart::btnUpdateInfoClick);
    ClearPanel();
}

void LibraryPart::CreateDeletedTab()
{
    tsDeleted = new QWidget(m_frame.pgcMain);
    tsDeleted->setObjectName(QStringLiteral("tsDeleted"));
    auto *page = new QVBoxLayout(tsDeleted);
    page->setContentsMargins(4, 4, 4, 4);
    btnReloadDeleted = MakeLibraryButton(tsDeleted, "btnReloadDeleted", QStringLiteral("Reload"));
    vstDeletedFiles = MakeList(tsDeleted, "vstDeletedFiles", m_deleted, true);
    vstDeletedFiles->setAccessibleName(QStringLiteral("Deleted files"));
    MakeSortable(vstDeletedFiles);
    vstDeletedFiles->setColumnWidth(0, 200);
    vstDeletedFiles->setColumnWidth(1, 85);
    vstDeletedFiles->setColumnWidth(2, 135);
    vstDeletedFiles->header()->setStretchLastSection(true);
    vstDeletedFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    pmReupload = new QMenu(vstDeletedFiles);
    pmReupload->setObjectName(QStringLiteral("pmReupload"));
    mniReupload = pmReupload->addAction(QStringLiteral("Reupload"));
    mniReupload->setObjectName(QStringLiteral("mniReupload"));
    connect(vstDeletedFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The enabled state is worked out just before the menu shows, because the number of
        // accounts can change between two openings.
        pmReuploadPopup();
        pmReupload->popup(vstDeletedFiles->viewport()->mapToGlobal(pos));
    });
    btnDeleteDeleted = MakeLibraryButton(tsDeleted, "btnDeleteDeleted", QStringLiteral("Delete"));
    auto *top = new QHBoxLayout;
    top->addWidget(btnReloadDeleted);
    top->addStretch(1);
    page->addLayout(top);
    page->addWidget(vstDeletedFiles, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(btnDeleteDeleted);
    bottom->addStretch(1);
    page->addLayout(bottom);
    QWidget::setTabOrder(btnReloadDeleted, vstDeletedFiles);
    QWidget::setTabOrder(vstDeletedFiles, btnDeleteDeleted);
    m_frame.pgcMain->addTab(tsDeleted, QStringLiteral("Deleted files"));

    // The slots are plain members, so the same code runs for a user's click and for the click()
    // issued by pgcMainChange.
    connect(btnReloadDeleted, &QPushButton::clicked, this, &LibraryPart::btnReloadDeletedClick);
    connect(btnDeleteDeleted, &QPushButton::clicked, this, &LibraryPart::btnDeleteDeletedClick);
    connect(mniReupload, &QAction::triggered, this, &LibraryPart::mniReuploadClick);
}

void LibraryPart::CreateStatsTab()
{
    tsStats = new QWidget(m_frame.pgcMain);
    tsStats->setObjectName(QStringLiteral("tsStats"));
    auto *page = new QVBoxLayout(tsStats);
    page->setContentsMargins(4, 4, 4, 4);
    btnReloadStats = MakeLibraryButton(tsStats, "btnReloadStats", QStringLiteral("Reload"));
    vstStats = MakeList(tsStats, "vstStats", m_stats, false);
    vstStats->setAccessibleName(QStringLiteral("Stats"));
    vstStats->setColumnWidth(0, 160);
    auto *top = new QHBoxLayout;
    top->addWidget(btnReloadStats);
    top->addStretch(1);
    page->addLayout(top);
    page->addWidget(vstStats, 1);
    QWidget::setTabOrder(btnReloadStats, vstStats);
    m_frame.pgcMain->addTab(tsStats, QStringLiteral("Stats"));
    connect(btnReloadStats, &QPushButton::clicked, this, &LibraryPart::btnReloadStatsClick);
}

// Opening a tab reloads it by clicking its own button, so a disabled button also holds back this
// reload. Index -1 or a page of another part matches no branch.
void LibraryPart::pgcMainChange(int index)
{
    QWidget *page = m_frame.pgcMain->widget(index);
    if (page == tsFiles)
        btnUpdateFolders->click();
    else if (page == tsDeleted)
        btnReloadDeleted->click();
    else if (page == tsStats)
        btnReloadStats->click();
}

void LibraryPart::btnUpdateFoldersClick()
{
    m_client.ReloadFolders();
}

// Runs when the client has a new folder list: fills the model, then the folder combos of the main
// frame and of the panel, then picks the folder to show. The model comes first because the row
// lookup at the end needs the new rows.
void LibraryPart::FoldersLoaded()
{
    m_folders->SetRows(m_client.Folders());

    // Qt selects the first entry added to an empty combo, which would write the default folder.
    for (QComboBox *combo : {m_frame.cbbFolder, cbbFolder2}) {
        // clear(), addItem() and setCurrentIndex() would each be able to report a change of index,
        // which listeners would take for a user's choice.
        const QSignalBlocker blocker(combo);
        combo->clear();
        int choice = -1;
        for (const TFoldersRec &folder : m_client.SelectorItems()) {
            // count() is read before the item is added, so it is the index the item will get: a
            // match on the third folder gives 2. If an Id occurs twice, the first one wins.
            if (m_client.SelectorChoice() == folder.Id && choice < 0)
                choice = combo->count();
            combo->addItem(folder.Name, folder.Id);
        }
        // With no match this is -1, which also undoes the selection Qt made while the combo was
        // being filled.
        combo->setCurrentIndex(choice);
    }

    // A negative result from RowOf, meaning the wanted folder has no row, becomes row 0.
    const int row = std::max(0, m_folders->RowOf(m_client.FolderToSelect()));
    const QModelIndex index = m_folders->index(row, 0);
    // Nothing is requested directly here. A changed selection starts m_folderChange, and the
    // videos are asked for when vstFoldersChange runs.
    vstFolders->setCurrentIndex(index);
    vstFolders->scrollTo(index);
}

// Reads the current folder when the timer fires, not when the change happened, so the last folder
// of a quick series is the one loaded. An empty list has no valid index and requests nothing.
void LibraryPart::vstFoldersChange()
{
    const QModelIndex current = vstFolders->currentIndex();
    if (!current.isValid())
        return;
    m_client.SelectFolder(current.data(FoldersModel::IdRole).toInt());
}

void LibraryPart::btnAddFolderClick()
{
    m_client.AddFolder();
}

void LibraryPart::btnFolderRenameClick()
{
    const QModelIndexList selected = vstFolders->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    m_client.RenameFolder(selected.first().data(FoldersModel::IdRole).toInt());
}

// Without a current index the row is -1. Callers have to test the result for null before using it.
const TFilesRec *LibraryPart::CurrentFile() const
{
    return m_files->Row(vstFiles->currentIndex().row());
}

// selectedRows() gives no useful order, so the rows are sorted to match the screen: clicking rows
// 5, 2 and 9 yields the ids of 2, 5 and 9. Callers depend on it, since copied links keep this
// order and subtitles go to the first id. Both views passed in use a FilesModel, which the IdRole
// lookup requires.
QList<qint32> LibraryPart::SelectedIds(QTreeView *view) const
{
    QModelIndexList rows = view->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QList<qint32> ids;
    for (const QModelIndex &row : std::as_const(rows))
        ids.append(row.data(FilesModel::IdRole).toInt());
    return ids;
}

void LibraryPart::FilesLoaded()
{
    const QList<qint32> selected = SelectedIds(vstFiles);
    const std::optional<qint32> panel = m_panelId;
    m_files->SetRows(m_client.Files());
    const QScopedValueRollback<bool> restoring(m_restoring, true);
    QItemSelection selection;
    for (qint32 id : selected) {
        const int row = m_files->RowOf(id);
        if (row >= 0)
            selection.select(m_files->index(row, 0), m_files->index(row, m_files->columnCount() - 1));
    }
    vstFiles->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    const int panelRow = panel ? m_files->RowOf(*panel) : -1;
    if (panelRow >= 0)
        vstFiles->selectionModel()->setCurrentIndex(m_files->index(panelRow, 0), QItemSelectionModel::NoUpdate);
    else
        ClearPanel();
}

void LibraryPart::ClearPanel()
{
    m_panelId.reset();
    m_shownName.clear();
    lbledtName->clear();
    mmoDesc2->clear();
    chkPrivate2->setChecked(false);
    chkErotic2->setChecked(false);
    btnUpdateInfo->setEnabled(false);
    lblSubtitles->setVisible(false);
    for (int i = 0; i < 3; ++i)
        SubtitlesButton(i)->setVisible(false);
}

void LibraryPart::WarnLater(const QString &constant)
{
    // The answer's handler returns first: its worker waits for it, not for the user's click.
    QTimer::singleShot(0, this, [constant] { Prompt().showWarning(ConstantText(constant), {}); });
}

QPushButton *LibraryPart::SubtitlesButton(int language) const
{
    return language == 0 ? btnSubtitlesCZ : language == 1 ? btnSubtitlesSK : btnSubtitlesUS;
}

void LibraryPart::vstFilesChange()
{
    if (m_restoring)
        return;
    const TFilesRec *row = CurrentFile();
    if (!row) {
        ClearPanel();
        return;
    }
    m_panelId = row->Id;
    btnUpdateInfo->setEnabled(true);
    // The panel's folder is the one the video is in: the listed folder, unless a Save moved it.
    cbbFolder2->setCurrentIndex(cbbFolder2->findData(m_client.FolderOf(row->Id)));
    cbbLang2->setCurrentIndex(row->Language == "cz" ? 0 : row->Language == "us" ? 1 : 2);
    chkErotic2->setChecked(row->Erotic);
    chkPrivate2->setChecked(row->Private);
    mmoDesc2->setPlainText(row->Description);
    lbledtName->setText(row->Name);
    m_shownName = row->Name;
    lblSubtitles->setVisible(true);
    const bool present[] = {row->SubtitlesCZ, row->SubtitlesSK, row->SubtitlesEN};
    for (int i = 0; i < 3; ++i) {
        QPushButton *button = SubtitlesButton(i);
        button->setVisible(true);
        button->setEnabled(!present[i]);
        button->setIcon(SubtitlesIcon(i * 2 + (present[i] ? 0 : 1)));
    }
}

void LibraryPart::btnDeleteClick()
{
    const QList<qint32> ids = SelectedIds(vstFiles);
    if (!ids.isEmpty())
        m_client.DeleteVideos(ids);
}

// Goes from ids back to rows and skips an id whose row is gone. If no link is found, the clipboard
// keeps its content.
void LibraryPart::mniGetLinkClick()
{
    QStringList links;
    for (qint32 id : SelectedIds(vstFiles))
        if (const TFilesRec *row = m_files->Row(m_files->RowOf(id)))
            links << QString::fromUtf8(row->Link);
    if (!links.isEmpty())
        QGuiApplication::clipboard()->setText(links.join(QStringLiteral("\r\n")));
}

void LibraryPart::btnUpdateInfoClick()
{
    if (!m_panelId)
        return;
    VideoInfoEdit edit;
    edit.Name = lbledtName->text();
    edit.NameEdited = edit.Name != m_shownName;
    edit.LanguageIndex = cbbLang2->currentIndex();
    edit.Description = mmoDesc2->toPlainText();
    edit.Private = chkPrivate2->isChecked();
    edit.Erotic = chkErotic2->isChecked();
    edit.Folder = cbbFolder2->currentIndex() >= 0 ? cbbFolder2->currentData().toInt() : m_client.ListedFolder();
    m_client.UpdateInfo(SelectedIds(vstFiles), edit);
}

void LibraryPart::btnSubtitlesClick(int language)
{
    // For the video the panel shows, whichever rows are selected.
    if (!m_panelId || language < 0 || language > 2)
        return;
    const qint32 video = *m_panelId;
    const QStringList chosen = Prompt().chooseFiles(QString(), Settings().dir, QStringLiteral("Titulky (*.srt)"));
    if (chosen.isEmpty() || m_panelId != video)
        return;
    Settings().dir = QFileInfo(chosen.first()).absolutePath();
    if (!m_client.SendPanelSubtitles(video, chosen.first(), language))
        return;
    QPushButton *button = SubtitlesButton(language);
    button->setIcon(SubtitlesIcon(language * 2));
    button->setEnabled(false);
}

void LibraryPart::btnReloadDeletedClick()
{
    m_client.ReloadDeleted();
}

void LibraryPart::btnDeleteDeletedClick()
{
    const QList<qint32> ids = SelectedIds(vstDeletedFiles);
    if (!ids.isEmpty())
        m_client.DismissDeleted(ids);
}

// Reuploading needs at least one account. Called both before the menu opens and before the action
// is carried out.
void LibraryPart::pmReuploadPopup()
{
    mniReupload->setEnabled(Settings().Accounts.Count() > 0);
}

void LibraryPart::mniReuploadClick()
{
    // Checked again because the action can be triggered without the menu having been opened, and
    // its state would then be out of date.
    pmReuploadPopup();
    if (!mniReupload->isEnabled())
        return;
    // Cleared before the early return below, so that no older paths stay pending when nothing was
    // collected.
    m_queue.PendingFiles().clear();
    const QStringList paths = m_client.TakeForReupload(SelectedIds(vstDeletedFiles));
    // Nothing collected: no file dialog, which an empty pending list would open.
    if (paths.isEmpty())
        return;
    // The paths must be in the pending list before AddPendingFiles is called, as it takes no
    // argument and works from that list.
    m_queue.PendingFiles() = paths;
    m_queue.AddPendingFiles();
}

void LibraryPart::btnReloadStatsClick()
{
    m_client.ReloadStats();
}

// The signal does not say which list changed, so all four states are read again.
void LibraryPart::EnabledChanged()
{
    vstFolders->setEnabled(m_client.FoldersEnabled());
    vstFiles->setEnabled(m_client.FilesEnabled());
    vstDeletedFiles->setEnabled(m_client.DeletedEnabled());
    vstStats->setEnabled(m_client.StatsEnabled());
}
