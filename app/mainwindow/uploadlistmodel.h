#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QStringList>

class UploadQueue;
struct TUpSoubor;
enum class UpState : quint8;

// The images of the main image list that the program uses; an unknown index gives a null icon.
// 11 ready, 12 paused, 13 done, 14 uploading, 15 failed or stopped.
QIcon ilMainMenu(int index);

// The upload list as VST1 shows it: row i is item i of the queue's TUploadList, nothing is copied.
// The row count is the view's own, set again whenever the item count changes, so that requests for
// rows past the end of the list (between a removal and its notice) give nothing.
class UploadListModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadListModel)

public:
    enum Column
    {
        ColName = 0,
        ColSize = 1,
        ColHost = 2,
        ColStatus = 3,
        ColElapsed = 4,
        ColRemaining = 5,
        ColSpeed = 6,
        ColProgress = 7,
    };
    static constexpr int ColumnCount = 8;
    // The item's state as an int, and its percent, for the progress delegate.
    static constexpr int StateRole = Qt::UserRole + 1;
    static constexpr int PercentRole = Qt::UserRole + 2;

    explicit UploadListModel(UploadQueue &queue, QObject *parent = nullptr);
    ~UploadListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The design titles, replaced by a language load.
    static QStringList DesignTitles();
    void SetColumnTitles(const QStringList &titles);
    QString ColumnTitle(int column) const;

    // VST1GetText, VST1GetHint, VST1GetImageIndex and VST1BeforeCellPaint for one item.
    static QString CellText(const TUpSoubor &item, int column);
    static QString CellHint(const TUpSoubor &item, int column);
    static int ImageIndex(UpState state);
    // Invalid for the normal background.
    static QColor CellBackground(UpState state);

    // The item shown in the row, or null past the end of the list.
    TUpSoubor *Item(int row) const;
    UploadQueue &Queue() const { return m_queue; }

    // RefreshRow: repaint one row; nothing past the end.
    void RefreshRow(int row);
    // Sets the row count to the item count again (a reset when rows may have changed unseen).
    void SyncRowCount();
    // Moves item `from` to index `to`, the row with it, so selections follow the item.
    void MoveItem(int from, int to);
    // Re-orders the list with its sort (names part-aware); the rows follow their items.
    void SortItems(bool ascending, quint8 column);

private:
    void ItemsAdded(int first, int count);
    void ItemRemoved(int index);

    UploadQueue &m_queue;
    // The window may hide (and repaint) the list after its queue is gone.
    bool m_queueGone = false;
    int m_rows = 0;
    QStringList m_titles;
};
