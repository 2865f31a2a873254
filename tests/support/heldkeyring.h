#pragma once

#include "core/secretstore.h"

#include <QHash>

#include <deque>
#include <functional>

// A keyring that holds every call until it is told to answer, then answers them in order, as the
// desktop's keyring does behind an unlock prompt.
class HeldKeyring final : public SecretStore
{
public:
    void Read(const QString &key, ReadDone done) override
    {
        m_held.push_back([this, key, done] {
            const auto entry = entries.constFind(key);
            if (entry == entries.cend())
                done(Answer::Missing, QString(), QString());
            else
                done(Answer::Found, *entry, QString());
        });
    }
    void Write(const QString &key, const QString &secret, Done done) override
    {
        m_held.push_back([this, key, secret, done] {
            if (refuseWrites) {
                done(false, QStringLiteral("refused"));
                return;
            }
            entries[key] = secret;
            done(true, QString());
        });
    }
    void Remove(const QString &key, Done done) override
    {
        m_held.push_back([this, key, done] {
            entries.remove(key);
            done(true, QString());
        });
    }
    // Answers the calls asked so far and those their answers ask.
    void AnswerAll()
    {
        while (!m_held.empty())
            AnswerOne();
    }
    void AnswerOne()
    {
        const std::function<void()> answer = m_held.front();
        m_held.pop_front();
        answer();
    }
    int Held() const { return int(m_held.size()); }

    QHash<QString, QString> entries;
    bool refuseWrites = false;

private:
    std::deque<std::function<void()>> m_held;
};
