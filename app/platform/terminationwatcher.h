#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Reports a request from outside to end the program (SIGTERM: the session ends, the system shuts
// down) in the main thread, so the program can close without asking and save. One at a time.
class TerminationWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationWatcher)

public:
    explicit TerminationWatcher(QObject *parent = nullptr);
    ~TerminationWatcher() override;

    bool isActive() const { return m_notifier != nullptr; }

signals:
    void terminationRequested();

private:
    void drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
};
