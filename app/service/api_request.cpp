/*
 * Runs one API call in a worker thread and checks the service's JSON answers. StartApiRequest
 * configures a worker with the first account's token, the fields and the files, and starts it.
 * Execute picks multipart, sign-in or URL-encoded POST, then reports in a fixed order: OnAccount,
 * the reader in the worker's thread, OnDone. The parse functions are meant for the answer that
 * OnDone delivers.
 */
#include "service/api_request.h"

#include "core/errorlog.h"
#include "core/uploadmodel.h"
#include "service/serviceurls.h"
#include "service/signin.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace {

// An integer member; a number text counts as well, as the service's older answers send some that way.
bool IntegerMember(const QJsonObject &object, const char *key, qint64 *value)
{
    const QJsonValue member = object.value(QLatin1String(key));
    // A JSON number counts only when whole: 200 passes, 200.5 does not. The negated range test
    // also refuses NaN.
    if (member.isDouble()) {
        const double number = member.toDouble();
        // Converting a double outside the 64-bit range is undefined, so the range comes first.
        if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0) || number != std::trunc(number))
            return false;
        *value = qint64(number);
        return true;
    }
    if (member.isString()) {
        bool ok = false;
        *value = member.toString().trimmed().toLongLong(&ok);
        return ok;
    }
    return false;
}

} // namespace

// Sharing ownership keeps the account alive as long as the worker refers to it.
THttpGetThread::THttpGetThread(std::shared_ptr<TAcc> account, QObject *parent)
    : THttpThread(parent)
    , m_account(std::move(account))
{
    setObjectName(QStringLiteral("THttpGetThread"));
}

void THttpGetThread::AddFields(const QList<QByteArray> &fields)
{
    m_fields += fields;
}

void THttpGetThread::Execute()
{
    try {
        // Files decide first, so a call with a file and no fields is still a form, not a sign-in.
        if (Multipart()) {
            for (const QByteArray &field : std::as_const(m_fields)) {
                // Splits at the first "=", so "a=b=c" sends b=c as the value of a; a field without
                // "=" is left out of the form.
                const qsizetype eq = field.indexOf('=');
                if (eq < 0)
                    continue;
                AddFormField(QString::fromUtf8(field.left(eq)).toLocal8Bit(), QString::fromUtf8(field.mid(eq + 1)));
            }
            for (const ApiFilePart &file : std::as_const(m_files))
                AddFormFile(file.Name, file.Path);
            Send();
        } else if (m_fields.isEmpty()) {
            if (m_account)
                m_signInResult = SignIn(m_account.get(), 0);
        } else {
            Request(URL(), m_fields, true, {}, true, {});
        }
    } catch (const std::exception &error) {
        // Execution goes on below after an error, so OnAccount and OnDone are emitted for a failed
        // call as well.
        ReportError(error, "Work main");
    }
    Synchronize([this] {
        // The result is applied in the creator's thread, before OnAccount, whose receivers read
        // the account.
        if (m_account && m_signInResult)
            ApplySignInOutcome(*m_account, *m_signInResult);
        emit OnAccount(this, m_account.get());
    });
    // Joined and read here: a library answer is megabytes, which the main thread should not wait on.
    const QByteArray answer = ResponseText();
    if (m_reader)
        m_reader(answer);
    Synchronize([this, &answer] { emit OnDone(this, answer); });
}

THttpGetThread *StartApiRequest(const TAccountList &accounts, const QByteArray &url, const QList<QByteArray> &fields,
                                const QList<ApiFilePart> &files, const ProxySettings &proxy, QObject *context,
                                ApiAnswerHandler handler, ApiAnswerReader reader)
{
    if (accounts.Count() == 0)
        return nullptr;
    const std::shared_ptr<TAcc> account = accounts.Shared(0);
    if (!account)
        return nullptr;
    auto *worker = new THttpGetThread(account);
    // Everything is set before start(), as Execute reads these members in the other thread without
    // a lock.
    worker->SetURL(url.startsWith("http") ? url : ApiBaseUrl().toUtf8() + url);
    const QByteArray token = account->GetToken();
    worker->AddSecret(token);
    // This field also means that such a call is never taken for a sign-in, which needs an empty
    // field list.
    worker->AddFields({"access_token=" + token});
    worker->AddFields(fields);
    for (const ApiFilePart &file : files)
        worker->AddFile(file);
    worker->SetProxy(proxy);
    worker->SetAnswerReader(std::move(reader));
    if (handler && context) {
        QObject::connect(worker, &THttpThread::OnDone, context,
                         [handler](THttpThread *w, const QByteArray &answer) { handler(w, answer); });
    }
    // With the worker as context the connection ends with it.
    QObject::connect(worker, &THttpThread::OnError, worker,
                     [](THttpThread *, const HttpError &, const QString &text) { AddLogLine(text); });
    worker->start();
    return worker;
}

bool ParseApiAnswer(const QByteArray &answer, QJsonObject *object)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(answer, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject parsed = document.object();
    qint64 status = 0;
    // Accepts 200 and "200" alike. On any refusal *object keeps its old content.
    if (!IntegerMember(parsed, "status", &status) || status != 200)
        return false;
    if (object)
        *object = parsed;
    return true;
}

bool ParseApiListAnswer(const QByteArray &answer, QJsonObject *object)
{
    QJsonObject parsed;
    qint64 count = 0;
    // An empty list gives false just like a failed call, so callers cannot tell them apart by the
    // result.
    if (!ParseApiAnswer(answer, &parsed) || !IntegerMember(parsed, "count", &count) || count <= 0)
        return false;
    if (object)
        *object = parsed;
    return true;
}
