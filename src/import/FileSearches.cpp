#include "import/FileSearches.h"

#include "app/AppContext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace kv::import {

namespace {

TSearchRec recordOf(const QFileInfo& fi) {
    TSearchRec r;
    r.Name = fi.fileName();
    r.IsDirectory = fi.isDir();
    r.IsSymLink = fi.isSymLink();
    r.Size = r.IsDirectory ? 0 : fi.size();
    r.IsHidden = fi.isHidden();
    r.IsReadOnly = !fi.isWritable();
    r.Time = fi.lastModified();
    return r;
}

QElapsedTimer& clock() {
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t;
}

} // namespace

TFileSearches::TFileSearches() = default;

QStringList TFileSearches::SplitSearchFile(const QString& searchFile) {
    if (!searchFile.contains(u';'))
        return {searchFile};
    const QStringList segments = searchFile.split(u';');
    QStringList items;
    items << segments.front();
    for (int i = 1; i < segments.size(); ++i) {
        const QString& before = items.back();
        const qsizetype slash = before.lastIndexOf(u'/');
        items << before.left(slash + 1) + segments[i];
    }
    return items;
}

bool TFileSearches::MatchesMask(const QString& name, const QString& mask) {
    if (mask.isEmpty() || mask == u"*" || mask == u"*.*")
        return true;
    // "*" any run of characters, "?" one character, everything else itself
    // without regard to case.
    const auto same = [](QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); };
    qsizetype m = 0, n = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask.at(m) == u'?' || (mask.at(m) != u'*' && same(mask.at(m), name.at(n))))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask.at(m) == u'*') {
            starM = m++;
            starN = n;
        } else if (starM >= 0) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask.at(m) == u'*')
        ++m;
    return m == mask.size();
}

bool TFileSearches::IsTrashFolder(const QString& folder) {
    static const QRegularExpression trashName(QStringLiteral("^\\.Trash(-\\d+)?$"));
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts))
        if (trashName.match(part).hasMatch())
            return true;
    const QString home = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                         QStringLiteral("/Trash"));
    return path == home || path.startsWith(home + u'/');
}

void TFileSearches::pump() {
    // Keep the window alive between entries without a round of the event
    // loop per file.
    const qint64 now = clock().elapsed();
    if (now - m_lastPump >= 20) {
        m_lastPump = now;
        host().PumpMessages();
    }
}

void TFileSearches::Search() {
    Stop = false;
    m_running = true;
    FilesFound.clear();
    m_visited.clear();
    struct Finish {
        TFileSearches* self;
        ~Finish() { self->m_running = false; }
    } finish{this};
    for (const QString& item : SplitSearchFile(SearchFile)) {
        if (Stop)
            break;
        searchItem(item);
    }
    if (OnFinish)
        OnFinish();
}

void TFileSearches::searchItem(const QString& item) {
    m_visited.clear();
    const qsizetype slash = item.lastIndexOf(u'/');
    if (slash < 0)
        return;
    const QString folder = item.left(slash + 1);
    const QString mask = item.mid(slash + 1);
    QString self = folder;
    if (self.size() > 1)
        self.chop(1);
    const QFileInfo fi(self);
    if (!fi.isDir())
        return;
    scanFolder(folder, mask, recordOf(fi));
}

void TFileSearches::scanFolder(const QString& folder, const QString& mask, const TSearchRec& self) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || m_visited.contains(canonical) || IsTrashFolder(canonical) || IsTrashFolder(folder))
        return;
    m_visited.insert(canonical);

    if (OnChangeFolder)
        OnChangeFolder(folder, self);

    // One listing serves both passes: the matching entries, then the folders.
    QDir dir(folder);
    QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const int c = a.fileName().compare(b.fileName(), Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.fileName() < b.fileName();
    });

    for (const QFileInfo& e : entries) {
        if (Stop)
            return;
        pump();
        if (Stop)
            return;
        if (!MatchesMask(e.fileName(), mask))
            continue;
        if (OnFileFind)
            OnFileFind(folder, recordOf(e));
    }
    if (!RecurseSubFolders)
        return;
    for (const QFileInfo& e : entries) {
        if (Stop)
            return;
        pump();
        if (Stop)
            return;
        if (e.isDir())
            scanFolder(folder + e.fileName() + u'/', mask, recordOf(e));
    }
}

} // namespace kv::import
