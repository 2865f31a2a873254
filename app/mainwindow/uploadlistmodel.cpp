/*
 * Presents the upload queue to Qt's views as a table of eight columns, reading cells straight from
 * the queue's list. The model keeps its own row count, m_rows, and changes it only between the
 * begin and end calls that announce the change to the views. Queue signals become a row insert or
 * removal when the counts agree, and a full reset when they do not. Moving and sorting also go
 * through the model, so that persistent indexes follow their items. After the queue is destroyed,
 * m_queueGone and a row count of zero keep the list from being read.
 */
#include "mainwindow/uploadlistmodel.h"

#include "core/funkce.h"
#include "core/uploadmodel.h"
#include "mainwindow/plaintext.h"

#include <QBrush>
#include <QFont>
#include <QHash>

namespace {

// Only negative values count as unknown: -1 gives "-", while 0 is formatted like any other value.
QString DashOr(double value, QString (*format)(double))
{
    return value < 0 ? QStringLiteral("-") : format(value);
}

} // namespace

QIcon ilMainMenu(int index)
{
    switch (index) {
    case 11:
        return QIcon(QStringLiteral(":/icons/state_ready.png"));
    case 12:
        return QIcon(QStringLiteral(":/icons/state_paused.png"));
    case 13:
        return QIcon(QStringLiteral(":/icons/state_done.png"));
    case 14:
        return QIcon(QStringLiteral(":/icons/state_process.png"));
    case 15:
        return QIcon(QStringLiteral(":/icons/state_error.png"));
    default:
        return {};
    }
}

UploadListModel::UploadListModel(UploadQueue &queue, QObject *parent)
    : QAbstractTableModel(parent)
    , m_queue(queue)
    , m_rows(queue.List().Count())
    , m_titles(DesignTitles())
{
    connect(&queue, &UploadQueue::itemsAdded, this, &UploadListModel::ItemsAdded);
    connect(&queue, &UploadQueue::itemRemoved, this, &UploadListModel::ItemRemoved);
    connect(&queue, &UploadQueue::itemStateChanged, this, &UploadListModel::RefreshRow);
    // QObject emits destroyed from its own destructor, when the UploadQueue part no longer exists.
    // The handler must therefore not touch m_queue, and it sets the flag before endResetModel
    // makes the views ask again.
    connect(&queue, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_queueGone = true;
        m_rows = 0;
        endResetModel();
    });
}

UploadListModel::~UploadListModel() = default;

int UploadListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int UploadListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

TUpSoubor *UploadListModel::Item(int row) const
{
    if (m_queueGone || row < 0 || row >= m_queue.List().Count())
        return nullptr;
    return m_queue.List().Items(row);
}

QString UploadListModel::CellText(const TUpSoubor &item, int column)
{
    switch (column) {
    case ColName:
        return item.Name;
    case ColSize:
        // Until a total is known the cell shows the plain file size instead of a done and total
        // pair.
        if (item.BytesTotal > 0)
            return FormatSize(double(item.BytesDone)) + QStringLiteral(" / ") + FormatSize(double(item.BytesTotal));
        return FormatSize(double(item.Size));
    case ColHost:
        return QString::fromUtf8(item.Host);
    case ColStatus:
        return StateDisplayText(item);
    case ColElapsed:
        return DashOr(item.Elapsed, FormatDuration);
    case ColRemaining:
        return DashOr(item.Remaining, FormatDuration);
    case ColSpeed:
        return DashOr(item.Speed, FormatSpeed);
    case ColProgress:
        return QString::number(item.Percent) + QLatin1Char('%');
    default:
        return {};
    }
}

QString UploadListModel::CellHint(const TUpSoubor &item, int column)
{
    if (column == ColName)
        return item.Name;
    if (column == ColStatus)
        return CellText(item, column);
    return {};
}

int UploadListModel::ImageIndex(UpState state)
{
    // There is no default case, so a compiler can warn when a new state has no image. A value
    // outside the enumerators falls through to -1, for which ilMainMenu gives a null icon.
    switch (state) {
    case UpState::Ready:
        return 11;
    case UpState::Paused:
        return 12;
    case UpState::Process:
        return 14;
    case UpState::Error:
    case UpState::Aborted:
        return 15;
    case UpState::Done:
        return 13;
    }
    return -1;
}

QColor UploadListModel::CellBackground(UpState state)
{
    switch (state) {
    case UpState::Paused:
        return QColor(209, 209, 209);
    case UpState::Error:
    case UpState::Aborted:
        return QColor(255, 185, 185);
    case UpState::Done:
        return QColor(183, 255, 183);
    default:
        return {};
    }
}

QVariant UploadListModel::data(const QModelIndex &index, int role) const
{
    // The row is tested against the count the views know, and then by Item against the list
    // itself, which may already be shorter.
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    const TUpSoubor *item = Item(index.row());
    if (!item)
        return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return CellText(*item, column);
    case Qt::ToolTipRole: {
        const QString hint = CellHint(*item, column);
        return hint.isEmpty() ? QVariant() : QVariant(PlainToolTip(hint));
    }
    case Qt::DecorationRole:
        if (column == ColName)
            return ilMainMenu(ImageIndex(item->State));
        return {};
    case Qt::BackgroundRole: {
        const QColor colour = CellBackground(item->State);
        // An empty QVariant lets the view keep its normal background, where a brush would be
        // painted.
        return colour.isValid() ? QVariant(QBrush(colour)) : QVariant();
    }
    case Qt::TextAlignmentRole:
        if (column == ColProgress)
            return int(Qt::AlignCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::FontRole:
        if (column == ColProgress) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case StateRole:
        return int(item->State);
    case PercentRole:
        return int(item->Percent);
    default:
        return {};
    }
}

QStringList UploadListModel::DesignTitles()
{
    return {QStringLiteral("File name"), QStringLiteral("Uploaded / Size"), QStringLiteral("Host"),
            QStringLiteral("Status"),    QStringLiteral("Elapsed"),         QStringLiteral("Remaining"),
            QStringLiteral("Speed"),     QStringLiteral("Progress")};
}

void UploadListModel::SetColumnTitles(const QStringList &titles)
{
    // A shorter list changes only the leading columns: five titles replace columns 0 to 4 and
    // leave 5 to 7 as they were. Surplus titles are ignored.
    for (int i = 0; i < ColumnCount && i < titles.size(); ++i)
        m_titles[i] = titles[i];
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

QString UploadListModel::ColumnTitle(int column) const
{
    return m_titles.value(column);
}

QVariant UploadListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return m_titles.value(section);
    if (role == Qt::TextAlignmentRole)
        return int(section == ColProgress ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags UploadListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void UploadListModel::RefreshRow(int row)
{
    if (row < 0 || row >= m_rows)
        return;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void UploadListModel::ItemsAdded(int first, int count)
{
    const int items = m_queue.List().Count();
    // Only an append that explains the whole difference is announced as an insert. With m_rows 5,
    // first 5 and count 2, the list must hold 7 items; if it already holds 8, the rows are reset
    // instead.
    if (count <= 0 || first != m_rows || first + count != items) {
        SyncRowCount();
        return;
    }
    beginInsertRows({}, first, first + count - 1);
    m_rows = items;
    endInsertRows();
}

void UploadListModel::ItemRemoved(int index)
{
    // The list must already be without the item when this runs, so exactly one row fewer is
    // expected there. Any other difference means that further changes came in between, and index
    // may no longer fit.
    if (index < 0 || index >= m_rows || m_rows - 1 != m_queue.List().Count()) {
        SyncRowCount();
        return;
    }
    beginRemoveRows({}, index, index);
    --m_rows;
    endRemoveRows();
}

void UploadListModel::SyncRowCount()
{
    if (m_queueGone)
        return;
    const int items = m_queue.List().Count();
    // Equal counts return early because a reset would make the views drop their selection.
    if (items == m_rows)
        return;
    beginResetModel();
    m_rows = items;
    endResetModel();
}

void UploadListModel::MoveItem(int from, int to)
{
    // A move is announced only while rows and items match one to one. Moving a row onto itself is
    // left out, as beginMoveRows would refuse it.
    if (m_queueGone || from < 0 || from >= m_rows || to < 0 || to >= m_rows || from == to ||
        m_rows != m_queue.List().Count())
        return;
    // beginMoveRows names the row the moved one will stand before, counted before the move.
    if (!beginMoveRows({}, from, from, {}, to > from ? to + 1 : to))
        return;
    // Moving 2 to 5 announces destination 6, and moving 5 to 2 announces 2, while the list gets
    // the plain target index.
    m_queue.List().Move(from, to);
    endMoveRows();
}

void UploadListModel::SortItems(bool ascending, quint8 column)
{
    if (m_queueGone)
        return;
    TUploadList &list = m_queue.List();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes know only row numbers, so the item behind each is noted before the sort.
    // Finding it again relies on the sort reordering the same item objects.
    const QModelIndexList before = persistentIndexList();
    QList<const TUpSoubor *> items;
    items.reserve(before.size());
    for (const QModelIndex &index : before)
        items << Item(index.row());

    list.Sort(ascending, true, column);

    // Only the rows of the persistent indexes are looked up: a hash of every row took a good part
    // of sorting a large list.
    QHash<const TUpSoubor *, int> rowOf;
    // Indexes in different columns of one row share one entry; eight selected cells of a row cost
    // one lookup. The -1 marks an item not found yet.
    for (const TUpSoubor *item : std::as_const(items))
        rowOf.insert(item, -1);
    // Counts distinct items, so the scan can stop at the row where the last one turns up.
    qsizetype unfound = rowOf.size();
    for (int row = 0; row < list.Count() && unfound > 0; ++row) {
        if (const auto found = rowOf.find(list.Items(row)); found != rowOf.end() && *found < 0) {
            *found = row;
            --unfound;
        }
    }
    QModelIndexList after;
    after.reserve(before.size());
    for (int i = 0; i < before.size(); ++i) {
        const int row = rowOf.value(items[i], -1);
        // An index at row 2, column 3 whose item is now at row 7 becomes row 7, column 3. An item
        // that was not found gives an invalid index.
        after << (row < 0 || row >= m_rows ? QModelIndex() : index(row, before[i].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
