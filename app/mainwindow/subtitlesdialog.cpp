/*
 * Asks for subtitle files for queued uploads, one window-modal dialog at a time, and stores the
 * chosen paths in the queue item. SubtitlesChooser keeps the ids of waiting items: queue signals
 * append them, OpenNext shows the dialog for the first one, and the dialog's finished signal leads
 * to Finished, which stores the paths, pokes the scheduler and opens the next. Ids are kept
 * instead of pointers, so an item removed while it waits is simply not found. One dialog object is
 * created at first need and reused for later items.
 */
#include "mainwindow/subtitlesdialog.h"

#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "mainwindow/formtranslation.h"
#include "mainwindow/librarymodels.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TfrmSubtitles::TfrmSubtitles(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmSubtitles"));
    setWindowTitle(QStringLiteral("Vyberte titulky"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    lblName = new QLabel(this);
    lblName->setObjectName(QStringLiteral("lblName"));
    lblName->setMinimumWidth(260);
    lblName->setMaximumWidth(420);
    lblName->setWordWrap(true);
    lblName->setTextFormat(Qt::PlainText);
    layout->addWidget(lblName);

    static const char *const names[] = {"btnCzech", "btnSlovak", "btnEnglish"};
    static const char *const captions[] = {"  české      ", "  slovenské", "  anglické   "};
    QPushButton **buttons[] = {&btnCzech, &btnSlovak, &btnEnglish};
    auto *row = new QHBoxLayout;
    for (int i = 0; i < 3; ++i) {
        // The icon index is 1, 3 and 5 for the three buttons. The same i is captured for the click
        // and indexes m_paths, so these tables must keep the order of Paths().
        auto *button = new QPushButton(SubtitlesIcon(i * 2 + 1), QString::fromUtf8(captions[i]), this);
        button->setObjectName(QString::fromLatin1(names[i]));
        button->setIconSize(QSize(24, 24));
        // With auto-default off, Enter presses OK even while a language button has the focus.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, i] { btnChooseClick(i); });
        row->addWidget(button);
        *buttons[i] = button;
    }
    layout->addLayout(row);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(btnOK);
    layout->addLayout(bottom);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

TfrmSubtitles::~TfrmSubtitles() = default;

void TfrmSubtitles::ChooseSubtitles(const QString &name)
{
    lblName->setText(QStringLiteral("Soubor:\n") + name);
    for (QPushButton *button : {btnCzech, btnSlovak, btnEnglish})
        button->setEnabled(true);
    // The dialog is reused, so without this the paths of the previous item would be stored in this
    // one too.
    m_paths = {};
    btnCzech->setFocus();
    setWindowModality(Qt::WindowModal);
    open();
}

void TfrmSubtitles::btnChooseClick(int language)
{
    if (language < 0 || language > 2)
        return;
    const QString chosen = Prompt().chooseFile(QString(), Settings().dir, QStringLiteral("Titulky (*.srt)"));
    if (chosen.isEmpty())
        return;
    Settings().dir = QFileInfo(chosen).absolutePath();
    m_paths[size_t(language)] = chosen;
    QPushButton *button = language == 0 ? btnCzech : language == 1 ? btnSlovak : btnEnglish;
    // A chosen language stays disabled until the next ChooseSubtitles; a cancelled file dialog
    // returns earlier and leaves its button usable.
    button->setEnabled(false);
    btnOK->setFocus();
}

// ---------------------------------------------------------------------------------------------------

SubtitlesChooser::SubtitlesChooser(QWidget &window, UploadQueue &queue, UploadScheduler &scheduler)
    : QObject(&window)
    , m_window(window)
    , m_queue(queue)
    , m_scheduler(scheduler)
{
    connect(&queue, &UploadQueue::subtitlesWanted, this, &SubtitlesChooser::Enqueue);
    connect(&queue, &UploadQueue::itemsAdded, this, &SubtitlesChooser::Resume);
    // The signals report later additions only, so items already in the list are checked here.
    Resume(0, queue.List().Count());
}

SubtitlesChooser::~SubtitlesChooser() = default;

void SubtitlesChooser::Enqueue(TUpSoubor *item)
{
    if (!item)
        return;
    item->SubtitlesCZ.clear();
    item->SubtitlesSK.clear();
    item->SubtitlesEN.clear();
    item->AwaitingSubtitles = true;
    m_waiting.append(item->Id);
    // Opened from the event loop, so the adding that asked for it finishes first.
    if (!m_open)
        QMetaObject::invokeMethod(this, &SubtitlesChooser::OpenNext, Qt::QueuedConnection);
}

void SubtitlesChooser::Resume(int first, int count)
{
    // Items loaded from the last run whose chooser was never answered.
    const int before = int(m_waiting.size());
    for (int i = first; i < first + count && i < m_queue.List().Count(); ++i) {
        const TUpSoubor *item = m_queue.List().Items(i);
        // The contains test keeps an item from waiting twice when Enqueue has already appended its
        // id.
        if (item->AwaitingSubtitles && !m_waiting.contains(item->Id))
            m_waiting.append(item->Id);
    }
    if (!m_open && m_waiting.size() > before)
        QMetaObject::invokeMethod(this, &SubtitlesChooser::OpenNext, Qt::QueuedConnection);
}

void SubtitlesChooser::Abandon()
{
    // An OpenNext still queued in the event loop then finds nothing to open. With finished
    // disconnected, closing the dialog leaves AwaitingSubtitles set.
    m_waiting.clear();
    m_open = false;
    if (m_dialog)
        disconnect(m_dialog, &QDialog::finished, this, &SubtitlesChooser::Finished);
}

void SubtitlesChooser::OpenNext()
{
    // Several calls may be queued for one batch of items; the m_open test makes the later ones do
    // nothing. It also ends the loop once a dialog is shown.
    while (!m_open && !m_waiting.isEmpty()) {
        const int index = m_queue.List().FindById(m_waiting.first());
        if (index < 0) {
            m_waiting.removeFirst();
            continue;
        }
        if (!m_dialog) {
            m_dialog = new TfrmSubtitles(&m_window);
            connect(m_dialog, &QDialog::finished, this, &SubtitlesChooser::Finished);
            TranslateNewForm(*m_dialog);
        }
        m_open = true;
        m_dialog->ChooseSubtitles(m_queue.List().Items(index)->Name);
    }
}

void SubtitlesChooser::Finished()
{
    m_open = false;
    if (m_waiting.isEmpty())
        return;
    // New ids are appended at the end, so the first is still the item the dialog was opened for.
    // If that item has left the list meanwhile, the paths are dropped.
    const int index = m_queue.List().FindById(m_waiting.takeFirst());
    if (index >= 0) {
        TUpSoubor *item = m_queue.List().Items(index);
        const auto &paths = m_dialog->Paths();
        item->SubtitlesCZ = paths[0];
        item->SubtitlesSK = paths[1];
        item->SubtitlesEN = paths[2];
        // Cleared before StartNext, because an item that still awaits subtitles may not be
        // started.
        item->AwaitingSubtitles = false;
        m_scheduler.StartNext(-1);
    }
    OpenNext();
}
