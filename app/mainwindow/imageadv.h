#pragma once

#include <QLabel>
#include <QPixmap>

// A picture that changes while the pointer is over it and reports clicks. Enter is reported only when
// the pointer was not already inside, so a repeated enter from the window system changes nothing.
class HoverImage final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HoverImage)

public:
    HoverImage(const QPixmap &normal, const QPixmap &hot, QWidget *parent = nullptr);

    bool PointerInside() const { return m_inside; }

signals:
    void mouseEntered();
    void mouseLeft();
    void clicked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPixmap m_normal;
    QPixmap m_hot;
    bool m_inside = false;
};
