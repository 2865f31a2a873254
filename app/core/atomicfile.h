#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Writes the whole file through a side file that is renamed over the target, so a crash or a full
// disk mid-write leaves the previous content intact. The file gets the given permissions whatever
// it had before. Returns false with a readable reason in *error when anything failed.
bool WriteFileAtomically(const QString &path, const QByteArray &data, QString *error = nullptr,
                         QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner);
