#pragma once

#include <QByteArrayView>
#include <QString>

#include <stdexcept>

// A file that could not be replaced. The message names the file and the system's reason; the
// previous file is untouched.
class FileWriteError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces the file at the path with the bytes so that it holds either its old or its whole new
// content, whatever happens meanwhile: the bytes go to a new owner-only file beside it
// ("<name>.tmp-<random>"), every write and the flush to disk are checked, and only then is that
// file renamed over the path and the folder synced, so that a power cut cannot undo the rename.
// A link at the path is replaced by the file, never written through. Throws FileWriteError and
// leaves no temporary file behind.
void replaceFileAtomically(const QString &path, QByteArrayView bytes);

// Removes the temporary files that a write in the folder left when the program was killed in
// the middle of it: those of the files whose names match the wildcard pattern (for example
// "secrets.json" or "transcription_*.wav"). Returns how many were removed.
int removeStaleTemporaryFiles(const QString &folder, const QString &fileNamePattern);
