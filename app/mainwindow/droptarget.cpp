/*
 * Shows a picture as a small top-level window, passes URLs dropped on it out through filesDropped,
 * and lets the left button drag it about. A press stores the grab offset, moves apply it, and the
 * release schedules SnapToEdges. PlaceAt restores a stored position and uses CornerPosition when
 * that place lies on no screen.
 */
#include "mainwindow/droptarget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

TDropTargetForm::TDropTargetForm(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("DropTargetForm"));
    setAccessibleName(QStringLiteral("Drop area for files to upload"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(true);
    setCursor(Qt::SizeAllCursor);
    const QPixmap picture(QStringLiteral(":/icons/droptarget.png"));
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(picture);
    Image1->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Image1);
    // The size has to be fixed before the move, since CornerPosition subtracts the window's own
    // width and height.
    setFixedSize(picture.size());
    move(CornerPosition());
}

TDropTargetForm::~TDropTargetForm() = default;

QPoint TDropTargetForm::CornerPosition() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    // The edge is x() + width() because QRect::right() is one pixel less.
    const QRect area = screen->availableGeometry();
    return {area.x() + area.width() - width(), area.y() + area.height() - height()};
}

// Each axis is taken separately: a 0 leaves that coordinate where the window is now, which is the
// corner if it has not been moved since construction.
void TDropTargetForm::PlaceAt(qint64 left, qint64 top)
{
    QPoint place = pos();
    // Half the int range leaves room for the rectangle below to add the window's size without
    // overflow. A left of 1000000000000 becomes 1073741823, which normally meets no screen and so
    // ends in the corner.
    if (left != 0)
        place.setX(int(std::clamp<qint64>(left, INT_MIN / 2, INT_MAX / 2)));
    if (top != 0)
        place.setY(int(std::clamp<qint64>(top, INT_MIN / 2, INT_MAX / 2)));
    // A stored place on a screen that is gone would leave the target out of reach.
    const QRect wanted(place, size());
    bool onScreen = false;
    for (const QScreen *screen : QGuiApplication::screens())
        onScreen = onScreen || screen->geometry().intersects(wanted);
    move(onScreen ? place : CornerPosition());
}

void TDropTargetForm::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt delivers the drop only if the enter event was accepted. hasUrls() is also true for web
    // links, so a receiver of filesDropped can get those as well as files.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TDropTargetForm::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    emit filesDropped(urls);
}

void TDropTargetForm::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // It follows the pointer itself: a system move would need a window manager that offers one.
    m_ownMove = true;
    // With the pointer at (500, 400) and the window at (480, 390) the offset is (20, 10); a
    // pointer at (600, 450) then puts the window at (580, 440), so the grabbed point stays under
    // the pointer.
    m_grabOffset = event->globalPosition().toPoint() - pos();
}

void TDropTargetForm::mouseMoveEvent(QMouseEvent *event)
{
    if (m_ownMove && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_grabOffset);
}

void TDropTargetForm::mouseReleaseEvent(QMouseEvent *)
{
    m_ownMove = false;
    // The system move reports its end late; snap once the window has settled.
    QTimer::singleShot(100, this, &TDropTargetForm::SnapToEdges);
}

void TDropTargetForm::SnapToEdges()
{
    // The screen under the window's centre decides whose edges count; a centre between or outside
    // the screens falls back to the primary one.
    const QScreen *screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QPoint place = pos();
    if (std::abs(place.x() - area.left()) <= SnapDistance)
        place.setX(area.left());
    // On an area 1920 wide starting at 0, a window 48 wide at x 1865 leaves a gap of 7, so it
    // moves to 1872. The absolute value also pulls back a window that overshoots the edge by up to
    // SnapDistance.
    if (std::abs(area.x() + area.width() - (place.x() + width())) <= SnapDistance)
        place.setX(area.x() + area.width() - width());
    if (std::abs(place.y() - area.top()) <= SnapDistance)
        place.setY(area.top());
    if (std::abs(area.y() + area.height() - (place.y() + height())) <= SnapDistance)
        place.setY(area.y() + area.height() - height());
    if (place != pos())
        move(place);
}
