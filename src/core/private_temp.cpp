/*
 * Keeps at most one temporary folder for the whole process, made lazily and dropped on request.
 * Both functions take the same mutex, so two first calls from different threads end up sharing one
 * folder.
 */
#include "core/private_temp.h"

#include "core/errors.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace kvs {

namespace {

struct PrivateTemp
{
    std::mutex mutex;
    std::unique_ptr<QTemporaryDir> dir;
};

PrivateTemp& _private_temp()
{
    static PrivateTemp temp;
    return temp;
}

} // namespace

QString private_temp_dir()
{
    PrivateTemp& temp = _private_temp();
    const std::lock_guard lock(temp.mutex);
    if (!temp.dir) {
        // QTemporaryDir makes the folder with mode 0700 under a name no one can guess.
        auto made = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("korvessa-XXXXXX")));
        if (!made->isValid()) {
            throw Error(QStringLiteral("Could not create a temporary folder in %1: %2")
                            .arg(QDir::toNativeSeparators(QDir::tempPath()), made->errorString()));
        }
        // Stored only once valid, so a failed attempt leaves the pointer empty and the next call
        // tries again.
        temp.dir = std::move(made);
    }
    return temp.dir->path();
}

void remove_private_temp_dir()
{
    PrivateTemp& temp = _private_temp();
    const std::lock_guard lock(temp.mutex);
    temp.dir.reset();
}

} // namespace kvs
