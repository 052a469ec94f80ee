#pragma once

#include "core/platform/app_models.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <optional>

class DatabaseService;

// The note search for screens that search while the user types: each search runs on a worker of
// its own with its own connection to the database file, so that ranking many matches never holds
// up the window, and a search that a newer one overtook gives no result. The results are those
// of DatabaseService::searchNotes. A database kept only in memory has no file to connect to; its
// searches run on the calling thread.
class NoteSearchService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NoteSearchService)

public:
    explicit NoteSearchService(DatabaseService &database, QObject *parent = nullptr);
    ~NoteSearchService() override;

    // The notes found, or nothing when another search started before this one finished. Throws
    // what the search on the database throws.
    QCoro::Task<std::optional<QList<NoteItem>>> search(QString query);
    // Searches still on their way give no result.
    void dropPending();

private:
    struct Worker;

    static QCoro::Task<QList<NoteItem>> searchOnWorker(QThreadPool &pool, std::shared_ptr<Worker> worker,
                                                       quint64 number, QString path, QString query);

    DatabaseService &m_database;
    QThreadPool m_pool;
    std::shared_ptr<Worker> m_worker;
};
