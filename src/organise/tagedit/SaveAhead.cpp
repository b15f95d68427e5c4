/*
 * The constructor resolves every file name and starts the worker threads, each of which owns a tag
 * object. Workers loop in work() and claim jobs through takeNext under m_mutex, as long as m_next
 * stays within m_window of m_finished. finish(i) waits for job i, or runs waiting file parts
 * itself on m_own, then completes the save through the service and moves m_finished forward, which
 * wakes the workers. The destructor sets m_quit under the lock and joins every thread.
 */
#include "organise/tagedit/SaveAhead.h"

#include "tags/core/KRVLTag.h"

#include <algorithm>

namespace kv::tagedit {

SaveAhead::SaveAhead(TTagEditService& svc, const tags::TKRVLTag& tag, const QStringList& files, bool several,
                     int workers, int window, const QList<qint64>& songRows)
    : m_svc(svc), m_several(several), m_window(std::max(1, window)), m_allowed(svc.savesAllowed()) {
    m_jobs.resize(static_cast<size_t>(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) {
        Job& job = m_jobs[static_cast<size_t>(i)];
        job.given = files.at(i);
        // Names are resolved here, on the constructing thread, so the tag objects made below can
        // use an identity Resolve.
        job.resolved = tag.Resolve ? tag.Resolve(job.given) : job.given;
        // A `songRows` list shorter than `files` leaves the remaining entries at row 0.
        if (i < songRows.size())
            job.songRow = songRows.at(i);
    }
    // When saves are refused, no threads start, and finish returns false for every entry.
    if (!m_allowed || m_jobs.empty())
        return;
    if (workers < 0)
        workers = std::min(3, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    // The caller also does file parts, so there are at most count-1 workers: two files get at most
    // one worker, and a single file gets none.
    workers = std::clamp(workers, 0, static_cast<int>(m_jobs.size()) - 1);
    const auto makeTag = [&tag] {
        auto t = std::make_unique<tags::TKRVLTag>();
        t->SetTagVersions(tag.TagVersions());
        t->RewriteTag = tag.RewriteTag;
        t->UseFileBlocks = tag.UseFileBlocks;
        // The names were resolved above.
        t->Resolve = [](const QString& name) { return name; };
        return t;
    };
    // m_own exists even without workers, so that finish can run every file part itself.
    m_own = makeTag();
    for (int w = 0; w < workers; ++w)
        m_tags.push_back(makeTag());
    for (auto& t : m_tags)
        m_threads.emplace_back([this, tag = t.get()] { work(*tag); });
}

// m_quit is set under the lock so that a worker cannot test its wait condition and then miss the
// notification. join waits for any file part already in progress.
SaveAhead::~SaveAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_advance.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

std::unique_ptr<TTagEditService::FileSave> SaveAhead::filePart(const Job& job, tags::TKRVLTag& tag) {
    auto save = std::make_unique<TTagEditService::FileSave>();
    try {
        *save = m_svc.saveFilePart(tag, job.resolved, m_several, false, nullptr);
    } catch (const std::exception& e) {
        *save = {};
        save->tag = &tag;
        save->error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        // This runs on a helper thread: nothing may leave it. The save
        // fails with its reason.
        *save = {};
        save->tag = &tag;
        save->error = QStringLiteral("the file could not be read");
    }
    // The name as given, not the resolved one, goes into the save, so the library row and any
    // messages use the caller's name.
    save->fileName = job.given;
    save->songRow = job.songRow;
    // The records must not share the tag object's list of extra lines,
    // which its next read fills again.
    for (tags::TTAGRec* r : {&save->record, &save->written})
        if (r->Extra)
            r->Extra = std::make_shared<QStringList>(*r->Extra);
    return save;
}

bool SaveAhead::takeNext(std::unique_lock<std::mutex>& lock, tags::TKRVLTag& tag) {
    // Claiming the index with m_next++ under the lock means no two threads ever take the same job.
    if (m_quit || m_next >= count() || m_next >= m_finished + m_window)
        return false;
    Job& job = m_jobs[static_cast<size_t>(m_next++)];
    // The lock is released during the file work so that other threads can claim jobs and finish
    // can proceed. The result is published under the lock again, and m_ready wakes a waiting
    // finish.
    lock.unlock();
    std::unique_ptr<TTagEditService::FileSave> save = filePart(job, tag);
    lock.lock();
    job.save = std::move(save);
    job.done = true;
    m_ready.notify_all();
    return true;
}

void SaveAhead::work(tags::TKRVLTag& tag) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The thread wakes on quit, at the end of the list, or when finishing a job opens a slot
        // in the window.
        m_advance.wait(lock, [&] { return m_quit || m_next >= count() || m_next < m_finished + m_window; });
        if (m_quit || m_next >= count())
            return;
        // If another thread took the last open slot first, takeNext returns false and the loop
        // waits again.
        takeNext(lock, tag);
    }
}

bool SaveAhead::finish(int i) {
    // An index out of range returns false without touching any state.
    if (i < 0 || i >= count() || !m_allowed)
        return false;
    Job& job = m_jobs[static_cast<size_t>(i)];
    {
        // While its entry is not ready the caller does the file part of the
        // next waiting one itself rather than wait.
        std::unique_lock lock(m_mutex);
        while (!job.done) {
            // If no job can be taken (all are claimed, or the window is full), the caller sleeps
            // until a worker publishes a result.
            if (!takeNext(lock, *m_own))
                m_ready.wait(lock);
        }
    }
    // The retry, the library row and the messages all happen here, on the caller's thread. The
    // reset frees the job's records once they are used.
    const bool ok = job.save && m_svc.finishSave(*job.save);
    job.save.reset();
    {
        std::lock_guard lock(m_mutex);
        // std::max keeps m_finished from moving back. Example: finishing entry 0 with a window of
        // 64 lets jobs up to index 64 start.
        m_finished = std::max(m_finished, i + 1);
    }
    m_advance.notify_all();
    return ok;
}

} // namespace kv::tagedit
