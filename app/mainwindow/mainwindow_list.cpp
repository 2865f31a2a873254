#include "mainwindow/mainwindow_list.h"

#include "core/funkce.h"
#include "core/messages.h"
#include "core/progress.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/settingskeys.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "mainwindow/formtranslation.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/plaintext.h"
#include "mainwindow/progressdelegate.h"
#include "mainwindow/uploadlistmodel.h"
#include "platform/foreignlinks.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

// --- UploadListView ---

int DesignColumnWidth(int column)
{
    const SettingKey *key = FindSettingKey(SectionGeneral, QStringLiteral("L1_%1").arg(column).toLatin1().constData());
    return key ? int(key->intDefault) : 0;
}

UploadListView::UploadListView(QWidget *parent)
    : QTreeView(parent)
{
    setObjectName(QStringLiteral("VST1"));
    setAccessibleName(QStringLiteral("Upload list"));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // The view measures one row and uses its height for the rest, which keeps long lists quick. A
    // delegate that made rows of different heights would break this.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setMouseTracking(true);
    setIconSize(QSize(16, 16));
    setTextElideMode(Qt::ElideRight);

    QHeaderView *head = header();
    head->setFixedHeight(22);
    head->setSectionsMovable(true);
    head->setSectionsClickable(true);
    head->setSortIndicatorShown(true);
    head->setSortIndicatorClearable(true);
    // Section -1 means no arrow on any column, which agrees with the sort states, all 0 at the
    // start.
    head->setSortIndicator(-1, Qt::AscendingOrder);
    head->setStretchLastSection(false);
    head->setHighlightSections(false);
    head->setSectionResizeMode(QHeaderView::Interactive);
    head->setContextMenuPolicy(Qt::CustomContextMenu);
    head->setMinimumSectionSize(10);

    // The selection keeps the system highlight when the list loses the focus.
    QPalette colours = palette();
    colours.setColor(QPalette::Inactive, QPalette::Highlight, colours.color(QPalette::Active, QPalette::Highlight));
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     colours.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(colours);
}

UploadListView::~UploadListView() = default;

int UploadListView::TitleFitWidth(const QHeaderView &header, int column, int designWidth)
{
    static const QList<QStringList> titles = [] {
        QList<QStringList> all{UploadListModel::DesignTitles()};
        const FormTranslationTable &table = FormMainTranslation();
        for (const int language : {1029, 1051}) {
            TranslationFile file;
            ParseTranslation(TranslationResource(language), file);
            const QMap<int, QString> texts = file.forms.value(QString::fromLatin1(table.section));
            QStringList translated(UploadListModel::ColumnCount);
            for (int i = 0; i < UploadListModel::ColumnCount; ++i) {
                const QByteArray property = "Columns[" + QByteArray::number(i) + ']';
                for (const TranslationRow &row : table.rows) {
                    if (qstrcmp(row.object, "VST1") == 0 && property == row.property)
                        translated[i] = texts.value(row.number);
                }
            }
            all << translated;
        }
        return all;
    }();
    const QFontMetrics metrics(header.font());
    // Text, the margins on both sides and room for the sort glyph.
    const int frame = 4 * header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header) +
                      header.style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, &header);
    int width = designWidth;
    for (const QStringList &language : titles)
        width = qMax(width, metrics.horizontalAdvance(language.value(column)) + frame);
    return width;
}

void UploadListView::GiveSpareWidthToName()
{
    QHeaderView *head = header();
    const int name = UploadListModel::ColName;
    if (head->count() <= name || head->isSectionHidden(name))
        return;
    const int spare = viewport()->width() - head->length();
    if (spare == 0)
        return;
    const int width = qMax(DesignColumnWidth(name), head->sectionSize(name) + spare);
    if (width != head->sectionSize(name))
        head->resizeSection(name, width);
}

void UploadListView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    GiveSpareWidthToName();
}

bool UploadListView::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QTreeView::viewportEvent(event);
    auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = indexAt(help->pos());
    if (!index.isValid())
        return QTreeView::viewportEvent(event);
    QString tip = index.data(Qt::ToolTipRole).toString();
    if (tip.isEmpty()) {
        const QString text = index.data(Qt::DisplayRole).toString();
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        const QSize needed = itemDelegateForIndex(index)->sizeHint(option, index);
        if (!text.isEmpty() && needed.width() > option.rect.width())
            tip = PlainToolTip(text);
    }
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index));
    return true;
}

bool UploadListView::MatchesSearch(const QString &name, const QString &typed)
{
    // An empty prefix would match every name, so it is refused first. Both sides are lowered: "HO"
    // finds "Holiday.avi" but not "My holiday.avi".
    return !typed.isEmpty() && name.toLower().startsWith(typed.toLower());
}

// Goes through the rows once from a start row, wrapping at the end, and makes the first visible
// match the current row. With 5 rows and row 3 current, a new search tries 4, 0, 1, 2 and then 3.
// If nothing matches, the current row stays, but the typed text is kept, so a quick next key
// lengthens a prefix that has already failed.
void UploadListView::keyboardSearch(const QString &search)
{
    QAbstractItemModel *items = model();
    if (!items || search.isEmpty())
        return;
    const int rows = items->rowCount();
    if (rows == 0)
        return;
    // A key continues the search only within the platform's typing interval: "a" and "b" in quick
    // succession look for "ab", with a longer pause the second key looks for "b". The isValid()
    // test covers the first key, when the timer has not been started yet.
    const bool continuing = m_lastSearchKey.isValid() && !m_searchText.isEmpty() &&
                            m_lastSearchKey.elapsed() <= QApplication::keyboardInputInterval();
    m_searchText = continuing ? m_searchText + search : search;
    m_lastSearchKey.start();

    // A new search starts below the current row, so typing the same letter again walks on; a
    // continued one may stay on the current row.
    const QModelIndex current = currentIndex();
    const int start = !current.isValid() ? 0 : continuing ? current.row() : current.row() + 1;
    for (int i = 0; i < rows; ++i) {
        const int row = (start + i) % rows;
        if (isRowHidden(row, rootIndex()))
            continue;
        const QModelIndex name = items->index(row, 0, rootIndex());
        if (MatchesSearch(name.data().toString(), m_searchText)) {
            setCurrentIndex(name);
            scrollTo(name);
            return;
        }
    }
}

void UploadListView::keyPressEvent(QKeyEvent *event)
{
    // Handled before the base class, which would otherwise use these keys for moving around in the
    // list. Only Ctrl is tested, so Ctrl+Shift+Up counts as a move as well.
    if (event->modifiers().testFlag(Qt::ControlModifier) &&
        (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        if (event->key() == Qt::Key_Up)
            emit moveUpRequested();
        else
            emit moveDownRequested();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// --- UploadListPart ---

UploadListPart::UploadListPart(QWidget *window, UploadQueue &queue, SchedulerWiring &scheduling)
    : QObject(window)
    , m_queue(queue)
    , m_scheduling(scheduling)
    , m_shellOpen([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    VST1 = new UploadListView(window);
    Model = new UploadListModel(queue, this);
    m_delegate = new ProgressDelegate(UploadListModel::ColProgress, this);
    VST1->setModel(Model);
    VST1->setItemDelegate(m_delegate);

    QHeaderView *header = VST1->header();
    for (int column = 0; column < UploadListModel::ColumnCount; ++column)
        header->resizeSection(column, UploadListView::TitleFitWidth(*header, column, DesignColumnWidth(column)));
    header->setSectionHidden(UploadListModel::ColHost, true);

    connect(header, &QHeaderView::sectionClicked, this, &UploadListPart::VST1HeaderClick);
    connect(header, &QHeaderView::sectionResized, this, &UploadListPart::VST1ColumnResize);
    connect(VST1, &UploadListView::moveUpRequested, this, &UploadListPart::PNGButton1Click);
    connect(VST1, &UploadListView::moveDownRequested, this, &UploadListPart::PNGButton2Click);
    connect(&scheduling.Progress(), &ProgressReporter::rowChanged, Model, &UploadListModel::RefreshRow);
    // The file counts tick every second; a row count that went out of step is mended there.
    connect(&scheduling.Progress(), &ProgressReporter::countLabelsChanged, Model, &UploadListModel::SyncRowCount);
    scheduling.SetSelectionSource([this] { return SelectedItems(); });

    CreateActions(window);
    BuildItemsMenu();
    pmHeader = new QMenu(window);
    pmHeader->setObjectName(QStringLiteral("pmHeader"));
    RebuildHeaderMenu();

    connect(VST1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { pmItems->popup(VST1->viewport()->mapToGlobal(pos)); });
    connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint &pos) {
        RebuildHeaderMenu();
        pmHeader->popup(header->mapToGlobal(pos));
    });
}

UploadListPart::~UploadListPart() = default;

void UploadListPart::CreateActions(QWidget *window)
{
    auto make = [this](const char *name, const QString &text) {
        auto *action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    Button1 = make("Button1", QStringLiteral("Add file"));
    Button1->setShortcut(QKeySequence(Qt::Key_F1));
    // A shortcut works only once its action belongs to a widget. Adding it to the window lets the
    // key work before any toolbar or menu holds the action.
    window->addAction(Button1);
    connect(Button1, &QAction::triggered, this, &UploadListPart::Button1Click);
    PNGButton3 = make("PNGButton3", QStringLiteral("Add folder"));
    PNGButton3->setShortcut(QKeySequence(Qt::Key_F2));
    window->addAction(PNGButton3);
    connect(PNGButton3, &QAction::triggered, this, &UploadListPart::PNGButton3Click);

    PngSpeedButton1 = make("PngSpeedButton1", QStringLiteral("Move to the top"));
    connect(PngSpeedButton1, &QAction::triggered, this, &UploadListPart::PngSpeedButton1Click);
    PNGButton1 = make("PNGButton1", QStringLiteral("Move up (ctrl+up)"));
    connect(PNGButton1, &QAction::triggered, this, &UploadListPart::PNGButton1Click);
    PNGButton2 = make("PNGButton2", QStringLiteral("Move down (ctrl+down)"));
    connect(PNGButton2, &QAction::triggered, this, &UploadListPart::PNGButton2Click);
    PngSpeedButton2 = make("PngSpeedButton2", QStringLiteral("Move to the bottom"));
    connect(PngSpeedButton2, &QAction::triggered, this, &UploadListPart::PngSpeedButton2Click);

    Smazatve1 = make("Smazatve1", QStringLiteral("Delete all"));
    connect(Smazatve1, &QAction::triggered, this, &UploadListPart::Smazatve1Click);

    // Makes an action whose handler is shared with others and told apart by a number. mniOpenClick
    // takes 2 and 3, CopyClick takes 1, 6 and 7, mniSelectClick takes 0 to 2; a number used here
    // must have its branch in the handler.
    auto tagged = [this, make](const char *name, const QString &text, int tag, void (UploadListPart::*slot)(int)) {
        QAction *action = make(name, text);
        action->setData(tag);
        connect(action, &QAction::triggered, this, [this, slot, tag] { (this->*slot)(tag); });
        return action;
    };
    mniOpenFile = tagged("mniOpenFile", QStringLiteral("File"), 2, &UploadListPart::mniOpenClick);
    mniOpenFolder = tagged("mniOpenFolder", QStringLiteral("Folder"), 3, &UploadListPart::mniOpenClick);
    mniCopyLink = tagged("mniCopyLink", QStringLiteral("Link"), 1, &UploadListPart::CopyClick);
    mniCopyLink->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    mniCopyLink->setVisible(false);
    mniCopyName = tagged("mniCopyName", QStringLiteral("File name"), 6, &UploadListPart::CopyClick);
    mniCopySize = tagged("mniCopySize", QStringLiteral("File size"), 7, &UploadListPart::CopyClick);
    mniSelectCompleted = tagged("mniSelectCompleted", QStringLiteral("Completed"), 1, &UploadListPart::mniSelectClick);
    mniSelectFailed = tagged("mniSelectFailed", QStringLiteral("Failed"), 2, &UploadListPart::mniSelectClick);
    mniSelectAll = tagged("mniSelectAll", QStringLiteral("All"), 0, &UploadListPart::mniSelectClick);

    Clearcompleted1 = make("Clearcompleted1", QStringLiteral("Clear completed"));
    connect(Clearcompleted1, &QAction::triggered, this, &UploadListPart::Clearcompleted1Click);
    SmazatDel1 = make("SmazatDel1", QStringLiteral("Delete"));
    SmazatDel1->setShortcut(QKeySequence(Qt::Key_Delete));
    // The key acts only while the list itself has the focus, so Del in a text field elsewhere in
    // the window does not delete uploads.
    SmazatDel1->setShortcutContext(Qt::WidgetShortcut);
    VST1->addAction(SmazatDel1);
    connect(SmazatDel1, &QAction::triggered, this, &UploadListPart::SmazatDel1Click);
    mniReportProblem = make("mniReportProblem", QStringLiteral("Report problem"));
    connect(mniReportProblem, &QAction::triggered, this, &UploadListPart::problemReportWanted);
    mniSettings = make("mniSettings", QStringLiteral("Settings"));
    connect(mniSettings, &QAction::triggered, this, &UploadListPart::settingsWanted);

    // The link entry is hidden in the menu, but its Ctrl+C still copies from the list.
    auto *copyKey = new QAction(this);
    copyKey->setObjectName(QStringLiteral("mniCopyLinkKey"));
    copyKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    copyKey->setShortcutContext(Qt::WidgetShortcut);
    VST1->addAction(copyKey);
    connect(copyKey, &QAction::triggered, this, [this] { CopyClick(1); });
}

// A menu entry for a command that also sits in the toolbar or the main menu: enabling the entry
// leaves the other places alone.
QAction *UploadListPart::MenuCopy(QAction *source)
{
    auto *copy = new QAction(source->text(), pmItems);
    copy->setObjectName(source->objectName() + QStringLiteral("Item"));
    copy->setShortcut(source->shortcut());
    // This ties the key to the menu, so it is shown beside the entry without competing with the
    // source's shortcut in the window. Two live actions on one key are ambiguous to Qt, and
    // neither would be triggered.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, source, &QAction::trigger);
    // The changed signal comes for a change of any property, but only the text is taken over. A
    // shortcut given to the source later would not reach the copy.
    connect(source, &QAction::changed, copy, [copy, source] { copy->setText(source->text()); });
    pmItems->addAction(copy);
    return copy;
}

void UploadListPart::BuildItemsMenu()
{
    // MenuCopy makes its entries as children of pmItems and adds them there, so the menu must
    // exist before the first call. The scheduler's actions and those from CreateActions must exist
    // by now too, as their pointers are used at once.
    pmItems = new QMenu(VST1);
    pmItems->setObjectName(QStringLiteral("pmItems"));
    MenuCopy(m_scheduling.actQueueSelected);
    MenuCopy(m_scheduling.actPauseSelected);
    pmItems->addSeparator();
    QMenu *open = pmItems->addMenu(QStringLiteral("Open"));
    open->setObjectName(QStringLiteral("mniOpen"));
    open->addAction(mniOpenFile);
    open->addAction(mniOpenFolder);
    QMenu *copy = pmItems->addMenu(QStringLiteral("Copy to clipboard"));
    copy->setObjectName(QStringLiteral("mniCopy"));
    copy->addAction(mniCopyLink);
    copy->addAction(mniCopyName);
    copy->addAction(mniCopySize);
    pmItems->addSeparator();
    QAction *start = MenuCopy(m_scheduling.actStart);
    MenuCopy(m_scheduling.actReupload);
    MenuCopy(m_scheduling.actAbortSelected);
    MenuCopy(m_scheduling.actFinishAndStop);
    QAction *abortAll = MenuCopy(m_scheduling.actAbortAll);
    pmItems->addSeparator();
    QMenu *select = pmItems->addMenu(QStringLiteral("Select"));
    select->setObjectName(QStringLiteral("mniSelect"));
    select->addAction(mniSelectCompleted);
    select->addAction(mniSelectFailed);
    select->addAction(mniSelectAll);
    pmItems->addAction(Clearcompleted1);
    pmItems->addAction(SmazatDel1);
    pmItems->addAction(Smazatve1);
    pmItems->addSeparator();
    pmItems->addAction(mniReportProblem);
    pmItems->addSeparator();
    pmItems->addAction(mniSettings);

    // The pointers must be the ones found in pmItems->actions(): for start and abort all these are
    // the copies, not the sources, and for the submenu it is its menuAction().
    m_alwaysEnabled = {Smazatve1, mniSettings, Clearcompleted1, start, abortAll, select->menuAction()};
    connect(pmItems, &QMenu::aboutToShow, this, &UploadListPart::pmItemsPopup);
    // The rule is for the menu only: Del and the other keys work whatever the menu last showed.
    connect(pmItems, &QMenu::aboutToHide, this, [this] {
        // SmazatDel1 is one action for both this menu and the Del key of the list. If it stayed
        // disabled after the menu was opened without a selection, Del would do nothing on rows
        // selected later.
        for (QAction *action : pmItems->actions())
            action->setEnabled(true);
    });
}

void UploadListPart::pmItemsPopup()
{
    // Only the top level is switched. Disabling the entry of "Open" or "Copy to clipboard" shuts
    // its whole submenu, so the entries inside need no handling.
    const bool any = !SelectedRows().isEmpty();
    for (QAction *action : pmItems->actions()) {
        if (!action->isSeparator())
            action->setEnabled(any || m_alwaysEnabled.contains(action));
    }
}

// selectedRows() promises no order, so the rows are sorted; MoveSelection depends on that. Rows at
// or beyond the queue's count are dropped, because the view's row count can be out of step with
// the queue for a while, and SelectedItems may then pass each row to Items() without a test of its
// own.
QList<int> UploadListPart::SelectedRows() const
{
    QList<int> rows;
    const QModelIndexList selected = VST1->selectionModel()->selectedRows();
    const int count = m_queue.List().Count();
    for (const QModelIndex &index : selected) {
        if (index.row() < count)
            rows << index.row();
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<TUpSoubor *> UploadListPart::SelectedItems() const
{
    // The pointers are good only as long as the items stay in the queue. Callers that let other
    // events run, such as mniOpenClick and SmazatDel1Click, first copy the paths or ids they need.
    QList<TUpSoubor *> items;
    for (int row : SelectedRows())
        items << m_queue.List().Items(row);
    return items;
}

void UploadListPart::SetShellOpen(ShellOpen open)
{
    m_shellOpen = std::move(open);
}

int UploadListPart::SortState(int column) const
{
    // A column outside the array counts as unsorted.
    return column >= 0 && column < int(m_sortState.size()) ? m_sortState[size_t(column)] : 0;
}

void UploadListPart::SetColumnTitles(const QStringList &titles)
{
    // The menu takes its captions from the model, so the model must have the new titles first.
    Model->SetColumnTitles(titles);
    RebuildHeaderMenu();
}

void UploadListPart::RebuildHeaderMenu()
{
    // clear() deletes the old entries together with their connections. Further down, setChecked()
    // comes before connect(), so filling the menu does not call HeaderItemVisibleClick and write
    // to the settings.
    pmHeader->clear();
    const QHeaderView *header = VST1->header();
    for (int column = 0; column < UploadListModel::ColumnCount; ++column) {
        // The constructor hides this column and it gets no entry here, so it cannot be switched on
        // from the menu; HeaderItemVisibleClick refuses it as well.
        if (column == UploadListModel::ColHost)
            continue;
        QAction *item = pmHeader->addAction(Model->ColumnTitle(column));
        item->setCheckable(true);
        item->setChecked(!header->isSectionHidden(column));
        item->setData(column);
        connect(item, &QAction::toggled, this, [this, column](bool on) { HeaderItemVisibleClick(column, on); });
    }
}

void UploadListPart::HeaderItemVisibleClick(int column, bool visible)
{
    if (column < 0 || column >= UploadListModel::ColumnCount || column == UploadListModel::ColHost)
        return;
    VST1->header()->setSectionHidden(column, !visible);
    Settings().V1[size_t(column)] = visible;
}

void UploadListPart::VST1ColumnResize(int column, int, int newSize)
{
    // Hiding a column reports a width of 0; the stored width is the one it comes back with.
    if (column >= 0 && column < UploadListColumns && newSize > 0)
        Settings().L1[size_t(column)] = newSize;
}

// Each column keeps its own state. Further clicks on the same column step through 1, 2, 0 and back
// to 1, while a click on another column brings back the state that one had, or 1 if it had none.
// For example, two clicks on column 0 leave it at 2; after a click on column 1, the next click on
// column 0 sorts it descending again.
void UploadListPart::VST1HeaderClick(int column)
{
    if (column < 0 || column >= int(m_sortState.size()))
        return;
    int &state = m_sortState[size_t(column)];
    if (column == m_lastSortColumn) {
        state = (state + 1) % 3;
    } else {
        m_lastSortColumn = column;
        if (state == 0)
            state = 1;
    }
    QHeaderView *header = VST1->header();
    // The header also turns its own arrow on a click, by its own rules. Setting it here makes the
    // arrow follow the state kept in m_sortState.
    if (state == 0)
        header->setSortIndicator(-1, Qt::AscendingOrder);
    else
        header->setSortIndicator(column, state == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);

    VST1->setUpdatesEnabled(false);
    if (state == 0)
        Model->SortItems(true, 255);
    else
        Model->SortItems(state == 1, quint8(column));
    VST1->setUpdatesEnabled(true);
}

// Moves the selected rows by one step or to an end and keeps their order among themselves. Upwards
// the topmost row goes first, downwards the lowest. A move shifts only the rows between its two
// positions, so the row numbers still waiting in selectedRows stay right.
void UploadListPart::MoveSelection(bool up, bool toEnd)
{
    const int count = Model->rowCount();
    const QList<int> selectedRows = SelectedRows();
    // Row numbers are used for both the model and the queue, so nothing moves while their counts
    // differ. The check also keeps each selected row inside the flag list made next.
    if (count == 0 || selectedRows.isEmpty() || count != m_queue.List().Count())
        return;
    // One flag per row. Each MoveItem below is followed by the same move here, so the flags
    // describe the list as it stands after the moves so far.
    QList<bool> selected(count, false);
    for (int row : selectedRows)
        selected[row] = true;

    // Painting is held back so that the list is redrawn once for all moves. Past this point the
    // function must not return before updates are switched on again.
    VST1->setUpdatesEnabled(false);
    if (up) {
        for (int row : selectedRows) {
            int target = -1;
            if (!toEnd) {
                // A row stays if it is at the top or if the row above is selected and could not
                // move. With rows 0 and 1 selected, both stay; with 1 and 2, row 1 goes to 0,
                // which leaves a free row at 1 for row 2.
                if (row > 0 && !selected[row - 1])
                    target = row - 1;
            } else {
                // The first unselected row is the place right after those already gathered at the
                // top. With rows 2 and 4 of five selected, row 2 goes to 0 and row 4 to 1, giving
                // the order 2, 4, 0, 1, 3.
                const int firstFree = int(selected.indexOf(false));
                if (firstFree >= 0 && firstFree < row)
                    target = firstFree;
            }
            if (target < 0)
                continue;
            Model->MoveItem(row, target);
            selected.move(row, target);
        }
    } else {
        // The mirror image of the upward case, from the lowest row up. With rows 0 and 2 of five
        // selected and a move to the end, row 2 goes to 4 and row 0 to 3, giving the order 1, 3,
        // 4, 0, 2.
        for (auto it = selectedRows.crbegin(); it != selectedRows.crend(); ++it) {
            const int row = *it;
            int target = -1;
            if (!toEnd) {
                if (row < count - 1 && !selected[row + 1])
                    target = row + 1;
            } else {
                const int lastFree = int(selected.lastIndexOf(false));
                if (lastFree > row)
                    target = lastFree;
            }
            if (target < 0)
                continue;
            Model->MoveItem(row, target);
            selected.move(row, target);
        }
    }
    VST1->setUpdatesEnabled(true);
}

void UploadListPart::PNGButton1Click()
{
    MoveSelection(true, false);
}

void UploadListPart::PNGButton2Click()
{
    MoveSelection(false, false);
}

void UploadListPart::PngSpeedButton1Click()
{
    MoveSelection(true, true);
}

void UploadListPart::PngSpeedButton2Click()
{
    MoveSelection(false, true);
}

void UploadListPart::mniOpenClick(int tag)
{
    // Paths first: waiting between the opens runs other events, which may remove items.
    QStringList paths;
    for (const TUpSoubor *item : SelectedItems())
        paths << item->Path;
    for (const QString &path : paths) {
        // One open per selected item: two files from the same folder open that folder twice.
        if (tag == 2)
            m_shellOpen(QUrl::fromLocalFile(path));
        else if (tag == 3)
            m_shellOpen(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        PumpMessagesFor(10);
    }
}

void UploadListPart::CopyClick(int tag)
{
    QStringList lines;
    for (const TUpSoubor *item : SelectedItems()) {
        // This holds for each tag, so names and sizes too are copied only for items that have a
        // link.
        if (item->Link.isEmpty())
            continue;
        if (tag == 1) {
            // Works on a copy, so the setting keeps its placeholders. A format of "%n (%s)" gives
            // the name followed by the size in brackets; a result with no text adds no line.
            QString line = Settings().copy_format;
            line.replace(QStringLiteral("%n"), item->Name);
            line.replace(QStringLiteral("%l"), QString::fromUtf8(item->Link));
            line.replace(QStringLiteral("%h"), QString::fromUtf8(item->Host));
            line.replace(QStringLiteral("%s"), FormatSize(double(item->Size)));
            if (!line.isEmpty())
                lines << line;
        } else if (tag == 6) {
            lines << item->Name;
        } else if (tag == 7) {
            lines << FormatSizeLong(double(item->Size));
        }
    }
    // The text is set even when no line was collected, so the former clipboard content is replaced
    // by an empty text.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(lines.join(QStringLiteral("\r\n")));
}

void UploadListPart::mniSelectClick(int tag)
{
    // The rows are collected first and applied in one call, which replaces the old selection. If
    // no row fits, the list ends up with nothing selected. Aborted items count as failed here.
    QItemSelection selection;
    for (int row = 0; row < Model->rowCount(); ++row) {
        const TUpSoubor *item = Model->Item(row);
        if (!item)
            continue;
        bool on = tag == 0;
        if (tag == 1)
            on = item->State == UpState::Done;
        else if (tag == 2)
            on = item->State == UpState::Error || item->State == UpState::Aborted;
        if (on)
            selection.select(Model->index(row, 0), Model->index(row, UploadListModel::ColumnCount - 1));
    }
    VST1->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void UploadListPart::SmazatDel1Click()
{
    if (m_queue.List().Count() == 0)
        return;
    // By id: stopping a running upload may ask a question, and items may go meanwhile.
    QList<qint32> ids;
    // The selection comes in list order and is walked backwards, so the lowest row is removed
    // first.
    const QList<TUpSoubor *> items = SelectedItems();
    for (auto it = items.crbegin(); it != items.crend(); ++it)
        ids << (*it)->Id;
    for (qint32 id : ids) {
        // Looked up anew for each id, since every removal can shift the rows. An id that is no
        // longer in the queue is passed over.
        const int row = m_queue.List().FindById(id);
        if (row < 0)
            continue;
        // Deselected while the row number is still right; after the removal the same number can
        // stand for another item.
        VST1->selectionModel()->select(Model->index(row, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        m_queue.RemoveItem(m_queue.List().Items(row));
    }
    VST1->viewport()->update();
}

void UploadListPart::Smazatve1Click()
{
    m_scheduling.Scheduler().StopAll();
    for (int row = m_queue.List().Count() - 1; row >= 0; --row) {
        if (row < m_queue.List().Count())
            m_queue.RemoveItem(m_queue.List().Items(row));
    }
    VST1->viewport()->update();
}

void UploadListPart::Clearcompleted1Click()
{
    for (int row = m_queue.List().Count() - 1; row >= 0; --row) {
        if (row >= m_queue.List().Count())
            continue;
        // Fetched only after the row has passed the fresh count test above. Items in any state
        // other than Done stay in the list.
        TUpSoubor *item = m_queue.List().Items(row);
        if (item->State == UpState::Done)
            m_queue.RemoveItem(item);
    }
    VST1->viewport()->update();
}

void UploadListPart::Button1Click()
{
    // Drops whatever an earlier intake left behind. AddPendingFiles starts from an empty list
    // here, whereas PNGButton3Click calls it only when its search has found something.
    m_queue.PendingFiles().clear();
    m_queue.AddPendingFiles();
}

void UploadListPart::PNGButton3Click()
{
    m_queue.PendingFiles().clear();
    const QString folder = Prompt().chooseFolder(ConstantText(QStringLiteral("SelDir")), Settings().dir);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    // Remembered before the search, so the next dialog starts from this folder even if no file is
    // found in it.
    Settings().dir = folder;
    QString withSlash = QDir::fromNativeSeparators(folder);
    if (!withSlash.endsWith(QLatin1Char('/')))
        withSlash += QLatin1Char('/');
    EnumerateFolderAsk(m_queue.PendingFiles(), withSlash, false, true, VideoExtensionList(), true);
    if (!m_queue.PendingFiles().isEmpty())
        m_queue.AddPendingFiles();
}
