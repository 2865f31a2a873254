#pragma once

#include <QWidget>

class QLabel;

// The updater's small " Updater" window: one centred status text, on top of other windows.
class StatusWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusWindow)

public:
    explicit StatusWindow(QWidget *parent = nullptr);

    // Shown and painted at once, so each step is visible while the updater works.
    void SetStatus(const QString &text);
    QString Status() const;

private:
    QLabel *m_status = nullptr;
};
