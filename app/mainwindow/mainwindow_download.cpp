#include "mainwindow/mainwindow_download.h"

#include "core/messages.h"
#include "core/settings.h"
#include "core/userprompt.h"
#include "mainwindow/mainwindow_frame.h"
#include "service/download_thread.h"
#include "service/downloadqueue.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

// The order of the titles fixes the column numbers that data() answers for. The queue is held by
// reference and must outlive the model.
DownloadsModel::DownloadsModel(DownloadQueue &queue, QObject *parent)
    : TitledTableModel({QStringLiteral("Odkaz"), QStringLiteral("Název"), QStringLiteral("Průběh")}, parent)
    , m_queue(queue)
{
    // The signal does not say which rows changed, so the whole table is reset. A reset makes the
    // view drop its selection, which is why changes within one row take the lighter path below.
    connect(&queue, &DownloadQueue::rowsChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
    // Only the cells of this row are refreshed: with three columns, row 2 gives the range (2, 0)
    // to (2, 2), and the selection stays.
    connect(&queue, &DownloadQueue::rowChanged, this,
            [this](int row) { emit dataChanged(index(row, 0), index(row, columnCount() - 1)); });
}

int DownloadsModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell of this flat table and has no children. Returning the queue size
    // for it would make the tree view show the whole list again under a row.
    return parent.isValid() ? 0 : int(m_queue.Rows().size());
}

QVariant DownloadsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_queue.Rows().size())
        return {};
    const TDownloadsRec &row = m_queue.Rows().at(index.row());
    if (role == Qt::ToolTipRole)
        return row.State == TDownloadsRec::Failed && !row.Reason.isEmpty() ? QVariant(row.Reason) : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0:
        return QString::fromUtf8(row.Link);
    case 1:
        return row.Name;
    default:
        switch (row.State) {
        case TDownloadsRec::Waiting:
            return ConstantText(QStringLiteral("state_Ready"));
        case TDownloadsRec::Failed:
            return ConstantText(QStringLiteral("state_Error"));
        case TDownloadsRec::Done:
            return ConstantText(QStringLiteral("state_Done"));
        case TDownloadsRec::Running:
            return QString::fromUtf8(row.ProgressText);
        default:
            return QStringLiteral("-");
        }
    }
}

// ---------------------------------------------------------------------------------------------------

DownloadPart::DownloadPart(MainFrame &frame, DownloadQueue &queue)
    : QObject(&frame)
    , m_frame(frame)
    , m_queue(queue)
{
    m_model = new DownloadsModel(queue, this);
    // The settings are read when the queue runs this setup, not when the page is built, so a proxy
    // changed in between is the one the worker gets.
    queue.SetWorkerSetup([](THttpDownThread &worker) { worker.SetProxy(ProxySettingsOf(Settings())); });

    tsDownload = new QWidget(frame.pgcMain);
    tsDownload->setObjectName(QStringLiteral("tsDownload"));
    auto *page = new QVBoxLayout(tsDownload);
    page->setContentsMargins(4, 4, 4, 4);

    auto make = [this](const char *name, const QString &caption) {
        auto *button = new QPushButton(caption, tsDownload);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoDefault(false);
        return button;
    };
    auto *top = new QGridLayout;
    lbledtDownloadFolder = new QLineEdit(tsDownload);
    lbledtDownloadFolder->setObjectName(QStringLiteral("lbledtDownloadFolder"));
    auto *folderLabel = new QLabel(QStringLiteral("Složka pro stahování:"), tsDownload);
    folderLabel->setObjectName(QStringLiteral("lblDownloadFolder"));
    folderLabel->setBuddy(lbledtDownloadFolder);
    btnChooseDownloadFolder = make("btnChooseDownloadFolder", QStringLiteral("..."));
    btnChooseDownloadFolder->setToolTip(ConstantText(QStringLiteral("SelDir")));
    btnChooseDownloadFolder->setAccessibleName(QStringLiteral("Vybrat složku"));
    lblDownloadLinks = new QLabel(QStringLiteral("Odkazy (jeden na řádek):"), tsDownload);
    lblDownloadLinks->setObjectName(QStringLiteral("lblDownloadLinks"));
    mmoDownloadList = new QPlainTextEdit(tsDownload);
    mmoDownloadList->setObjectName(QStringLiteral("mmoDownloadList"));
    // Tab moves on to the next control instead of typing a tab character, which keeps the tab
    // order set below usable from here.
    mmoDownloadList->setTabChangesFocus(true);
    mmoDownloadList->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Room for four lines plus 10 pixels for the border: a line spacing of 16 gives 74.
    mmoDownloadList->setFixedHeight(mmoDownloadList->fontMetrics().lineSpacing() * 4 + 10);
    lblDownloadLinks->setBuddy(mmoDownloadList);
    btnDownloadsAdd2 = make("btnDownloadsAdd2", QStringLiteral("Přidat odkazy"));
    top->addWidget(folderLabel, 0, 0);
    top->addWidget(lbledtDownloadFolder, 0, 1);
    top->addWidget(btnChooseDownloadFolder, 0, 2);
    top->addWidget(lblDownloadLinks, 1, 0, Qt::AlignTop);
    top->addWidget(mmoDownloadList, 1, 1);
    top->addWidget(btnDownloadsAdd2, 1, 2, Qt::AlignTop);
    top->setColumnStretch(1, 1);
    page->addLayout(top);

    auto *commands = new QHBoxLayout;
    btnDownloadsStart = make("btnDownloadsStart", QStringLiteral("Spustit"));
    btnDownloadStop = make("btnDownloadStop", QStringLiteral("Zastavit"));
    btnDownloadsClear = make("btnDownloadsClear", QStringLiteral("Vyčistit seznam"));
    commands->addWidget(btnDownloadsStart);
    commands->addWidget(btnDownloadStop);
    commands->addStretch(1);
    commands->addWidget(btnDownloadsClear);
    page->addLayout(commands);

    vstDownload = new QTreeView(tsDownload);
    vstDownload->setObjectName(QStringLiteral("vstDownload"));
    vstDownload->setAccessibleName(QStringLiteral("Download list"));
    // The tree view serves as a plain list, so the space for expand arrows is removed. Equal row
    // heights spare it from measuring the rows one by one.
    vstDownload->setRootIsDecorated(false);
    vstDownload->setUniformRowHeights(true);
    vstDownload->setAllColumnsShowFocus(true);
    vstDownload->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstDownload->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vstDownload->setModel(m_model);
    vstDownload->setColumnWidth(0, 300);
    vstDownload->setColumnWidth(1, 200);
    page->addWidget(vstDownload, 1);

    // The order the Tab key follows. Each control is linked to the one before it, so the loop
    // starts at 1 and eight controls take seven links; a new control belongs in its place here.
    QWidget *order[] = {lbledtDownloadFolder, btnChooseDownloadFolder, mmoDownloadList,   btnDownloadsAdd2,
                        btnDownloadsStart,    btnDownloadStop,         btnDownloadsClear, vstDownload};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    // A hidden tab keeps its page and index in pgcMain, so showing it later needs only
    // setTabVisible.
    const int index = frame.pgcMain->addTab(tsDownload, QStringLiteral("Download"));
    frame.pgcMain->setTabVisible(index, false);

    // textEdited reports the user's typing but not setText, so code that fills the field has to
    // store the folder itself if it is to be kept.
    connect(lbledtDownloadFolder, &QLineEdit::textEdited, this, [](const QString &text) { Settings().dirdown = text; });
    connect(btnChooseDownloadFolder, &QPushButton::clicked, this, &DownloadPart::btnChooseDownloadFolderClick);
    connect(btnDownloadsAdd2, &QPushButton::clicked, this, &DownloadPart::btnDownloadsAdd2Click);
    connect(btnDownloadsStart, &QPushButton::clicked, this, &DownloadPart::btnDownloadsStartClick);
    connect(btnDownloadStop, &QPushButton::clicked, this, &DownloadPart::btnDownloadStopClick);
    connect(btnDownloadsClear, &QPushButton::clicked, this, &DownloadPart::btnDownloadsClearClick);
}

DownloadPart::~DownloadPart() = default;

void DownloadPart::ShowSettings()
{
    lbledtDownloadFolder->setText(Settings().dirdown);
}

// The chooser opens in Settings().dir, which is kept apart from the download folder dirdown. A
// cancelled choice or a path that is not an existing folder changes nothing.
void DownloadPart::btnChooseDownloadFolderClick()
{
    const QString folder = Prompt().chooseFolder(ConstantText(QStringLiteral("SelDir")), Settings().dir);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    Settings().dir = folder;
    // The download folder is kept with a closing slash: "/data/in" becomes "/data/in/", while "/"
    // stays as it is.
    const QString withDelimiter = folder.endsWith(u'/') ? folder : folder + u'/';
    lbledtDownloadFolder->setText(withDelimiter);
    Settings().dirdown = withDelimiter;
}

// The whole text is handed over in one piece, and the box is emptied whatever the queue made of
// it.
void DownloadPart::btnDownloadsAdd2Click()
{
    m_queue.AddLinks(mmoDownloadList->toPlainText());
    mmoDownloadList->clear();
}

void DownloadPart::btnDownloadsStartClick()
{
    // Typing, the chooser and ShowSettings leave the field equal to Settings().dirdown, so the
    // field is read directly.
    m_queue.StartNext(lbledtDownloadFolder->text());
}

void DownloadPart::btnDownloadStopClick()
{
    m_queue.Stop();
}

void DownloadPart::btnDownloadsClearClick()
{
    m_queue.Clear();
}
