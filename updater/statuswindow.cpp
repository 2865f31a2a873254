/*
 * Builds a small fixed-size window around one label, which also holds the status text that is read
 * back.
 */
#include "statuswindow.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

StatusWindow::StatusWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("WndClass"));
    setWindowTitle(QStringLiteral(" Updater"));
    setFixedSize(400, 80);
    m_status = new QLabel(QStringLiteral("Status:"), this);
    m_status->setObjectName(QStringLiteral("Status"));
    m_status->setGeometry(5, 5, 390, 70);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    QFont font(QStringLiteral("Tahoma"), 8);
    font.setStyleHint(QFont::SansSerif);
    m_status->setFont(font);
    // Half of 400 by 80 is subtracted to centre the window; without a screen it keeps its default
    // position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(200, 40));
}

void StatusWindow::SetStatus(const QString &text)
{
    m_status->setText(text);
    // setText only schedules a paint; repaint draws now, even if the caller blocks before
    // returning to the event loop.
    m_status->repaint();
}

QString StatusWindow::Status() const
{
    return m_status->text();
}
