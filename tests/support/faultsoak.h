#pragma once

#include "core/uploadmodel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

// A fault-matrix soak: the scheduler with real upload workers, headless, uploads queues of small files
// to the service simulator while the simulator draws a fault for each request at random. After each
// round the simulator's journal, its state and the queue as saved and read back are checked against
// the invariants.

// One upload worker of a round: the item it ran, its start delay and the video id it reported.
struct SoakAttempt
{
    qint32 itemId = 0;
    int startDelaySec = 0;
    bool ended = false;       // its upload-done event came
    QByteArray videoId;       // empty: the attempt failed
    bool outsideFile = false; // failed for the line, the service or the account: no try used
};

// An item as the round left it.
struct SoakItem
{
    qint32 id = 0;
    QString slotName; // the "name" of its slot requests: the file name without its extension
    QString path;
    UpState state = UpState::Ready;
    int tries = 0;
    // As read back from the settings file; -1 when it was not there. soonSavedState: what the
    // program's own saves had written once the round ended (a finished upload is saved soon after
    // it ends); savedState: after a timed queue save at the end.
    int soonSavedState = -1;
    int savedState = -1;
    QString companionPath; // the local path the companion file holds for the item's video
};

struct SoakRoundData
{
    int pokusyMax = 0;
    bool ended = false; // every item ended and the scheduler went idle before the deadline
    int activeUploads = 0;
    QList<SoakItem> items;
    QList<SoakAttempt> attempts;
    QList<QJsonObject> journal;
    QJsonObject simState; // empty when the simulator did not answer
};

struct SoakFigures
{
    int rounds = 0;
    int requests = 0;
    QMap<QString, int> requestsByCall; // "me", "login", "new", "upload", "confirm", "update", "other"
    QMap<QString, int> faults;         // by kind
    int items = 0;
    int done = 0;
    int error = 0;
    int attempts = 0;
    int doubledUploads = 0;  // slots that got more than one upload body
    int doubledConfirms = 0; // videos confirmed more than once
    int doubledUpdates = 0;
    int surplusSlots = 0;        // slot requests beyond one per attempt
    int unattributedUploads = 0; // upload bodies cut off before their signed fields
    int doneNotStored = 0;       // Done items whose file the service did not store
    int doneNotConfirmed = 0;    // Done items the service does not hold as confirmed
    int violations = 0;
};

// Checks one round against the invariants and adds its counts to figures; returns the violations,
// empty when every invariant held.
QStringList CheckSoakRound(const SoakRoundData &round, SoakFigures &figures);

struct SoakOptions
{
    quint64 seed = 1;
    int items = 50;
    int upMax = 4;
    int pokusyMax = 2;
    // Rounds of `items` new files run until the journals hold minRequests requests (at least one
    // round, at most maxRounds).
    int minRequests = 0;
    int maxRounds = 1;
    QMap<QString, double> chance;     // fault kind → probability per request
    QMap<QString, int> limit;         // fault kind → most hits in the whole run
    int slowMs = 35000;               // how late a "slow" answer comes
    int timeoutMs = 30001;            // "timeout": the shortest that still times out
    int clockScale = 1;               // the workers' clock runs this many times faster than real time
    bool realRetryWaits = true;       // false: the start delays of retries are counted, not waited
    int roundDeadlineMs = 15 * 60000; // a round not ended by then counts as stuck
    QString journalFolder;            // when set, each round's journal goes to round-N.jsonl there
};

struct SoakResult
{
    QString setupError; // non-empty when the run could not start
    QStringList violations;
    SoakFigures figures;
    qint64 elapsedMs = 0;
    bool simulatorAlive = false;
};

// The default mix of faults: every kind the simulator knows.
QMap<QString, double> DefaultSoakChances();
// Runs the soak; log gets a line per round.
SoakResult RunFaultSoak(const SoakOptions &options, const std::function<void(const QString &)> &log = {});
// The run's figures as the body of a markdown section (without its heading).
QString SoakMarkdown(const SoakOptions &options, const SoakResult &result);
