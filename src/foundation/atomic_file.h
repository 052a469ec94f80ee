#pragma once

#include "foundation/user_error.h"

#include <QByteArrayView>
#include <QString>

#include <stdexcept>
#include <string>

// Who may read a file the program writes.
enum class FileAccess {
    // The program's own data: the user only.
    ownerOnly,
    // A place the user chose: the user's normal mode, as the umask gives it.
    userDefault,
};

// A file that could not be replaced; the previous file is untouched. what() names the file and
// the system's reason for the log; userReason() is the German reason for the doctor, without a
// path.
class FileWriteError final : public std::runtime_error {
public:
    // `error` is the system's error number, 0 when there is none.
    explicit FileWriteError(const std::string &detail, int error = 0);

    int error() const { return m_error; }
    QString userReason() const;

private:
    int m_error = 0;
};

// What the user reads about a failed write: `action` ("Die Kopie konnte nicht gespeichert
// werden"), ": " and the German reason. The detail with the path and the system's message goes to
// the log.
UserError fileWriteFailure(const QString &action, const FileWriteError &error);

// Replaces the file at the path with the bytes so that it holds either its old or its whole new
// content, whatever happens meanwhile: the bytes go to a new file beside it (at most the first
// 64 bytes of its name, ".tmp-" and 32 random hex digits, so any name up to the file system's 255
// bytes fits), every write and the flush to disk are checked, and only then is that file renamed
// over the path and the folder synced, so that a power cut cannot undo the rename. A link at the
// path is replaced by the file, never written through. Throws FileWriteError and leaves no
// temporary file behind.
void replaceFileAtomically(const QString &path, QByteArrayView bytes, FileAccess access = FileAccess::ownerOnly);

// Removes the temporary files that a write in the folder left when the program was killed in
// the middle of it: those of the files whose names match the wildcard pattern (for example
// "secrets.json" or "transcription_*.wav"), also when the temporary name holds only the start
// of a long name. A write of this process still in progress keeps its file. Returns how many
// were removed.
int removeStaleTemporaryFiles(const QString &folder, const QString &fileNamePattern);

// The same below a folder the program owns, in every folder at any depth (links are not
// followed), and then every folder below it that is left empty. Returns how many files were
// removed.
int removeStaleWritesBelow(const QString &root);
