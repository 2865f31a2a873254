/*
 * Paints the cells of the upload list, with a block-style progress bar in one column. paint runs
 * PaintCell under an exception guard and then adds the grid lines. For the progress column
 * PaintCell lets the style draw the background, turns the item's state and percent into colours
 * and a position with ProgressBarLook, and gets the bar's place from ProgressBarRect. PaintBar
 * then draws the bar, and the text goes on top in two clipped passes.
 */
#include "mainwindow/progressdelegate.h"

#include "core/uploadmodel.h"
#include "mainwindow/application.h"
#include "mainwindow/uploadlistmodel.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>

#include <exception>

namespace {

// A block and its gap repeat every 5 px.
constexpr int BlockSize = 4;
constexpr int BlockGap = 1;
const QColor GridColour(216, 216, 216);

} // namespace

// Only Process uses the percent; the other states have a fixed position. The return after the
// switch serves numbers that match no state, which the cast from the model's int in PaintCell can
// produce.
ProgressBarAppearance ProgressBarLook(UpState state, int percent)
{
    const QColor blue(0, 64, 128);
    switch (state) {
    case UpState::Ready:
        return {blue, blue, 0};
    case UpState::Paused:
        return {QColor(192, 192, 192), QColor(128, 128, 128), 0};
    case UpState::Process:
        return {blue, blue, qBound(0, percent, 100)};
    case UpState::Error:
    case UpState::Aborted:
        return {QColor(128, 0, 0), QColor(128, 0, 0), 100};
    case UpState::Done:
        return {QColor(0, 128, 0), QColor(0, 128, 0), 100};
    }
    return {blue, blue, 0};
}

// A cell of 100 x 20 at (0, 0) gives a bar of 98 x 18 at (1, 1). The narrowest cell with a bar is
// 18 px wide, as 17 leaves only 15.
QRect ProgressBarRect(const QRect &cell)
{
    const QRect bar(cell.left() + 1, cell.top() + 1, cell.width() - 2, cell.height() - 2);
    return bar.width() > 15 && bar.height() > 0 ? bar : QRect();
}

ProgressDelegate::ProgressDelegate(int progressColumn, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_progressColumn(progressColumn)
{}

ProgressDelegate::~ProgressDelegate() = default;

void ProgressDelegate::PaintBar(QPainter *painter, const QRect &rect, const ProgressBarAppearance &look)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->fillRect(rect, Qt::white);
    painter->setPen(look.outline);
    // With a 1 px pen drawRect covers one pixel more than the rectangle's width and height, hence
    // the cut at the right and bottom.
    painter->drawRect(rect.adjusted(0, 0, -1, -1));

    // Leaves the outline and one white pixel free on each side.
    const QRect inner = rect.adjusted(2, 2, -2, -2);
    // Rounds down: an inner width of 94 at position 50 gives 47 px of fill.
    const int filled = inner.width() * qBound(0, look.position, 100) / 100;
    if (filled > 0 && inner.height() > 0) {
        // The cylinder: light at the top, full colour in the middle, darker at the bottom; the glass is
        // the pale upper half.
        QLinearGradient cylinder(inner.topLeft(), inner.bottomLeft());
        cylinder.setColorAt(0.0, look.bar.lighter(150));
        cylinder.setColorAt(0.45, look.bar.lighter(115));
        cylinder.setColorAt(0.55, look.bar);
        cylinder.setColorAt(1.0, look.bar.darker(130));
        // The gaps between the blocks are a darker shade, so text over the bar stays readable.
        painter->fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), look.bar.darker(140));
        for (int x = inner.left(); x < inner.left() + filled; x += BlockSize + BlockGap) {
            // Cuts the last block at the end of the fill. With 47 px filled, blocks start at 0, 5
            // and so on up to 45, and the last one is 2 px wide.
            const int width = qMin(BlockSize, inner.left() + filled - x);
            painter->fillRect(QRect(x, inner.top(), width, inner.height()), cylinder);
        }
    }
    painter->restore();
}

QSize ProgressDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Keeps rows at least 20 px high, which leaves the bar 18 px.
    size.setHeight(qMax(size.height(), 20));
    return size;
}

// An exception must not pass through Qt's painting code, so it is caught here and handed on. The
// save and restore around PaintCell undo its font, pen and clip changes before the grid is drawn.
void ProgressDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    try {
        PaintCell(painter, option, index);
    } catch (...) {
        HandleAppException(nullptr, std::current_exception());
    }
    painter->restore();
    painter->save();
    painter->setPen(GridColour);
    // Each cell draws only its right and bottom edge; its neighbours supply the other two, so no
    // line is doubled.
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
}

void ProgressDelegate::PaintCell(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.column() != m_progressColumn) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // Kept before the option is emptied: the style should draw only the background and selection,
    // and the text has to come after the bar or the bar would cover it.
    const QString text = cell.text;
    cell.text.clear();
    cell.icon = QIcon();
    cell.features &= ~QStyleOptionViewItem::HasDisplay & ~QStyleOptionViewItem::HasDecoration;
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    // A row without a state gets the background alone, without bar or text.
    const QVariant state = index.data(UploadListModel::StateRole);
    if (!state.isValid())
        return;
    const ProgressBarAppearance look =
        ProgressBarLook(UpState(state.toInt()), index.data(UploadListModel::PercentRole).toInt());
    const QRect bar = ProgressBarRect(option.rect);
    QFont bold = cell.font;
    bold.setBold(true);
    painter->setFont(bold);
    // The cell is too small for a bar, so the text stands directly on the cell background and
    // follows the selection colour.
    if (bar.isNull()) {
        painter->setPen(
            cell.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(option.rect, Qt::AlignCenter, text);
        return;
    }
    PaintBar(painter, bar, look);

    // The percent stays readable over both parts of the bar: dark over the white, white over the fill.
    const QRect inner = bar.adjusted(2, 2, -2, -2);
    // Must match the fill computed in PaintBar, or the text would change colour beside the edge of
    // the fill. For a bar 98 px wide at x = 1 and position 50, the inner part starts at 3 and
    // fillEnd is 50: filled covers 1 to 49, empty 50 to 98.
    const int fillEnd = inner.left() + inner.width() * look.position / 100;
    const QRect filled(bar.left(), bar.top(), fillEnd - bar.left(), bar.height());
    const QRect empty(fillEnd, bar.top(), bar.right() + 1 - fillEnd, bar.height());
    // Both passes draw the same text in the same rectangle, so the halves line up and a character
    // on the boundary changes colour within its shape.
    painter->setClipRect(empty);
    painter->setPen(Qt::black);
    painter->drawText(bar, Qt::AlignCenter, text);
    painter->setClipRect(filled);
    // A translucent shadow, one pixel right and down, sets the white text off from the lighter
    // parts of the fill.
    painter->setPen(QColor(0, 0, 0, 140));
    painter->drawText(bar.translated(1, 1), Qt::AlignCenter, text);
    painter->setPen(Qt::white);
    painter->drawText(bar, Qt::AlignCenter, text);
    painter->setClipping(false);
}
