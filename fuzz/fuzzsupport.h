#pragma once

// Shared by the fuzz targets: the application object some units expect, a scratch folder, and a
// check that ends the run so that libFuzzer keeps the input.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

inline void FuzzCheck(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline QByteArray FuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Made once per process and kept: it must outlive every object of the targets. Its own arguments,
// so that Qt never sees libFuzzer's.
inline void FuzzApplication()
{
    static int argc = 1;
    static char name[] = "vu-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    Q_UNUSED(app);
}

// Files the targets write go to memory when it can, so that a save's sync costs nothing.
inline QString FuzzScratchFolder()
{
    static const std::unique_ptr<QTemporaryDir> folder = [] {
        const QString shm = QStringLiteral("/dev/shm");
        const QString base = QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
        auto dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/vu-fuzz-XXXXXX"));
        FuzzCheck(dir->isValid(), "scratch folder");
        return dir;
    }();
    return folder->path();
}
