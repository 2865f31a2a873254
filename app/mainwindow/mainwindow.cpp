#include "mainwindow.h"

#include "core/funkce.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "mainwindow/mainwindow_scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QShowEvent>
#include <QTimer>
#include <QTreeWidget>

TForm_main::TForm_main(const QStringList &arguments, QWidget *parent)
    : QMainWindow(parent)
    , m_queue(std::make_unique<UploadQueue>())
{
    FormCreate(arguments);
}

TForm_main::~TForm_main()
{
    FormDestroy();
}

QStringList &TForm_main::PendingFiles()
{
    return m_queue->PendingFiles();
}

void TForm_main::FormCreate(const QStringList &arguments)
{
    // The caption carries the product title: it tells a person which window this is, and tools
    // that look for the program by its window title keep working.
    setWindowTitle(QStringLiteral(" Vidobrana Uploader " VU_VERSION_TEXT));
    setWindowIcon(QIcon(QStringLiteral(":/icons/app.png")));
    resize(730, 410);
    setAcceptDrops(true);

    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("State")});
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    setCentralWidget(m_list);

    Timer11 = new QTimer(this);
    Timer11->setSingleShot(true);
    connect(Timer11, &QTimer::timeout, this, &TForm_main::Timer11Timer);

    connect(m_queue.get(), &UploadQueue::itemsAdded, this, &TForm_main::RefreshQueueList);
    connect(m_queue.get(), &UploadQueue::itemStateChanged, this, &TForm_main::RefreshQueueList);
    connect(m_queue.get(), &UploadQueue::itemRemoved, this, &TForm_main::RefreshQueueList);

    m_scheduling = std::make_unique<TSchedulerWiring>(this, *m_queue);

    LoadSettings();
    m_scheduling->ApplyLoadedSettings();
    CommandLineIntake(arguments);
}

void TForm_main::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TForm_main::FormShow()
{
    if (m_startedWithPaths) {
        m_startedWithPaths = false;
        m_queue->AddPendingFiles();
    }
    WriteTestStateDump();
}

void TForm_main::FormDestroy()
{
    try {
        Timer11->stop();
        m_queue->PendingFiles().clear();
        m_queue->List().Clear();
    } catch (...) {
    }
}

void TForm_main::RefreshQueueList()
{
    const TUploadList &list = m_queue->List();
    m_list->setUpdatesEnabled(false);
    while (m_list->topLevelItemCount() > list.Count())
        delete m_list->takeTopLevelItem(m_list->topLevelItemCount() - 1);
    for (int i = 0; i < list.Count(); ++i) {
        const TUpSoubor *item = list.Items(i);
        QTreeWidgetItem *row = m_list->topLevelItem(i);
        if (!row)
            row = new QTreeWidgetItem(m_list);
        row->setText(0, item->Name);
        row->setToolTip(0, item->Path);
        row->setText(1, FormatSize(double(item->Size)));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        const QString stateName = StateNames(int(item->State));
        row->setText(2, item->StateText.isEmpty()
                            ? stateName
                            : stateName + QStringLiteral(": ") + QString::fromUtf8(item->StateText));
    }
    m_list->setUpdatesEnabled(true);
}

// Test hook: when VIDOBRANA_TEST_STATE_DIR names a folder, the window writes "<pid>.json" there after
// it is shown and after every intake, with the queue's paths and its own state, so that process-level
// tests can watch a running instance from outside.
void TForm_main::WriteTestStateDump()
{
    static const QString folder = qEnvironmentVariable("VIDOBRANA_TEST_STATE_DIR");
    if (folder.isEmpty())
        return;
    QJsonArray queue;
    const TUploadList &list = m_queue->List();
    for (int i = 0; i < list.Count(); ++i)
        queue.append(list.Items(i)->Path);
    const QJsonObject state{{QStringLiteral("queue"), queue},
                            {QStringLiteral("minimized"), isMinimized()},
                            {QStringLiteral("visible"), isVisible()},
                            {QStringLiteral("showRequests"), m_showRequests}};
    QSaveFile file(
        QDir(folder).filePath(QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".json")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(state).toJson());
        file.commit();
    }
}
