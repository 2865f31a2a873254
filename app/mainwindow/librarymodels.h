#pragma once

#include "service/library.h"

#include <QAbstractTableModel>
#include <QIcon>

// A table whose column titles are the design's until the translation sets its own (setHeaderData).
class TitledTableModel : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TitledTableModel)

public:
    explicit TitledTableModel(QStringList titles, QObject *parent = nullptr);
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role) override;

private:
    QStringList m_titles;
};

// vstFolders: one unnamed column of folder names; the folder −1 is drawn red and bold.
class FoldersModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FoldersModel)

public:
    static constexpr int IdRole = Qt::UserRole + 1;

    explicit FoldersModel(QObject *parent = nullptr);
    void SetRows(const QList<TFoldersRec> &rows);
    const QList<TFoldersRec> &Rows() const { return m_rows; }
    int RowOf(qint32 id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<TFoldersRec> m_rows;
};

// vstFiles and vstDeletedFiles: the video rows, kept sorted by the last header click across reloads.
class FilesModel final : public TitledTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FilesModel)

public:
    static constexpr int IdRole = Qt::UserRole + 1;

    FilesModel(bool deletedList, QObject *parent = nullptr);
    void SetRows(const QList<TFilesRec> &rows);
    // Rows with these ids take the values of the same ids in rows.
    void UpdateRows(const QList<TFilesRec> &rows, const QList<qint32> &ids);
    const TFilesRec *Row(int row) const;
    int RowOf(qint32 id) const;
    int SortColumn() const { return m_sortColumn; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

private:
    void SortRows();

    bool m_deletedList;
    QList<TFilesRec> m_rows;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

// vstStats: date and views, in answer order.
class StatsModel final : public TitledTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatsModel)

public:
    explicit StatsModel(QObject *parent = nullptr);
    void SetRows(const QList<TStatsRec> &rows);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<TStatsRec> m_rows;
};

// ilSubtitles: 0/1 Czech, 2/3 Slovak, 4/5 English, the even pictures greyed (disabled).
QIcon SubtitlesIcon(int index);
