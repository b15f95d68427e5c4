/*
 * Caches file-system facts for one run on one thread. A Scope installs a fresh RunFacts as the
 * thread's current one and restores the outer one when destroyed, so scopes nest. entry() stats
 * each path once, keyed without trailing slashes, and remembers both existing entries and absent
 * paths. canonical() adds the resolved real path on first request. freeSpace() climbs to the
 * nearest existing folder and keeps a free figure per device, which noteWritten lowers until the
 * remainder nears the minimum and the volume is asked again.
 */
#include "organise/move/RunFacts.h"

#include "organise/naming/NamingTemplate.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kv::organise {

namespace {

// Null outside any Scope; each thread sees only its own scopes.
thread_local RunFacts* t_facts = nullptr;

qint64 nanosOf(const struct statx_timestamp& t) {
    return static_cast<qint64>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

qint64 msecsOf(const struct statx_timestamp& t) {
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The key of a path: without trailing separators (the root keeps its own).
QString keyOf(const QString& path) {
    QString p = path;
    // "/a/b//" becomes "/a/b"; "/" stays "/" because the loop stops at one character.
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

// One level up ("/a/b" -> "/a", "/a" -> "/"); empty above the top.
QString upOne(const QString& key) {
    if (key == QLatin1String("/") || key.isEmpty())
        return {};
    const qsizetype slash = key.lastIndexOf(u'/');
    if (slash < 0)
        return {};
    return slash == 0 ? QStringLiteral("/") : key.left(slash);
}

} // namespace

FileStamp StampOf(const QString& path) {
    FileStamp s;
    if (path.isEmpty())
        return s;
    struct statx sx {};
    if (::statx(AT_FDCWD, platform::nativePath(path).constData(), 0,
                STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME, &sx) != 0)
        return s;
    s.exists = true;
    s.isDir = S_ISDIR(sx.stx_mode);
    // Major goes in the upper 32 bits and minor in the lower, so device 8:1 gives 0x800000001.
    s.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    s.inode = sx.stx_ino;
    s.size = static_cast<qint64>(sx.stx_size);
    // A time the kernel did not report, with its mask bit clear, stays 0.
    s.mtimeNs = (sx.stx_mask & STATX_MTIME) ? nanosOf(sx.stx_mtime) : 0;
    s.mtimeMs = (sx.stx_mask & STATX_MTIME) ? msecsOf(sx.stx_mtime) : 0;
    s.ctimeNs = (sx.stx_mask & STATX_CTIME) ? nanosOf(sx.stx_ctime) : 0;
    s.ctimeMs = (sx.stx_mask & STATX_CTIME) ? msecsOf(sx.stx_ctime) : 0;
    s.btimeMs = (sx.stx_mask & STATX_BTIME) ? msecsOf(sx.stx_btime) : 0;
    return s;
}

RunFacts::Scope::Scope() : m_facts(new RunFacts), m_outer(t_facts) {
    t_facts = m_facts;
}

RunFacts::Scope::~Scope() {
    t_facts = m_outer;
    delete m_facts;
}

RunFacts* RunFacts::current() {
    return t_facts;
}

const RunFacts::Entry* RunFacts::entry(const QString& path) {
    const QString key = keyOf(path);
    if (key.isEmpty())
        return nullptr;
    auto it = m_entries.find(key);
    if (it != m_entries.end())
        return &it.value();
    // Absent paths are remembered as well, so a missing path is not statted again within the
    // scope.
    if (m_absent.contains(key))
        return nullptr;
    const FileStamp s = StampOf(key);
    if (!s.exists) {
        m_absent.insert(key);
        return nullptr;
    }
    Entry e;
    e.isDir = s.isDir;
    e.device = s.device;
    return &m_entries.insert(key, e).value();
}

bool RunFacts::exists(const QString& path) {
    return entry(path) != nullptr;
}

bool RunFacts::isDir(const QString& path, std::uint64_t* device) {
    const Entry* e = entry(path);
    if (!e || !e->isDir)
        return false;
    if (device)
        *device = e->device;
    return true;
}

QString RunFacts::canonical(const QString& path) {
    const QString key = keyOf(path);
    auto it = m_entries.find(key);
    if (it != m_entries.end() && !it->real.isEmpty())
        return it->real;
    // What does not exist has no real path.
    if (it == m_entries.end()) {
        if (!entry(key))
            return {};
        it = m_entries.find(key);
    }
    // Only a non-empty result is cached, so a failed resolve is retried on the next call.
    const QString real = platform::canonicalPath(path);
    if (!real.isEmpty())
        it->real = real;
    return real;
}

qint64 RunFacts::freeSpace(const QString& path) {
    // The nearest existing folder above the file.
    QString dir = upOne(keyOf(path));
    std::uint64_t device = 0;
    // The guard caps the climb at 4096 levels; an empty dir means no existing folder was found,
    // and -1 is returned.
    for (int guard = 0; guard < 4096 && !dir.isEmpty(); ++guard) {
        if (isDir(dir, &device))
            break;
        dir = upOne(dir);
    }
    if (dir.isEmpty())
        return -1;
    Volume& v = m_volumes[device];
    // Asks again when nothing is known yet, or when free space minus the bytes written since the
    // last ask falls below the minimum plus the margin; the written count then restarts at 0.
    if (v.free <= 0 || v.free - v.written < kMinFreeSpace + RefreshMargin) {
        v.free = AskFreeSpace ? AskFreeSpace(dir) : SystemFreeSpace(dir);
        v.written = 0;
    }
    // A zero or negative reading is passed through unchanged.
    return v.free <= 0 ? v.free : v.free - v.written;
}

void RunFacts::noteWritten(const QString& folder, qint64 bytes) {
    std::uint64_t device = 0;
    // Bytes count only against a volume that freeSpace has already asked about; writes to any
    // other volume are not recorded.
    if (bytes > 0 && isDir(folder, &device)) {
        auto it = m_volumes.find(device);
        if (it != m_volumes.end())
            it->written += bytes;
    }
}

} // namespace kv::organise
