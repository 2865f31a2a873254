#include "platform/keyring.h"

#include <QObject>

#include <qt6keychain/keychain.h>

namespace {

class QtKeychainStore final : public SecretStore
{
public:
    void Read(const QString &key, ReadDone done) override
    {
        auto *job = new QKeychain::ReadPasswordJob(ServiceName());
        Start(job, key, [job, done = std::move(done)](QKeychain::Error error, const QString &text) {
            switch (error) {
            case QKeychain::NoError:
                done(Answer::Found, job->textData(), QString());
                return;
            case QKeychain::EntryNotFound:
                done(Answer::Missing, QString(), QString());
                return;
            default:
                done(Answer::Failed, QString(), text);
            }
        });
    }

    void Write(const QString &key, const QString &secret, Done done) override
    {
        auto *job = new QKeychain::WritePasswordJob(ServiceName());
        job->setTextData(secret);
        Start(job, key, [done = std::move(done)](QKeychain::Error error, const QString &text) {
            done(error == QKeychain::NoError, text);
        });
    }

    void Remove(const QString &key, Done done) override
    {
        Start(new QKeychain::DeletePasswordJob(ServiceName()), key,
              [done = std::move(done)](QKeychain::Error error, const QString &text) {
                  done(error == QKeychain::NoError || error == QKeychain::EntryNotFound, text);
              });
    }

private:
    static QString ServiceName() { return QStringLiteral("Vidobrana Uploader"); }

    // The job deletes itself after its finished signal; the answer reaches this store's thread.
    void Start(QKeychain::Job *job, const QString &key, std::function<void(QKeychain::Error, const QString &)> finished)
    {
        job->setKey(key);
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, &m_context, [job, key, finished = std::move(finished)] {
            const QKeychain::Error error = job->error();
            finished(error, error == QKeychain::NoError ? QString()
                                                        : QStringLiteral("\"%1\": %2").arg(key, job->errorString()));
        });
        job->start();
    }

    QObject m_context; // answers that come after the store has gone reach nobody
};

} // namespace

std::unique_ptr<SecretStore> CreateKeyring()
{
    return std::make_unique<QtKeychainStore>();
}

void InstallKeyring()
{
    static const std::unique_ptr<SecretStore> keyring = CreateKeyring();
    SetSecretStore(keyring.get());
}
