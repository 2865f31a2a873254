#pragma once

#include "service/http_thread.h"

#include <QObject>

#include <functional>
#include <memory>

class AppSettings;
class THttpGetThread;
struct TAcc;

// Results of the sign-in exchange.
enum SignInResult
{
    SignInOk = 0,       // a token is held
    SignInNoAnswer = 1, // a request failed, or there is no account
    SignInRefused = 2,  // no e-mail, no password and no token, or the service accepted neither
};

// The sign-in exchange, run in the worker's thread: mode 0 checks the account, mode 1 refreshes the token
// before an upload. The token is the only part of the account it writes, as the main thread reads and
// writes the rest; a check's outcome goes back to the main thread and is applied there.
int SignInExchange(THttpThread &worker, TAcc *account, int mode);
// Records a checking sign-in's outcome in the account's Status and Used; main thread only.
void ApplySignInOutcome(TAcc &account, int result);

// The token a login answer gives; empty unless the answer is accepted and holds one.
QByteArray LoginAnswerToken(const QByteArray &answer);

// Makes THttpThread::SignIn run SignInExchange. Idempotent; the sign-in unit also does it when linked in.
void InstallSignIn();

using AccountHandler = std::function<void(THttpThread *worker, TAcc *account)>;

// Starts an API worker without fields for the account, so that it runs the checking sign-in; the handler
// runs in context's thread when the worker ends (not at all once context is gone). Errors go to the error log.
THttpGetThread *StartAccountCheck(const std::shared_ptr<TAcc> &account, const ProxySettings &proxy, QObject *context,
                                  AccountHandler handler);
