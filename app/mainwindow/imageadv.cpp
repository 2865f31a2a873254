/*
 * Swaps a label between two pictures as the pointer enters and leaves, and turns a left release
 * over it into a click.
 */
#include "mainwindow/imageadv.h"

#include <QMouseEvent>

HoverImage::HoverImage(const QPixmap &normal, const QPixmap &hot, QWidget *parent)
    : QLabel(parent)
    , m_normal(normal)
    , m_hot(hot)
{
    setPixmap(m_normal);
    // The size comes from the normal picture alone, so a hot picture of another size does not move
    // the layout.
    setFixedSize(m_normal.size());
}

void HoverImage::enterEvent(QEnterEvent *event)
{
    QLabel::enterEvent(event);
    if (m_inside)
        return;
    m_inside = true;
    setPixmap(m_hot);
    emit mouseEntered();
}

void HoverImage::leaveEvent(QEvent *event)
{
    QLabel::leaveEvent(event);
    m_inside = false;
    setPixmap(m_normal);
    emit mouseLeft();
}

void HoverImage::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // A release outside the label cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}
