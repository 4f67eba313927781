#pragma once

// How an install puts the verified download in place for good. The file's bytes are flushed to
// the disk before it is renamed over the program, and its folder after the rename: without the
// first, a file system may commit the rename before the data and a power loss leaves an empty
// program file; without the second, the rename itself may be lost. So a power loss at any moment
// leaves either the old program or the whole new one. Each step can be replaced, so that tests
// see the order in which they run (a power loss cannot be played in a test).

#include <QString>

#include <functional>

struct TamselFileOps {
    // Each answers whether the step succeeded.
    std::function<bool(const QString& path)> flushFile = &TamselFileOps::flushFileToDisk;
    std::function<bool(const QString& from, const QString& to)> rename = &TamselFileOps::renameOver;
    std::function<bool(const QString& folder)> flushFolder = &TamselFileOps::flushFolderToDisk;

    // The file's data and its metadata (mode included) on the disk.
    static bool flushFileToDisk(const QString& path);
    // One rename on the same file system: `to` is the old file or the new one, never neither.
    static bool renameOver(const QString& from, const QString& to);
    // The folder's entries (a rename into it) on the disk.
    static bool flushFolderToDisk(const QString& folder);
};
