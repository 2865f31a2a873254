#pragma once

#include <QColor>
#include <QStyledItemDelegate>

enum class UpState : quint8;

// How the progress bar of one row looks: its fill and outline colours and its position (0..100).
struct ProgressBarAppearance
{
    QColor bar;
    QColor outline;
    int position = 0;
};

// The bar set up from the item's state (the percent counts only while uploading).
ProgressBarAppearance ProgressBarLook(UpState state, int percent);
// The bar's rectangle in a cell: the cell less 2 px each way, at 1 px from its left and top; empty when
// that is not wider than 15 px, and then no bar is drawn.
QRect ProgressBarRect(const QRect &cell);

// Paints every cell of the upload list: the state backgrounds, grid lines, and in the progress column
// one bar per row with the bold percent over it. One delegate for all rows, no widget per row.
class ProgressDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProgressDelegate)

public:
    explicit ProgressDelegate(int progressColumn, QObject *parent = nullptr);
    ~ProgressDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Draws the bar alone, into an image or a cell.
    static void PaintBar(QPainter *painter, const QRect &rect, const ProgressBarAppearance &look);

private:
    void PaintCell(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;

    int m_progressColumn;
};
