#include "platform/keyring.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

#include <qt6keychain/keychain.h>

namespace {

class QtKeychainStore final : public SecretStore
{
public:
    explicit QtKeychainStore(int timeoutMs)
        : m_timeoutMs(timeoutMs)
    {}

    Answer Read(const QString &key, QString *secret) override
    {
        auto *job = new QKeychain::ReadPasswordJob(ServiceName());
        switch (Run(job, key, QStringLiteral("reading"), [job, secret] { *secret = job->textData(); })) {
        case QKeychain::NoError:
            return Answer::Found;
        case QKeychain::EntryNotFound:
            return Answer::Missing;
        default:
            return Answer::Failed;
        }
    }

    bool Write(const QString &key, const QString &secret) override
    {
        auto *job = new QKeychain::WritePasswordJob(ServiceName());
        job->setTextData(secret);
        return Run(job, key, QStringLiteral("writing")) == QKeychain::NoError;
    }

    bool Remove(const QString &key) override
    {
        const QKeychain::Error error =
            Run(new QKeychain::DeletePasswordJob(ServiceName()), key, QStringLiteral("removing"));
        return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
    }

    QString LastError() const override { return m_error; }

private:
    static QString ServiceName() { return QStringLiteral("Vidobrana Uploader"); }

    // Runs the job and waits for its end. The settings are loaded and saved synchronously, so the
    // asynchronous job gets a local event loop of its own, bounded by the time-out. A job that ended
    // successfully in time is handed to done before it goes.
    QKeychain::Error Run(QKeychain::Job *job, const QString &key, const QString &what,
                         const std::function<void()> &done = {})
    {
        if (m_pending > 0) {
            delete job;
            m_error = QStringLiteral("an earlier request is still unanswered");
            return QKeychain::OtherError;
        }
        job->setKey(key);
        job->setAutoDelete(false);
        QEventLoop loop;
        bool ended = false;
        QObject::connect(job, &QKeychain::Job::finished, &loop, [&ended, &loop] {
            ended = true;
            loop.quit();
        });
        QTimer::singleShot(m_timeoutMs, &loop, &QEventLoop::quit);
        job->start();
        if (!ended)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!ended) {
            // QtKeychain runs its jobs one after another: a late answer frees the keyring again.
            ++m_pending;
            job->setAutoDelete(true);
            QObject::connect(job, &QKeychain::Job::finished, &m_context, [this] { --m_pending; });
            m_error = QStringLiteral("%1 \"%2\": no answer within %3 ms").arg(what, key).arg(m_timeoutMs);
            return QKeychain::OtherError;
        }
        const QKeychain::Error error = job->error();
        if (error == QKeychain::NoError && done)
            done();
        else if (error != QKeychain::NoError)
            m_error = QStringLiteral("%1 \"%2\": %3").arg(what, key, job->errorString());
        delete job;
        return error;
    }

    const int m_timeoutMs;
    int m_pending = 0;
    QString m_error;
    QObject m_context; // receives the answers of this store's jobs
};

} // namespace

std::unique_ptr<SecretStore> CreateKeyring(int timeoutMs)
{
    return std::make_unique<QtKeychainStore>(timeoutMs);
}

void InstallKeyring()
{
    static const std::unique_ptr<SecretStore> keyring = CreateKeyring();
    SetSecretStore(keyring.get());
}
