#include "platform/packagequestion.h"

#include "core/threadhandoff.h"
#include "platform/installlocation.h"

#include <QCoreApplication>

#include <mutex>
#include <thread>

// The thread outlives this object when the package manager hangs; it delivers only while the receiver
// is still there, and the receiver is cleared under the same lock before it goes.
struct PackageManagedQuestion::Channel
{
    std::mutex mutex;
    PackageManagedQuestion *receiver = nullptr;
};

PackageManagedQuestion::PackageManagedQuestion(QObject *parent)
    : QObject(parent)
    , m_channel(std::make_shared<Channel>())
{
    m_channel->receiver = this;
}

PackageManagedQuestion::~PackageManagedQuestion()
{
    const std::lock_guard lock(m_channel->mutex);
    m_channel->receiver = nullptr;
}

void PackageManagedQuestion::SetProbe(Probe probe)
{
    if (!m_asked)
        m_probe = std::move(probe);
}

void PackageManagedQuestion::Ask()
{
    if (m_asked)
        return;
    m_asked = true;
    Probe probe = m_probe;
    if (!probe) {
        probe = [executable = QCoreApplication::applicationFilePath()] { return IsPackageManaged(executable); };
    }
    std::thread([probe = std::move(probe), channel = m_channel] {
        bool managed = false;
        try {
            managed = probe();
        } catch (...) {
        }
        const std::lock_guard lock(channel->mutex);
        if (PackageManagedQuestion *receiver = channel->receiver) {
            // Marked for ThreadSanitizer, which cannot see the locks of Qt's event queue.
            HandOverPost(receiver, [&] {
                QMetaObject::invokeMethod(
                    receiver,
                    [receiver, managed] {
                        HandOverAcquire(receiver);
                        receiver->Take(managed);
                    },
                    Qt::QueuedConnection);
            });
        }
    }).detach();
}

void PackageManagedQuestion::Take(bool managed)
{
    m_answered = true;
    m_managed = managed;
    emit answered(managed);
}
