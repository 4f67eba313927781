// The automatic merge of a save that met a newer server version.

#include "Notes/NotesVM.h"

#include "Notes/NotesVMParts.h"

using namespace notes;

QCoro::Task<std::optional<FileUpdateResult>> NotesVM::autoMergeVersionConflict(QString fileId, NoteData local,
                                                                               QString title, QString content,
                                                                               std::optional<QStringList> tags)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<AuthoritativeRemote>> NotesVM::fetchAuthoritativeRemote(QString fileId, PlainMap fileKeyData)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<FileUpdateResult>> NotesVM::mergeAndResave(QString fileId, NoteData base,
                                                                     AuthoritativeRemote remote, QString title,
                                                                     QString content, std::optional<QStringList> tags,
                                                                     MergeContext context)
{
    co_return std::nullopt;
}

std::optional<qint64> NotesVM::intValue(const PlainValue* value)
{
    return std::nullopt;
}
