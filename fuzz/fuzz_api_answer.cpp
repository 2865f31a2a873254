// An answer body of the service as a worker receives it (split into lines, joined again, logged with
// its secrets hidden) and every handler that reads one: the accepted-answer and list conventions,
// the login answer's token, the upload slot's signed fields and video id, and the library's lists.

#include "fuzzsupport.h"

#include "core/companionfile.h"
#include "service/api_request.h"
#include "service/http_thread.h"
#include "service/library.h"
#include "service/signin.h"
#include "service/upload_thread.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzApplication();
    return 0;
}

namespace {

// A worker that is never started: the answer is put where the transfer would have written it.
class AnswerWorker final : public THttpThread
{
public:
    void Receive(const QByteArray &body)
    {
        ResponseStream() = body;
        LoadResponse();
    }
};

// Values that the masking rules can neither split nor rebuild: tokens look like this.
bool PlainSecret(const QByteArray &secret)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._~-]{3,}$"));
    return plain.match(QString::fromLatin1(secret)).hasMatch();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A worker costs a network client; one without secrets serves every input that gives none.
    static AnswerWorker plainWorker;
    plainWorker.Receive(FuzzBytes(data, size));
    plainWorker.TakeLog();
    const QByteArray text = plainWorker.ResponseText();

    const bool accepted = ParseApiAnswer(text);
    FuzzCheck(!ParseApiListAnswer(text) || accepted, "a list answer is an accepted answer");

    QList<QByteArray> secrets;
    const QByteArray token = LoginAnswerToken(text);
    FuzzCheck(token.isEmpty() || accepted, "only an accepted answer gives a token");
    if (!token.isEmpty())
        secrets << token;
    const SlotAnswer slot = ParseSlotAnswer(text);
    for (const auto &[key, value] : slot.fields) {
        if (key != "project" && key != "response" && !value.isEmpty())
            secrets << value;
    }

    ParseFoldersAnswer(text);
    ParseStatsAnswer(text);
    static const CompanionFile companion;
    FuzzCheck(ParseDeletedAnswer(text, companion).isEmpty() || accepted, "only an accepted answer lists videos");
    const QList<TFilesRec> files = ParseFilesAnswer(text, QStringLiteral("http://127.0.0.1"));
    FuzzCheck(files.isEmpty() || accepted, "only an accepted answer lists videos");
    // The lists are sorted by these comparisons: an order that is not antisymmetric breaks the sort.
    const qsizetype compared = qMin<qsizetype>(files.size(), 12);
    for (int column = 0; column < 6; ++column) {
        for (qsizetype i = 0; i < compared; ++i) {
            for (qsizetype j = 0; j < compared; ++j) {
                const int ab = CompareFilesRec(files[i], files[j], column);
                const int ba = CompareFilesRec(files[j], files[i], column);
                FuzzCheck((ab > 0) == (ba < 0) && (ab == 0) == (ba == 0), "the video order is antisymmetric");
            }
        }
    }

    if (secrets.isEmpty())
        return 0;

    AnswerWorker worker;
    for (const QByteArray &secret : std::as_const(secrets))
        worker.AddSecret(secret);
    for (const auto &[key, value] : slot.fields)
        worker.AddFormField(key, QString::fromUtf8(value));
    worker.TakeLog();
    worker.Receive(FuzzBytes(data, size));
    const QString logged = worker.TakeLog().join(u'\n');
    for (const QByteArray &secret : std::as_const(secrets)) {
        if (PlainSecret(secret))
            FuzzCheck(!logged.contains(QString::fromLatin1(secret)), "no secret reaches the log");
    }
    return 0;
}
