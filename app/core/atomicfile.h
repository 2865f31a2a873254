#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Writes the whole file through a side file that is renamed over the target, so a crash or a full
// disk mid-write leaves the previous content intact. The file gets the given permissions whatever
// it had before. Returns false with a readable reason in *error when anything failed.
bool WriteFileAtomically(const QString &path, const QByteArray &data, QString *error = nullptr,
                         QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner);

// Keeps an existing file that could not be read as "<path>.bad" before it is replaced, so whatever
// it still held is not thrown away unseen. True when the file is gone or the copy was written.
bool KeepDamagedCopy(const QString &path, QString *error = nullptr);
