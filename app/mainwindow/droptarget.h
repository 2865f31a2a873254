#pragma once

#include <QList>
#include <QPoint>
#include <QUrl>
#include <QWidget>

class QLabel;

// The small picture anywhere on the desktop onto which files and folders can be dropped for upload.
// It stays on top, never takes the focus, has no taskbar entry, and can be dragged by any point; it
// snaps to the edges of the work area.
class TDropTargetForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDropTargetForm)

public:
    static constexpr int SnapDistance = 10;

    explicit TDropTargetForm(QWidget *parent = nullptr);
    ~TDropTargetForm() override;

    // The stored position where it is not 0; a place on no current screen falls back to the corner.
    void PlaceAt(qint64 left, qint64 top);
    // The bottom-right corner of the work area.
    QPoint CornerPosition() const;

    QLabel *Image1 = nullptr;

signals:
    void filesDropped(const QList<QUrl> &urls);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void SnapToEdges();

    bool m_ownMove = false;
    QPoint m_grabOffset;
};
