#include "core/notes/note_search_service.h"

#include "core/platform/database_service.h"
#include "foundation/async_tasks.h"
#include "foundation/sqlite_database.h"

#include <atomic>
#include <limits>

using namespace Qt::StringLiterals;

// What the searches share with the worker thread: the connection, opened and used only there,
// and the number of the newest search.
struct NoteSearchService::Worker {
    std::unique_ptr<SqliteDatabase> connection;
    std::atomic<quint64> newest = 0;

    QList<NoteItem> search(const QString &path, const QString &query)
    {
        if (!connection) {
            connection = SqliteDatabase::open(path);
            connection->query(u"PRAGMA query_only = ON;"_s);
            connection->query(u"PRAGMA busy_timeout = 5000;"_s);
        }
        return DatabaseService::searchNotes(*connection, query);
    }
};

QCoro::Task<QList<NoteItem>> NoteSearchService::searchOnWorker(QThreadPool &pool, std::shared_ptr<Worker> worker,
                                                               quint64 number, QString path, QString query)
{
    auto search = [worker = std::move(worker), number, path = std::move(path), query = std::move(query)] {
        // A search overtaken while it waited for the worker is not run at all.
        return worker->newest == number ? worker->search(path, query) : QList<NoteItem>();
    };
    return runOnWorker(std::move(search), &pool);
}

NoteSearchService::NoteSearchService(DatabaseService &database, QObject *parent)
    : QObject(parent)
    , m_database(database)
    , m_worker(std::make_shared<Worker>())
{
    m_pool.setMaxThreadCount(1);
}

NoteSearchService::~NoteSearchService()
{
    // Results still on their way are dropped: no search is newer than this number.
    m_worker->newest = std::numeric_limits<quint64>::max();
    m_pool.waitForDone();
}

void NoteSearchService::dropPending()
{
    ++m_worker->newest;
}

QCoro::Task<std::optional<QList<NoteItem>>> NoteSearchService::search(QString query)
{
    const std::shared_ptr<Worker> worker = m_worker;
    const quint64 number = ++worker->newest;
    if (m_database.isInMemoryFallback())
        co_return m_database.searchNotes(query);
    QList<NoteItem> found = co_await searchOnWorker(m_pool, worker, number, m_database.databasePath(), query);
    if (worker->newest != number)
        co_return std::nullopt;
    co_return found;
}
