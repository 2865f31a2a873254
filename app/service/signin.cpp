#include "service/signin.h"

#include "core/errorlog.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "service/api_request.h"
#include "service/serviceurls.h"

#include <QJsonObject>
#include <QJsonValue>

namespace {

QByteArray ApiUrl(const char *path)
{
    return ApiBaseUrl().toUtf8() + path;
}

// Answer of "/api/me/": true when the service still accepts the token.
bool TokenAccepted(const THttpThread &worker)
{
    return ParseApiAnswer(worker.ResponseText());
}

// The request just made failed because the service refused its token or credentials by HTTP status:
// the same as an answer {"status":401}.
bool RefusedByStatus(const THttpThread &worker)
{
    if (worker.StopRequested())
        return false;
    const HttpError &error = worker.LastException();
    return error.Kind() == HttpErrorKind::Protocol && (error.ResponseCode() == 401 || error.ResponseCode() == 403);
}

[[maybe_unused]] const bool g_installed = (InstallSignIn(), true);

} // namespace

void InstallSignIn()
{
    SetSignInExchange(&SignInExchange);
}

QByteArray LoginAnswerToken(const QByteArray &answer)
{
    QJsonObject object;
    if (!ParseApiAnswer(answer, &object))
        return {};
    // A missing or non-text member turns into an empty string, so callers have one test for "no
    // token".
    return object.value(QLatin1String("access_token")).toString().toUtf8();
}

int SignInExchange(THttpThread &worker, TAcc *account, int)
{
    if (!account)
        return SignInNoAnswer;
    QByteArray token = account->GetToken();
    // Without a stored password the token alone decides; an unreachable service refuses nothing.
    if (account->UserName.isEmpty() || (account->Password.isEmpty() && token.isEmpty()))
        return SignInRefused;
    worker.AddSecret(account->Password);

    if (!token.isEmpty()) {
        worker.AddSecret(token);
        const bool answered = worker.Request(ApiUrl("/api/me/"), {"access_token=" + token});
        if (!answered && !RefusedByStatus(worker))
            return SignInNoAnswer;
        if (answered && TokenAccepted(worker))
            return SignInOk;
        if (account->Password.isEmpty()) {
            account->SetToken({});
            return SignInRefused;
        }
    }

    worker.ClearCookies();
    account->SetToken({});
    token.clear();
    if (!worker.Request(ApiUrl("/api/users/login"), {"email=" + account->UserName, "password=" + account->Password}))
        return RefusedByStatus(worker) ? SignInRefused : SignInNoAnswer;
    token = LoginAnswerToken(worker.ResponseText());
    worker.AddSecret(token);
    account->SetToken(token);

    if (!token.isEmpty()) {
        // The login gave a token: a check that answers but does not confirm it does not take it back.
        if (!worker.Request(ApiUrl("/api/me/"), {"access_token=" + token}))
            return SignInNoAnswer;
        return SignInOk;
    }
    return SignInRefused;
}

void ApplySignInOutcome(TAcc &account, int result)
{
    // SignInNoAnswer matches neither branch, so an unreachable service leaves Status and Used as
    // they were.
    if (result == SignInOk) {
        account.Status = 0;
    } else if (result == SignInRefused) {
        account.Status = 2;
        account.Used = false;
    }
}

THttpGetThread *StartAccountCheck(const std::shared_ptr<TAcc> &account, const ProxySettings &proxy, QObject *context,
                                  AccountHandler handler)
{
    InstallSignIn();
    auto *worker = new THttpGetThread(account);
    worker->setObjectName(QStringLiteral("SignIn"));
    worker->SetProxy(proxy);
    if (handler && context) {
        QObject::connect(worker, &THttpGetThread::OnAccount, context,
                         [handler](THttpThread *w, TAcc *a) { handler(w, a); });
    }
    QObject::connect(worker, &THttpThread::OnError, worker,
                     [](THttpThread *, const HttpError &, const QString &text) { AddLogLine(text); });
    // Started only after the signals are connected; a worker that fails quickly could otherwise
    // report before anyone listens.
    worker->start();
    return worker;
}
