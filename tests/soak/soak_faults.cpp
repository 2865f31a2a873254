// The long fault-matrix soak, run by scripts/soak-faults: rounds of fifty files until the simulator
// has seen the asked number of requests; prints the figures as markdown and fails on any violation.

#include "faultsoak.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

// Exits with 0 when no violation was found, 1 when there were violations, and 2 when the options,
// the setup or the report file failed, so a script can tell a failed soak from one that did not
// run properly. Progress and errors go to stderr, which leaves stdout with nothing but the
// markdown.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fault-matrix soak of the upload side against the simulator."));
    parser.addHelpOption();
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the fault draws."),
                                  QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption requests(QStringLiteral("min-requests"), QStringLiteral("Requests to reach."),
                                      QStringLiteral("N"), QStringLiteral("2000"));
    const QCommandLineOption rounds(QStringLiteral("max-rounds"), QStringLiteral("Most rounds."), QStringLiteral("N"),
                                    QStringLiteral("40"));
    const QCommandLineOption items(QStringLiteral("items"), QStringLiteral("Files per round."), QStringLiteral("N"),
                                   QStringLiteral("50"));
    const QCommandLineOption fast(QStringLiteral("fast"),
                                  QStringLiteral("Workers' clock ten times faster, retry waits counted: the short "
                                                 "variant's timing."));
    const QCommandLineOption report(QStringLiteral("report"), QStringLiteral("Write the markdown section here."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption journal(QStringLiteral("journal"),
                                     QStringLiteral("Keep each round's journal as round-N.jsonl in this folder."),
                                     QStringLiteral("DIR"));
    parser.addOptions({seed, requests, rounds, items, fast, report, journal});
    // Ends the program by itself for the help option and for unknown options.
    parser.process(app);

    SoakOptions options;
    bool ok = true;
    options.seed = parser.value(seed).toULongLong(&ok);
    options.minRequests = parser.value(requests).toInt();
    options.maxRounds = parser.value(rounds).toInt();
    options.items = parser.value(items).toInt();
    // toInt() gives 0 for text that is not a number, so "abc" for the rounds or items is caught by
    // the same test as 0. The seed is checked through ok.
    if (!ok || options.maxRounds < 1 || options.items < 1) {
        std::fputs("soak_faults: --seed, --max-rounds and --items need whole numbers above 0\n", stderr);
        return 2;
    }
    options.chance = DefaultSoakChances();
    options.slowMs = 33000;
    options.journalFolder = parser.value(journal);
    // Has to follow the defaults above, because it replaces slowMs: 8000 in place of 33000.
    if (parser.isSet(fast)) {
        options.clockScale = 10;
        options.realRetryWaits = false;
        options.slowMs = 8000;
    }

    const SoakResult result = RunFaultSoak(options, [](const QString &line) {
        std::fprintf(stderr, "%s\n", qPrintable(line));
        // Flushed line by line, so progress shows during a long run even when stderr goes to a
        // file.
        std::fflush(stderr);
    });
    // Leaves before any figures are printed, since a failed setup has none to report.
    if (!result.setupError.isEmpty()) {
        std::fprintf(stderr, "soak_faults: %s\n", qPrintable(result.setupError));
        return 2;
    }
    const QByteArray markdown = SoakMarkdown(options, result).toUtf8();
    std::fwrite(markdown.constData(), 1, size_t(markdown.size()), stdout);
    if (parser.isSet(report)) {
        QFile file(parser.value(report));
        // Comparing the written size also catches a partial write. The figures are already on
        // stdout by now, so an unwritable file does not lose them.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(markdown) != markdown.size()) {
            std::fprintf(stderr, "soak_faults: cannot write %s\n", qPrintable(parser.value(report)));
            return 2;
        }
    }
    // Listed after the report is written, so a failing soak still leaves its figures behind.
    for (const QString &violation : result.violations)
        std::fprintf(stderr, "violation: %s\n", qPrintable(violation));
    return result.violations.isEmpty() ? 0 : 1;
}
