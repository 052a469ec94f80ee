#pragma once

#include "core/platform/app_models.h"

#include <QStringList>

namespace testsupport {

// The titles of the notes, in their order.
inline QStringList titlesOf(const QList<NoteItem> &notes)
{
    QStringList titles;
    for (const NoteItem &note : notes)
        titles << note.title;
    return titles;
}

// The names of the folders, in their order.
inline QStringList namesOf(const QList<FolderItem> &folders)
{
    QStringList names;
    for (const FolderItem &folder : folders)
        names << folder.name;
    return names;
}

} // namespace testsupport
