/*
 * Feeds the folder, file and statistics tables with rows that are replaced as a whole through
 * SetRows, inside a model reset. Two of the models take their changeable column titles from
 * TitledTableModel. The file model also remembers a sort column and order, applies them to each
 * new set of rows and can replace single rows by id. Rows are found by a linear search for their
 * id, because positions change with sorting.
 */
#include "mainwindow/librarymodels.h"

#include "core/threadhandoff.h"

#include <QColor>
#include <QFont>
#include <QThreadPool>

#include <algorithm>
#include <utility>

TitledTableModel::TitledTableModel(QStringList titles, QObject *parent)
    : QAbstractTableModel(parent)
    , m_titles(std::move(titles))
{}

int TitledTableModel::columnCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent gets zero columns; the row counts follow the
    // same rule.
    return parent.isValid() ? 0 : int(m_titles.size());
}

QVariant TitledTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // QList::value returns an empty title for a section outside the list instead of failing.
    return m_titles.value(section);
}

bool TitledTableModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role)
{
    // EditRole is accepted because it is the default role of setHeaderData in the Qt base class. A
    // section outside the titles is refused without a signal.
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole) || section < 0 ||
        section >= m_titles.size())
        return false;
    m_titles[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

FoldersModel::FoldersModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

void FoldersModel::SetRows(const QList<TFoldersRec> &rows)
{
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

int FoldersModel::RowOf(qint32 id) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).Id == id)
            return i;
    // This −1 means "no such row" and must not be confused with the folder whose id is −1. With
    // duplicate ids the first row wins.
    return -1;
}

int FoldersModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FoldersModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant FoldersModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const TFoldersRec &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.Name;
    case IdRole:
        return row.Id;
    case Qt::ForegroundRole:
        // An empty variant leaves the colour to the view, so ordinary folders follow the current
        // palette.
        return row.Id == -1 ? QVariant(QColor(Qt::red)) : QVariant();
    case Qt::FontRole:
        if (row.Id == -1) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------------------------------

FilesModel::FilesModel(bool deletedList, QObject *parent)
    : TitledTableModel(deletedList
                           ? QStringList{QStringLiteral("File name"), QStringLiteral("Size"), QStringLiteral("Date"),
                                         QStringLiteral("Cesta")}
                           : QStringList{QStringLiteral("File name"), QStringLiteral("Size"), QStringLiteral("Date"),
                                         QStringLiteral("Downloads"), QStringLiteral("Views")},
                       parent)
    , m_deletedList(deletedList)
{}

void FilesModel::SetRows(const QList<TFilesRec> &rows)
{
    beginResetModel();
    // The new rows are sorted before endResetModel, so views read them only in their final order.
    // The old rows are kept in a local list to be freed separately.
    QList<TFilesRec> old = std::exchange(m_rows, rows);
    SortRows();
    endResetModel();
    // Freeing tens of thousands of rows takes the main thread longer than showing the new ones.
    if (old.size() > 1000) {
        // The address is taken while old still owns the data; after the move into the task, old no
        // longer points to it. Both sides of the handover use this address as their key. A list of
        // 1000 rows is still freed here, one of 1001 goes to the pool.
        const void *key = old.constData();
        HandOverPost(key, [&] {
            QThreadPool::globalInstance()->start([key, old = std::move(old)]() mutable {
                HandOverAcquire(key);
                // Emptied explicitly, so the rows are released inside the task and after the
                // acquire.
                old = {};
            });
        });
    }
}

void FilesModel::UpdateRows(const QList<TFilesRec> &rows, const QList<qint32> &ids)
{
    for (const TFilesRec &updated : rows) {
        // Records whose id was not asked for are skipped, as are ids that have no row in this
        // table.
        if (!ids.contains(updated.Id))
            continue;
        const int row = RowOf(updated.Id);
        if (row < 0)
            continue;
        // The record is replaced where it stands and nothing is sorted, so row numbers and
        // selections stay as they are.
        m_rows[row] = updated;
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
}

const TFilesRec *FilesModel::Row(int row) const
{
    // The pointer leads into m_rows and is good only until the rows are next replaced or sorted; a
    // row outside the list gives null.
    return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr;
}

int FilesModel::RowOf(qint32 id) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).Id == id)
            return i;
    return -1;
}

int FilesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FilesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const TFilesRec &row = m_rows.at(index.row());
    if (role == Qt::DisplayRole)
        return FilesCellText(row, index.column(), m_deletedList);
    if (role == IdRole)
        return row.Id;
    // Only number columns are right-aligned: 1, 3 and 4 in the normal list, but just 1 in the
    // deleted list, where column 3 holds text.
    if (role == Qt::TextAlignmentRole && index.column() != 0 && index.column() != 2 &&
        !(m_deletedList && index.column() == 3))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

void FilesModel::sort(int column, Qt::SortOrder order)
{
    // Rows already in this order need no work, since SetRows sorts with the remembered pair.
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    // Views hold selections as persistent indexes, which name a row number. The ids behind them
    // are noted before sorting, and each index is then pointed to the new row of its id. For
    // example, if id 7 moves from row 0 to row 4, an index at row 0 becomes row 4 in the same
    // column.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QList<qint32> ids;
    for (const QModelIndex &i : before)
        ids.append(m_rows.value(i.row()).Id);
    m_sortColumn = column;
    m_sortOrder = order;
    SortRows();
    QModelIndexList after;
    for (int k = 0; k < before.size(); ++k)
        after.append(index(RowOf(ids.at(k)), before.at(k).column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FilesModel::SortRows()
{
    SortFilesRows(m_rows, m_sortColumn, m_sortOrder == Qt::DescendingOrder);
}

// ---------------------------------------------------------------------------------------------------

StatsModel::StatsModel(QObject *parent)
    : TitledTableModel({QStringLiteral("Date"), QStringLiteral("Views")}, parent)
{}

void StatsModel::SetRows(const QList<TStatsRec> &rows)
{
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

int StatsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant StatsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const TStatsRec &row = m_rows.at(index.row());
    if (role == Qt::DisplayRole)
        return index.column() == 0 ? QString::fromUtf8(row.Date) : QString::number(row.Views);
    if (role == Qt::TextAlignmentRole && index.column() == 1)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QIcon SubtitlesIcon(int index)
{
    static const char *const names[] = {"subs_cz_off", "subs_cz", "subs_sk_off", "subs_sk", "subs_us_off", "subs_us"};
    // The bounds match the six names above; any other index gives an empty icon. Index 3, for
    // example, loads ":/icons/subs_sk.png".
    if (index < 0 || index > 5)
        return {};
    return QIcon(QStringLiteral(":/icons/%1.png").arg(QLatin1String(names[index])));
}
