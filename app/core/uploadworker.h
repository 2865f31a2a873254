#pragma once

#include <QByteArray>
#include <QStringList>

// What the scheduler needs of a running upload. The service layer's upload worker implements it; the
// core never sees a thread or a socket. Every call is made on the main thread.
class UploadWorkerControl
{
public:
    virtual ~UploadWorkerControl() = default;

    virtual int ItemId() const = 0;
    // True while the worker is inside its work (between the start of Execute and its upload-done event).
    virtual bool IsWorking() const = 0;
    virtual bool StopRequested() const = 0;
    // After a failed upload: true when the cause lay outside the file (no connection, the service
    // unreachable or answering 5xx, no signed-in account), so the attempt uses up no try.
    virtual bool FailedOutsideFile() const = 0;
    // Asks the worker to stop; true when the same worker was asked more than 20 s ago and still runs,
    // so that a forced stop is due.
    virtual bool RequestStop() = 0;
    // Abandons the worker: it may go on in the background but must never report again.
    virtual void ForceStop() = 0;
    // kB/s, 0 = no limit; takes effect on a running transfer.
    virtual void SetMaxSpeed(int kilobytesPerSecond) = 0;
    virtual void SetSendBufferSize(int bytes) = 0;
    // The item's resume data, carried unchanged through the upload.
    virtual QByteArray ResumeData() const = 0;
    // The worker's log lines, handed over once at the end of the upload.
    virtual QStringList TakeLog() = 0;
    // The failure is one that no retry mends (the file's path was refused): the item fails at once.
    virtual bool FailureIsFinal() const { return false; }
};
