#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A running service simulator on a free loopback port, stopped when the object goes away.
class SimServer
{
public:
    SimServer() = default;
    ~SimServer();
    SimServer(const SimServer &) = delete;
    SimServer &operator=(const SimServer &) = delete;

    // Starts the simulator with --port 0 and the given arguments; false when it did not come up.
    bool start(const QStringList &args = {});
    void stop();
    int port() const { return m_port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    QProcess m_process;
    int m_port = 0;
};

// Points HOME and the XDG folders at a private temporary folder for the life of the object, so that
// tests never read or write the user's real settings.
class SandboxHome
{
public:
    SandboxHome();
    ~SandboxHome();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome, m_oldConfig, m_oldRuntime;
};
