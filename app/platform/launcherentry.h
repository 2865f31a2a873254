#pragma once

#include <QObject>
#include <QString>

// The program's icon in the dock or task manager: a progress bar, a count and a request for
// attention. Sending is fire and forget; a desktop without a dock that listens loses nothing.
class LauncherEntry final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LauncherEntry)

public:
    struct State
    {
        double progress = 0; // 0 .. 1
        bool progressVisible = false;
        qint64 count = 0;
        bool countVisible = false;
        bool urgent = false;
        bool operator==(const State &other) const = default;
    };

    // desktopFileId: the name of the program's desktop file, as "cz.vidobrana.Uploader.desktop".
    explicit LauncherEntry(QString desktopFileId, QObject *parent = nullptr);
    ~LauncherEntry() override;

    void Publish(const State &state);

private:
    QString m_appUri;
};
