#pragma once

#include "services/audio_storage_service.h"
#include "services/database_service.h"

namespace testsupport {

// The audio flags of the history rows in a database of the test's own, where the application
// uses its single database. Header-only: the support library does not link the application.
class DatabaseAudioRowFlags final : public AudioRowFlags {
public:
    explicit DatabaseAudioRowFlags(DatabaseService &database)
        : m_database(database)
    {
    }
    void markHasAudio(qint64 id, std::optional<qint64> durationMs) override
    {
        m_database.markTranscriptionHasAudio(id, durationMs);
    }
    void clearHasAudio(const QList<qint64> &ids) override { m_database.clearTranscriptionAudioFlags(ids); }
    void clearAllHasAudio() override { m_database.clearAllTranscriptionAudioFlags(); }

private:
    DatabaseService &m_database;
};

} // namespace testsupport
