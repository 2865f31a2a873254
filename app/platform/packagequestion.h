#pragma once

#include <QObject>

#include <functional>
#include <memory>

// Whether the running program belongs to the package manager, asked once on a thread of its own: the
// package database can take seconds to answer, and the window must not wait for it. The answer is
// delivered on the thread that owns this object.
class PackageManagedQuestion final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PackageManagedQuestion)

public:
    using Probe = std::function<bool()>;

    // Without a probe it asks IsPackageManaged about the running executable.
    explicit PackageManagedQuestion(QObject *parent = nullptr);
    ~PackageManagedQuestion() override;

    // Replaces the question; only before it has been asked (tests).
    void SetProbe(Probe probe);
    // Starts the question the first time; later calls do nothing.
    void Ask();
    bool Asked() const { return m_asked; }
    bool Answered() const { return m_answered; }
    bool Managed() const { return m_managed; }

signals:
    void answered(bool managed);

private:
    struct Channel;
    void Take(bool managed);

    Probe m_probe;
    std::shared_ptr<Channel> m_channel;
    bool m_asked = false;
    bool m_answered = false;
    bool m_managed = false;
};
