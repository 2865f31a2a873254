#pragma once

#include "service/http_thread.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

class TAccountList;

// A file part of a multipart call: its field name and a path the program chose. Text values are never
// read as paths, so nothing the service sends can name a local file.
struct ApiFilePart
{
    QByteArray Name;
    QString Path;
};

// One API call: a URL-encoded or multipart POST, or, without fields, the sign-in exchange of its account.
class THttpGetThread : public THttpThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THttpGetThread)

public:
    explicit THttpGetThread(std::shared_ptr<TAcc> account, QObject *parent = nullptr);

    // Each field is a name, "=" and a value; they are sent in this order, as text whatever they hold.
    void AddFields(const QList<QByteArray> &fields);
    // Makes the call a multipart form: the fields as text parts, then this file.
    void AddFile(const ApiFilePart &file) { m_files.append(file); }
    bool Multipart() const { return !m_files.isEmpty(); }
    const QList<QByteArray> &Fields() const { return m_fields; }
    TAcc *Account() const { return m_account.get(); }
    // Runs in the worker's thread with the answer, before OnDone hands it over.
    void SetAnswerReader(std::function<void(const QByteArray &answer)> reader) { m_reader = std::move(reader); }

signals:
    // Runs in the creator's thread before OnDone, while the worker waits; a sign-in's outcome is in the
    // account's Status and Used by then.
    void OnAccount(THttpThread *worker, TAcc *account);

protected:
    void Execute() override;

private:
    QList<QByteArray> m_fields;
    QList<ApiFilePart> m_files;
    std::optional<int> m_signInResult;
    std::shared_ptr<TAcc> m_account;
    std::function<void(const QByteArray &answer)> m_reader;
};

using ApiAnswerHandler = std::function<void(THttpThread *worker, const QByteArray &answer)>;
// Work on an answer that needs nothing of the main thread (parsing a large list), done in the worker's
// thread before the handler runs.
using ApiAnswerReader = std::function<void(const QByteArray &answer)>;

// Calls the API for the first account: "access_token" comes first, then the fields; with files, as a
// multipart form. A URL that does not begin with "http" is a path under ApiBaseUrl(). The handler runs
// in context's thread, after the reader (if any) has run in the worker's; errors go to the error log.
// Nothing happens (and null is returned) when there is no account.
THttpGetThread *StartApiRequest(const TAccountList &accounts, const QByteArray &url, const QList<QByteArray> &fields,
                                const QList<ApiFilePart> &files, const ProxySettings &proxy, QObject *context,
                                ApiAnswerHandler handler, ApiAnswerReader reader = {});

// The service's answer convention: a JSON object whose integer "status" is 200.
bool ParseApiAnswer(const QByteArray &answer, QJsonObject *object = nullptr);
// A list answer also needs an integer "count" above 0.
bool ParseApiListAnswer(const QByteArray &answer, QJsonObject *object = nullptr);
