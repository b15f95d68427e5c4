#include "platform/PathIdentity.h"

#include "platform/NativePath.h"

#include <QHash>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

namespace kv::platform {

namespace {

// statfs f_type values (linux/magic.h and the drivers).
constexpr long long kMsdosMagic = 0x4d44;      // vfat and msdos
constexpr long long kExfatMagic = 0x2011BAB0;  // exfat
constexpr long long kNtfsMagic = 0x5346544e;   // ntfs3 and the old ntfs
constexpr long long kExt4Magic = 0xEF53;       // ext2/3/4
constexpr long long kF2fsMagic = 0xF2F52010;   // f2fs

bool mayCasefold(long long fsType) {
    return fsType == kExt4Magic || fsType == kF2fsMagic;
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

// The facts of the nearest existing folder at or above `folder`.
VolumeFacts readFacts(QString folder) {
    VolumeFacts facts;
    for (int depth = 0; depth < 256; ++depth) {
        const QByteArray native = nativePath(folder);
        struct statfs fs {};
        if (::statfs(native.constData(), &fs) == 0) {
            facts.fsType = static_cast<long long>(fs.f_type);
            if (mayCasefold(facts.fsType)) {
                const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
                if (fd >= 0) {
                    int flags = 0;
                    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
                        facts.flags = static_cast<unsigned>(flags);
                    ::close(fd);
                }
            }
            return facts;
        }
        if (folder == u"/" || folder == u"." || folder.isEmpty())
            break;
        folder = parentOf(folder);
    }
    return facts;
}

struct FactCache {
    std::mutex lock;
    QHash<QString, bool> folds;
};

FactCache& cache() {
    static FactCache c;
    return c;
}

// Entries beyond this many are dropped all at once (a long run over many
// folders keeps the cache small).
constexpr qsizetype kCacheLimit = 8192;

} // namespace

bool factsFoldCase(const VolumeFacts& facts) {
    switch (facts.fsType) {
    case kMsdosMagic:
    case kExfatMagic:
    case kNtfsMagic: return true;
    default: break;
    }
    return mayCasefold(facts.fsType) && (facts.flags & FS_CASEFOLD_FL) != 0;
}

bool folderFoldsCase(const QString& folder) {
    if (folder.isEmpty())
        return false;
    FactCache& c = cache();
    {
        std::lock_guard guard(c.lock);
        const auto it = c.folds.constFind(folder);
        if (it != c.folds.constEnd())
            return *it;
    }
    const bool folds = factsFoldCase(readFacts(folder));
    std::lock_guard guard(c.lock);
    if (c.folds.size() >= kCacheLimit)
        c.folds.clear();
    c.folds.insert(folder, folds);
    return folds;
}

bool nameFoldsCase(const QString& path) {
    return !path.isEmpty() && folderFoldsCase(parentOf(path));
}

void forgetVolumeFacts() {
    FactCache& c = cache();
    std::lock_guard guard(c.lock);
    c.folds.clear();
}

QString pathKey(const QString& path) {
    return nameFoldsCase(path) ? path.toCaseFolded() : path;
}

bool caseOnlyChange(const QString& from, const QString& to) {
    return from != to && from.size() == to.size() && from.toCaseFolded() == to.toCaseFolded();
}

bool samePath(const QString& a, const QString& b) {
    if (a == b)
        return true;
    if (a.toCaseFolded() != b.toCaseFolded())
        return false;
    // Names that differ in case only: one file where the volume folds case.
    // The folder of each must fold, so that a folding volume mounted inside a
    // case-sensitive one folds only the names below its mount point.
    return nameFoldsCase(a) && nameFoldsCase(b);
}

int renameCaseOnly(const QString& from, const QString& to) {
    const QByteArray src = nativePath(from);
    const QByteArray dst = nativePath(to);
    if (!nameFoldsCase(to)) {
        // Two names, two entries: `to` must not be another file.
        struct stat st {};
        if (::lstat(dst.constData(), &st) == 0)
            return EEXIST;
        return ::rename(src.constData(), dst.constData()) == 0 ? 0 : errno;
    }
    // The volume sees one name: the entry takes a free temporary name first,
    // then the new one.
    QByteArray temp;
    for (int n = 0; n < 1000; ++n) {
        temp = dst + ".kvcase" + QByteArray::number(::getpid()) + '-' + QByteArray::number(n);
        struct stat st {};
        if (::lstat(temp.constData(), &st) != 0 && errno == ENOENT)
            break;
        temp.clear();
    }
    if (temp.isEmpty())
        return EEXIST;
    if (::rename(src.constData(), temp.constData()) != 0)
        return errno;
    if (::rename(temp.constData(), dst.constData()) != 0) {
        const int err = errno;
        ::rename(temp.constData(), src.constData());
        return err;
    }
    return 0;
}

} // namespace kv::platform
