#pragma once

#include "organise/tagedit/TagEditService.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::tags {
class TKRVLTag;
}

namespace kv::tagedit {

// Saves a list of files with the editor's values, as SaveSongTag does for
// each in turn, with the file parts of the saves (read, record, write, read
// back) running ahead on worker threads while the caller finishes the saves
// in order: the library rows, messages and retries stay on the caller's
// thread. A caller whose next entry is not ready yet does the file part of
// a waiting one itself rather than wait. At most `window` files are taken
// ahead of the last one finished. Each thread has a tag object of its own,
// set up like `tag` (tag versions and write options); names are resolved
// on the caller's thread before a worker sees them.
//
// Meant for lists that run to their end (the command line): entries not
// finished when the runner is destroyed may have had their files written
// (up to `window` of them) without their library rows. While it runs the
// service must stay as it is (beginWorkList called before, the editor's
// values fixed), its Renumber unset, and the host's PumpMessages must do
// nothing (a rewrite calls it from the thread that writes).
class SaveAhead {
public:
    // `workers` < 0: one per processor beyond the caller's, at most three.
    // `songRows`, when given, holds for each file the library row it is
    // expected at (0 for none), as FileSave::songRow.
    SaveAhead(TTagEditService& svc, const tags::TKRVLTag& tag, const QStringList& files, bool several,
              int workers = -1, int window = 64, const QList<qint64>& songRows = {});
    ~SaveAhead();
    SaveAhead(const SaveAhead&) = delete;
    SaveAhead& operator=(const SaveAhead&) = delete;

    int count() const { return static_cast<int>(m_jobs.size()); }
    int workers() const { return static_cast<int>(m_threads.size()); }
    // Finishes the save of entry `i` (entries in order, each once) and tells
    // whether the file was written, as SaveSongTag does.
    bool finish(int i);

private:
    struct Job {
        QString given;
        QString resolved;
        qint64 songRow = 0;
        bool done = false;
        std::unique_ptr<TTagEditService::FileSave> save;
    };
    void work(tags::TKRVLTag& tag);
    std::unique_ptr<TTagEditService::FileSave> filePart(const Job& job, tags::TKRVLTag& tag);
    // Runs the file part of the next job when the window allows (the lock
    // is let go meanwhile); false when there was none to run.
    bool takeNext(std::unique_lock<std::mutex>& lock, tags::TKRVLTag& tag);

    TTagEditService& m_svc;
    bool m_several;
    int m_window;
    bool m_allowed;
    std::vector<Job> m_jobs;
    std::unique_ptr<tags::TKRVLTag> m_own;               // the caller's, for the file parts it does itself
    std::vector<std::unique_ptr<tags::TKRVLTag>> m_tags; // the workers'
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_ready;   // a job is done
    std::condition_variable m_advance; // the caller took one: more may start
    int m_next = 0;                    // the next job a thread takes
    int m_finished = 0;                // jobs the caller finished
    bool m_quit = false;
};

} // namespace kv::tagedit
