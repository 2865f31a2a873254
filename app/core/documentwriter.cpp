/*
 * Turns a document snapshot into text and writes it, either directly or through a queue served by
 * one thread. Callers add jobs under the mutex and wake the thread; it takes them from the front,
 * writes with the mutex released, then publishes the serial it finished. WriteNow and WaitForIdle
 * sleep on that second signal. Serials grow in queue order, which is what lets a waiter compare
 * numbers instead of tracking its own job.
 */
#include "core/documentwriter.h"

#include "core/atomicfile.h"
#include "core/jsonfile.h"

#include <pthread.h>

QByteArray DocumentText(const DocumentWrite &write)
{
    QByteArray text = JsonToAscii(write.document);
    if (!write.appendMembers)
        return text;
    text.chop(1); // the closing brace
    // Just "{" is left of an empty object, so a size of 1 means no members. Appending ,"a":1 then
    // gives {,"a":1 and the comma at index 1 is removed, which ends as {"a":1}.
    const qsizetype members = text.size();
    write.appendMembers(text);
    // The document had no members of its own: the first appended one needs no comma.
    if (members == 1 && text.size() > 1 && text.at(1) == ',')
        text.remove(1, 1);
    text += '}';
    return text;
}

bool WriteDocument(const DocumentWrite &write, QString *error)
{
    // Built before the disk is touched, so an exception from appendMembers leaves the old file as
    // it was.
    QByteArray content = DocumentText(write);
    if (write.enciphered)
        content = EncipherDocument(std::move(content), write.passPhrase);
    if (write.keepDamaged && !KeepDamagedCopy(write.path, error))
        return false;
    return WriteFileAtomically(write.path, content, error);
}

DocumentWriter::DocumentWriter(QObject *parent)
    : QObject(parent)
{
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "DocumentWriter");
        Run();
    });
}

DocumentWriter::~DocumentWriter()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so the writer cannot miss it between testing its condition and
        // falling asleep.
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

quint64 DocumentWriter::Enqueue(const DocumentWrite &write, bool waited)
{
    // Called with the mutex held. A waiting write of the same file is out of date; one somebody waits
    // for stays, its result is wanted.
    std::erase_if(m_jobs, [&](const Job &job) { return !job.waited && job.write.path == write.path; });
    const quint64 serial = m_nextSerial++;
    m_jobs.push_back(Job{serial, write, waited});
    return serial;
}

void DocumentWriter::Submit(const QList<DocumentWrite> &writes)
{
    {
        std::lock_guard lock(m_mutex);
        for (const DocumentWrite &write : writes)
            Enqueue(write, false);
    }
    m_wake.notify_all();
}

QStringList DocumentWriter::WriteNow(const QList<DocumentWrite> &writes)
{
    QList<quint64> serials;
    {
        std::lock_guard lock(m_mutex);
        for (const DocumentWrite &write : writes)
            serials.append(Enqueue(write, true));
    }
    m_wake.notify_all();
    QStringList errors;
    std::unique_lock lock(m_mutex);
    for (const quint64 serial : std::as_const(serials)) {
        // Jobs finish in serial order, so a finished serial at or above this one means this one is
        // done, even when later jobs have finished meanwhile.
        m_done.wait(lock, [&] { return m_finishedSerial >= serial; });
        errors.append(m_results[serial]);
        m_results.erase(serial);
    }
    return errors;
}

void DocumentWriter::WaitForIdle()
{
    std::unique_lock lock(m_mutex);
    // A job being written has already left the queue, so an empty queue alone does not mean idle.
    m_done.wait(lock, [this] { return m_jobs.empty() && !m_running; });
}

void DocumentWriter::Discard(std::function<void(QByteArray &)> appendMembers)
{
    if (!appendMembers)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_discarded.push_back(std::move(appendMembers));
    }
    m_wake.notify_all();
}

void DocumentWriter::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_jobs.empty() || !m_discarded.empty(); });
        if (!m_discarded.empty()) {
            auto discarded = std::move(m_discarded);
            // A moved-from vector has no guaranteed content; clear makes sure the loop does not
            // come back here for nothing.
            m_discarded.clear();
            lock.unlock();
            // Runs the destructors of the captured data with the mutex free, so Submit is not held
            // up by them.
            discarded.clear();
            lock.lock();
            continue;
        }
        if (m_jobs.empty())
            return; // quitting, nothing left to write
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        lock.unlock();

        DocumentWrite &write = job.write;
        // The damaged file is kept once; later writes would copy our own good file over it.
        write.keepDamaged = write.keepDamaged && !m_keptDamaged.count(write.path);
        QString error;
        bool ok = false;
        try {
            ok = WriteDocument(write, &error);
        } catch (const std::exception &e) {
            error = QString::fromLocal8Bit(e.what());
        }
        // Marked after the whole write succeeded, so a failed one makes the copy again next time.
        if (ok && write.keepDamaged)
            m_keptDamaged.insert(write.path);
        if (!ok && error.isEmpty())
            error = QStringLiteral("Cannot write file \"%1\".").arg(write.path);
        // A waited job reports through m_results instead, so its failure is not announced twice.
        if (!ok && !job.waited)
            emit failed(write.path, error);
        // Copied out because the job is emptied before the lock is taken again.
        const quint64 serial = job.serial;
        const bool waited = job.waited;
        job = Job{}; // a large snapshot is freed outside the lock

        lock.lock();
        if (waited)
            m_results[serial] = ok ? QString() : error;
        m_finishedSerial = serial;
        m_running = false;
        m_done.notify_all();
    }
}
