#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// One whole write of a JSON document file. Everything in it is a value copy, so it can be written on
// another thread while the main thread goes on changing its own document.
struct DocumentWrite
{
    QString path;
    QJsonObject document;
    // Appends further root members to the document's text, each starting with ','. Runs on the
    // writing thread: it may only use what it captured by value.
    std::function<void(QByteArray &text)> appendMembers;
    bool enciphered = false;
    QByteArray passPhrase;
    // The file on disk could not be read when it was loaded: keep it as "<path>.bad" first.
    bool keepDamaged = false;
};

// The document's compact ASCII text with the appended members.
QByteArray DocumentText(const DocumentWrite &write);
// Builds the text, enciphers it when asked and writes the file atomically with mode 0600.
bool WriteDocument(const DocumentWrite &write, QString *error);

// Writes document files on one background thread, so that a large queue never holds the window. One
// write runs at a time; a newer write of a file replaces one of the same file still waiting, and
// writes run in the order they were asked for, so the newest state always lands last. Failures of
// background writes come back as failed() on the owner's thread.
class DocumentWriter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DocumentWriter)

public:
    explicit DocumentWriter(QObject *parent = nullptr);
    // Finishes every write still waiting.
    ~DocumentWriter() override;

    // Queues the writes and returns at once.
    void Submit(const QList<DocumentWrite> &writes);
    // Queues the writes behind everything waiting and blocks until they are written; the error text
    // of each (empty on success).
    QStringList WriteNow(const QList<DocumentWrite> &writes);
    // Blocks until everything submitted so far is written.
    void WaitForIdle();
    // Lets the writer's thread drop a member writer (and the large list copy it may hold), so that
    // freeing it never holds the window.
    void Discard(std::function<void(QByteArray &)> appendMembers);

signals:
    void failed(const QString &path, const QString &error);

private:
    struct Job
    {
        quint64 serial = 0;
        DocumentWrite write;
        bool waited = false;
    };

    quint64 Enqueue(const DocumentWrite &write, bool waited);
    void Run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Job> m_jobs;
    std::vector<std::function<void(QByteArray &)>> m_discarded;
    std::map<quint64, QString> m_results; // of waited jobs, until collected
    std::set<QString> m_keptDamaged;      // writing thread only
    quint64 m_nextSerial = 1;
    quint64 m_finishedSerial = 0;
    bool m_running = false;
    bool m_quit = false;
    std::thread m_thread; // a standard thread: its join orders the teardown for ThreadSanitizer
};
