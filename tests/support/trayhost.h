#pragma once

#include "testsupport.h"

#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantList>

// tools/fake-sni-watcher, the desktop's tray host, on the private session bus. Qt looks for a host
// when the application starts: start it before the QApplication.
class FakeTrayHost final : public FakeBusService
{
public:
    FakeTrayHost();
    // Whether the program's tray item has registered.
    bool hasItem() const;
    // A call to that item through the bus; the event loop keeps running while it waits, since the
    // calling process itself answers it.
    QDBusMessage callItem(const QString &method, const QVariantList &arguments,
                          const QString &interface = QStringLiteral("org.kde.StatusNotifierItem")) const;
    // Its tool tip's title and text, joined.
    QString itemToolTip() const;
    // The entries of its menu as the desktop reads them (com.canonical.dbusmenu): id and label, a
    // separator as "-".
    QList<QPair<int, QString>> menu() const;
    // The user clicks the menu entry id.
    bool clickMenu(int id) const;

private:
    QStringList item() const;
    QDBusMessage call(QDBusMessage message) const;
    QDBusMessage callMenu(const QString &method, const QVariantList &arguments) const;
};

// Runs a QtTest object in an application that finds a tray host (none without withHost); host points
// to it for the run.
int ExecWithTrayHost(QObject &test, FakeTrayHost *&host, int argc, char **argv, bool withHost = true);
