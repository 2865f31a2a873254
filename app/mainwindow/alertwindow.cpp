/*
 * Keeps a queue of notices and shows its head in a frameless corner window. ShowAlert appends to
 * m_items, and a one-second timer drops lines whose time is up and lets waiting ones move up. The
 * first m_visibleCount items are the shown ones, in row order, and after each change that count is
 * the smaller of MaxVisible and the queue length. FillList rebuilds the rows from that part of the
 * queue, and LayOut sizes and places the window to fit them.
 */
#include "mainwindow/alertwindow.h"

#include "mainwindow/imageadv.h"
#include "mainwindow/plaintext.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Counts from its own first call, so only the difference between two readings means anything. The
// lambda starts the timer during the one-time initialisation, because elapsed() on a QElapsedTimer
// that was never started is undefined.
qint64 AlertClockMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// A QFrame without a frame shape draws nothing, so this is a plain gap of fixed width.
QFrame *Border(int width, QWidget *parent)
{
    auto *border = new QFrame(parent);
    border->setFixedWidth(width);
    return border;
}

} // namespace

TfrmAlertWindow::TfrmAlertWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
    , m_now(&AlertClockMs)
{
    // The #frmAlertWindow selector below and the translation table both find the window by this
    // name, so they must change together.
    setObjectName(QStringLiteral("frmAlertWindow"));
    setAccessibleName(QStringLiteral("Vidobrana Uploader notices"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(WindowWidth);
    setStyleSheet(
        QStringLiteral("#frmAlertWindow { background: rgb(248, 248, 248); border: 1px solid rgb(160, 160, 160); }"
                       "QTreeWidget { background: rgb(248, 248, 248); border: none; }"
                       "QTreeWidget::item { border-bottom: 1px solid white; }"
                       "QTreeWidget::item:hover { background: rgb(229, 238, 250); }"));
    auto *layout = new QVBoxLayout(this);
    // One pixel on each side leaves room for the border; LayOut adds the same two pixels to the
    // height.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    vstList = new QTreeWidget(this);
    vstList->setObjectName(QStringLiteral("vstList"));
    vstList->setAccessibleName(QStringLiteral("Notices"));
    vstList->setColumnCount(1);
    vstList->setHeaderLabels({QStringLiteral("Items")});
    vstList->setHeaderHidden(true);
    vstList->setRootIsDecorated(false);
    vstList->setUniformRowHeights(true);
    vstList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vstList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    vstList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    vstList->setFocusPolicy(Qt::NoFocus);
    vstList->setMouseTracking(true);
    vstList->setIconSize(QSize(16, 16));
    vstList->setTextElideMode(Qt::ElideRight);
    vstList->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(vstList);

    pnlBottom = new QWidget(this);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    pnlBottom->setFixedHeight(17);
    auto *bottom = new QHBoxLayout(pnlBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    bottom->addStretch(1);
    imgSettings = new HoverImage(QPixmap(QStringLiteral(":/icons/alert_settings.png")),
                                 QPixmap(QStringLiteral(":/icons/alert_settings_hot.png")), pnlBottom);
    imgSettings->setObjectName(QStringLiteral("imgSettings"));
    imgClose = new HoverImage(QPixmap(QStringLiteral(":/icons/alert_close.png")),
                              QPixmap(QStringLiteral(":/icons/alert_close_hot.png")), pnlBottom);
    imgClose->setObjectName(QStringLiteral("imgClose"));
    bottom->addWidget(imgSettings);
    bottom->addWidget(Border(1, pnlBottom));
    bottom->addWidget(imgClose);
    bottom->addWidget(Border(2, pnlBottom));
    layout->addWidget(pnlBottom);

    pmList = new QMenu(this);
    pmList->setObjectName(QStringLiteral("pmList"));
    mniCopyLink = pmList->addAction(QStringLiteral("Copy link"));
    mniCopyLink->setObjectName(QStringLiteral("mniCopyLink"));
    connect(mniCopyLink, &QAction::triggered, this, &TfrmAlertWindow::mniCopyLinkClick);
    // The list reports the position in viewport coordinates, so the viewport has to map it to the
    // screen.
    connect(vstList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { pmList->popup(vstList->viewport()->mapToGlobal(pos)); });
    connect(imgClose, &HoverImage::clicked, this, &TfrmAlertWindow::imgCloseClick);
    connect(imgSettings, &HoverImage::clicked, this, &TfrmAlertWindow::imgCloseClick);

    tmrUpdate = new QTimer(this);
    tmrUpdate->setInterval(1000);
    connect(tmrUpdate, &QTimer::timeout, this, &TfrmAlertWindow::tmrUpdateTimer);
    tmrUpdate->start();
}

TfrmAlertWindow::~TfrmAlertWindow() = default;

void TfrmAlertWindow::SetClock(std::function<qint64()> now)
{
    m_now = std::move(now);
}

void TfrmAlertWindow::SetPointerProbe(std::function<bool()> inside)
{
    m_pointerInside = std::move(inside);
}

bool TfrmAlertWindow::PointerInside() const
{
    if (m_pointerInside)
        return m_pointerInside();
    // A hidden window keeps its geometry, so without isVisible() a cursor over its old place would
    // count as resting on it.
    return isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
}

void TfrmAlertWindow::ShowAlert(const QString &text, const QString &link, int kind, int seconds)
{
    if (!isVisible())
        show();
    TItem item;
    item.text = text;
    item.link = link;
    item.kind = kind;
    // A negative time becomes 0, and such a line goes at the first tick that finds the clock
    // further on.
    item.duration = std::max(seconds, 0);
    item.shownAt = m_now();
    m_items.append(item);
    if (m_visibleCount < MaxVisible)
        ++m_visibleCount;
    FillList();
    LayOut();
}

// One tick removes, promotes and redraws, in that order. With 12 notices of which 3 of the 10
// shown have run out, 7 shown and 9 in all remain; the two waiting ones move up and the count
// becomes 9.
void TfrmAlertWindow::tmrUpdateTimer()
{
    if (m_inTimer)
        return;
    m_inTimer = true;
    // The clock runs on while the pointer holds the lines, so overdue ones go at the first tick
    // after it leaves.
    if (PointerInside() || m_items.isEmpty()) {
        m_inTimer = false;
        return;
    }
    const qint64 now = m_now();
    // Going backwards keeps a removal from shifting the items still to be checked. The reference
    // points into the list and must not be used after removeAt.
    for (int i = m_visibleCount - 1; i >= 0; --i) {
        const TItem &item = m_items.at(i);
        // A line shown at 10000 for 5 seconds is still kept at 15000 and goes from 15001. The
        // product is taken in 64 bits so that a long duration cannot overflow.
        if (item.shownAt + qint64(item.duration) * 1000 < now) {
            m_items.removeAt(i);
            --m_visibleCount;
        }
    }
    // A waiting line's time starts when it becomes visible; counted from its arrival, it could run
    // out before anyone saw it.
    for (; m_visibleCount < MaxVisible && m_visibleCount < m_items.size(); ++m_visibleCount)
        m_items[m_visibleCount].shownAt = now;
    FillList();
    LayOut();
    if (m_visibleCount == 0)
        hide();
    m_inTimer = false;
}

void TfrmAlertWindow::imgCloseClick()
{
    m_items.clear();
    // This must be zero before FillList, which reads m_items up to this count. Waiting lines are
    // discarded along with the shown ones.
    m_visibleCount = 0;
    FillList();
    hide();
}

void TfrmAlertWindow::mniCopyLinkClick()
{
    QStringList links;
    for (const QTreeWidgetItem *row : vstList->selectedItems()) {
        const int index = vstList->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(row));
        // Row and item indexes agree because FillList adds the rows in queue order. If no selected
        // line has a link, the clipboard keeps what it held.
        if (index >= 0 && index < m_visibleCount && !m_items.at(index).link.isEmpty())
            links << m_items.at(index).link;
    }
    if (!links.isEmpty())
        QGuiApplication::clipboard()->setText(links.join(QStringLiteral("\r\n")));
}

void TfrmAlertWindow::FillList()
{
    // Built on the first call, when the application object that pixmaps need already exists. The
    // index is the item's kind; a kind outside 0 to 2 gets no icon.
    static const QIcon icons[] = {QIcon(QStringLiteral(":/icons/state_done.png")),
                                  QIcon(QStringLiteral(":/icons/state_error.png")),
                                  QIcon(QStringLiteral(":/icons/state_info.png"))};
    vstList->clear();
    for (int i = 0; i < m_visibleCount; ++i) {
        const TItem &item = m_items.at(i);
        auto *row = new QTreeWidgetItem(vstList, {item.text});
        row->setToolTip(0, PlainToolTip(item.text));
        row->setSizeHint(0, QSize(0, LineHeight));
        if (item.kind >= 0 && item.kind <= 2)
            row->setIcon(0, icons[item.kind]);
        if (item.kind == 2) {
            QFont bold = row->font(0);
            bold.setBold(true);
            row->setFont(0, bold);
        }
    }
}

void TfrmAlertWindow::LayOut()
{
    vstList->setFixedHeight(LineHeight * m_visibleCount);
    // Three lines give 66 + 17 + 2 = 85. On a work area of 1920 by 1040 at the origin the window
    // then goes to x 1716 and y 953.
    const int height = LineHeight * m_visibleCount + pnlBottom->height() + 2;
    setFixedHeight(height);
    // The corner of the work area, wherever it starts: panels on the left or top, a second screen.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    move(area.x() + area.width() - WindowWidth - 4, area.y() + area.height() - height - 2);
}
