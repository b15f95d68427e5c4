/*
 * Computes the organise preview: for every song of a work list, the path the naming rules give it
 * or the reason it cannot move, plus the supported audio files already in each destination folder,
 * with a Selected or NotSelected decision for every pair that would share a path. Build reads each
 * song's tags once and keeps them with the file's stamp, so the organiser can reuse them later. It
 * then indexes the entries by folded source and folded path. Without control held, the toggle and
 * select-all methods keep a proposed entry and its existing counterpart in opposite states.
 * IsInsideFolder guards every target against leaving the base folder, by text or through links.
 */
#include "organise/move/OrganisePreview.h"

#include "app/Settings.h"
#include "app/AppContext.h"
#include "app/Utilities.h"
#include "import/Importer.h"
#include "organise/move/PathParts.h"
#include "organise/move/RunFacts.h"
#include "organise/naming/NamingTemplate.h"
#include "platform/FileSystem.h"
#include "tags/core/KRVLTag.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace kv::organise {

using namespace parts;

namespace {

} // namespace

NamingRules NamingRules::Default() {
    NamingRules n;
    // Each call reads the naming options in force, so a change of settings shows in the next path
    // built; the run's facts only fill in the free-space query when the options carry none of
    // their own.
    n.buildPath = [](const QString& base, const QString& tmpl, const QString& source, const tags::TTAGRec& rec) {
        NamingOptions options = NamingOptions::current();
        // Within an organise run the volume's free space is asked once.
        if (!options.FreeSpace)
            if (RunFacts* facts = RunFacts::current())
                options.FreeSpace = [facts](const QString& path) { return facts->freeSpace(path); };
        return BuildOrganisePath(base, tmpl, source, rec, options);
    };
    // Uses the same current options as buildPath, so single file names and built paths follow one
    // set of character and case rules.
    n.sanitiseName = [](const QString& name) { return SanitiseName(name, NamingOptions::current()); };
    return n;
}

OrganiseTemplates OrganiseTemplates::FromSettings() {
    OrganiseTemplates t;
    // Without a settings store the templates' built-in defaults serve, so a preview still builds.
    if (Settings* s = settings()) {
        t.organize = s->get(keys::OrganizeTemplate);
        t.vaOrganize = s->get(keys::VaOrganizeTemplate);
    } else {
        t.organize = QString::fromLatin1(keys::OrganizeTemplate.def);
        t.vaOrganize = QString::fromLatin1(keys::VaOrganizeTemplate.def);
    }
    return t;
}

namespace {

// The path made absolute and clean; a path that is absolute already is
// only cleaned.
QString absoluteClean(const QString& path) {
    // A relative path is taken against the process's current folder; cleaning removes "." and ".."
    // levels and doubled slashes, so "/music/a/../b" becomes "/music/b".
    return QDir::cleanPath(path.startsWith(u'/') ? path : QFileInfo(path).absoluteFilePath());
}

} // namespace

bool IsInsideFolder(const QString& path, const QString& folder) {
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString p = absoluteClean(path);
    QString f = absoluteClean(folder);
    // The closing slash stops "/music" from containing "/musicx/song.mp3", and the size check
    // rejects the folder itself.
    if (!f.endsWith(u'/'))
        f += u'/';
    if (!p.startsWith(f) || p.size() == f.size())
        return false;
    // Every level below the folder must be a real name.
    for (QStringView l : QStringView(p).mid(f.size()).split(u'/'))
        if (l.isEmpty() || l == QLatin1String(".") || l == QLatin1String(".."))
            return false;
    // A link inside the destination must not lead out of it. Within an
    // organise run, folders already seen are not asked about again.
    RunFacts* facts = RunFacts::current();
    const auto exists = [facts](const QString& x) { return facts ? facts->exists(x) : platform::fileExists(x); };
    const auto real = [facts](const QString& x) { return facts ? facts->canonical(x) : platform::canonicalPath(x); };
    // When the folder cannot be resolved, for instance because it does not exist yet, the link
    // check is skipped and the text checks alone decide.
    const QString realFolder = real(f);
    if (!realFolder.isEmpty()) {
        // The nearest existing ancestor of the target is found by walking up one folder at a time,
        // never above the destination. If that ancestor resolves outside the resolved destination,
        // the path is refused: with "/music/A" a link to "/tmp", "/music/A/B/x.mp3" fails.
        QString probe = folderOf(p);
        while (probe.size() > f.size() && !exists(probe))
            probe = folderOf(probe.left(probe.size() - 1));
        const QString realProbe = real(probe);
        if (!realProbe.isEmpty() && realProbe != realFolder && !realProbe.startsWith(realFolder + u'/'))
            return false;
    }
    return true;
}

void TOrganisePreview::Build(const QStringList& workList, const QString& base, const OrganiseTemplates& templates,
                             const NamingRules& naming) {
    // All earlier state is dropped first, so Build may be called again for another base folder.
    m_base = base;
    m_proposed.clear();
    m_existing.clear();
    m_folders.clear();
    m_read.clear();
    m_read.reserve(workList.size());
    // Destination folders are numbered from 1 in order of first appearance, matching folders()
    // where number = position + 1; two spellings that fold alike share one number.
    QHash<QString, int> folderKeys; // folded folder -> number
    QSet<QString> sources;

    // 1-2. Proposed entries.
    for (const QString& file : workList) {
        // Every source, valid or not, is remembered so that step 3 does not list a song's own file
        // as an existing file.
        sources.insert(folded(file));
        PreviewEntry e;
        e.source = file;
        // The state before the read: a file written meanwhile shows a newer
        // state later, never the read one.
        const FileStamp stamp = StampOf(file);
        if (!stamp.exists) {
            e.name = nameOf(file);
            e.error = QString::fromLatin1(previewtext::Missing);
            m_proposed.push_back(e);
            continue;
        }
        // The tags are kept under the path exactly as given, before the target path is built, so a
        // song whose path then fails still has its read record.
        const tags::TTAGRec& rec = m_read.emplace(file, ReadTags{stamp, readRecord(file)}).value().rec;
        // Without a builder the code "1" comes back, which the checks below turn into the
        // "incomplete" error.
        const QString path = naming.buildPath ? naming.buildPath(base, templates.forRecord(rec), file, rec)
                                              : QStringLiteral("1");
        e.size = stamp.size;
        e.bitrate = rec.Bitrate;
        e.sampleRate = FormatSampleRate(rec.Samplerate);
        // The builder's codes become error texts: "3" is too long and "2" is disk space; any other
        // code, or an empty path, reads as missing tag fields.
        if (path == QLatin1String("3"))
            e.error = QString::fromLatin1(previewtext::TooLong);
        else if (path == QLatin1String("2"))
            e.error = QString::fromLatin1(previewtext::DiskSpace);
        else if (isCode(path) || path.isEmpty())
            e.error = QString::fromLatin1(previewtext::Incomplete);
        // An invalid entry shows the source's file name, keeps folder 0 and has no path, so
        // index() leaves it out of the path look-ups.
        if (!e.valid()) {
            e.name = nameOf(file);
            m_proposed.push_back(e);
            continue;
        }
        e.path = path;
        if (!IsInsideFolder(e.path, base)) {
            e.name = nameOf(file);
            e.error = QString::fromLatin1(previewtext::Outside);
            // The path is cleared so that the refused entry collides with nothing.
            e.path.clear();
            m_proposed.push_back(e);
            continue;
        }
        e.name = nameOf(e.path);
        const QString folder = folderOf(e.path);
        const QString folderKey = folded(folder);
        if (!folderKeys.contains(folderKey)) {
            m_folders << folder;
            folderKeys.insert(folderKey, static_cast<int>(m_folders.size()));
        }
        e.folder = folderKeys.value(folderKey);
        m_proposed.push_back(e);
    }

    // 3. Files already in the destination folders.
    for (int n = 0; n < m_folders.size(); ++n) {
        // A folder that does not exist yet holds nothing to collide with; the listing takes hidden
        // and system files too, sorted by name.
        QDir dir(m_folders[n]);
        if (!dir.exists())
            continue;
        const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString& name : names) {
            if (!import::IsSupportedAudioFile(name))
                continue;
            const QString path = m_folders[n] + name;
            // A song's own file that already sits in a destination folder is a proposed entry, not
            // an existing one.
            if (sources.contains(folded(path)))
                continue;
            const tags::TTAGRec rec = readRecord(path);
            PreviewEntry e;
            e.name = name;
            e.path = path;
            e.size = QFileInfo(path).size();
            e.bitrate = rec.Bitrate;
            e.sampleRate = FormatSampleRate(rec.Samplerate);
            e.folder = n + 1;
            m_existing.push_back(e);
        }
    }

    // The look-ups must be in place before the initial states, which ask counterpartsOfExisting.
    index();

    // 5. Initial states: the larger file wins, the existing one on ties within 1 KB.
    const bool shown = showExisting();
    for (PreviewEntry& p : m_proposed) {
        if (!p.valid())
            continue;
        if (platform::fileExists(p.path)) {
            if (folded(p.path) == folded(p.source))
                p.state = StateSelected;
            else
                p.state = QFileInfo(p.path).size() / 1024 < p.sizeKb() - 1 ? StateSelected : StateNotSelected;
        } else {
            // With no existing files shown there is nothing to decide, so new entries get
            // StateNone, which countSelected still counts.
            p.state = shown ? StateSelected : StateNone;
        }
    }
    // An existing file is measured against its lowest-numbered twin, by the mirror of the rule
    // above, so that pair starts in opposite states.
    for (size_t i = 0; i < m_existing.size(); ++i) {
        PreviewEntry& x = m_existing[i];
        const std::vector<int> twins = counterpartsOfExisting(static_cast<int>(i));
        if (twins.empty()) {
            x.state = StateOrphan;
            continue;
        }
        const PreviewEntry& p = m_proposed[static_cast<size_t>(twins.front())];
        x.state = p.sizeKb() - 1 > x.sizeKb() ? StateNotSelected : StateSelected;
    }
}

bool TOrganisePreview::canOrganise() const {
    for (const PreviewEntry& p : m_proposed)
        if (p.valid())
            return true;
    return false;
}

// The keys are folded paths, so look-ups follow folded()'s case rule; m_byPath is a multi-hash
// because two songs may be given one target path, and invalid entries stay out of it.
void TOrganisePreview::index() {
    m_bySource.clear();
    m_byPath.clear();
    m_existingByPath.clear();
    for (size_t k = 0; k < m_proposed.size(); ++k) {
        const int n = static_cast<int>(k);
        m_bySource.insert(folded(m_proposed[k].source), n);
        if (m_proposed[k].valid())
            m_byPath.insert(folded(m_proposed[k].path), n);
    }
    for (size_t k = 0; k < m_existing.size(); ++k)
        m_existingByPath.insert(folded(m_existing[k].path), static_cast<int>(k));
}

int TOrganisePreview::counterpartOfProposed(int i) const {
    return m_existingByPath.value(folded(m_proposed.at(static_cast<size_t>(i)).path), -1);
}

std::vector<int> TOrganisePreview::counterpartsOfExisting(int i) const {
    QList<int> found = m_byPath.values(folded(m_existing.at(static_cast<size_t>(i)).path));
    // The multi-hash yields its values in no set order; sorting makes front() the lowest proposed
    // index, the one Build compares against.
    std::sort(found.begin(), found.end());
    return std::vector<int>(found.begin(), found.end());
}

void TOrganisePreview::toggleProposed(int i, bool control) {
    PreviewEntry& p = m_proposed.at(static_cast<size_t>(i));
    if (!p.valid())
        return;
    // StateNone counts as selected here, so the first click on such an entry makes it NotSelected.
    // Without control, the existing file at the same path takes the opposite state, so exactly one
    // of the two is kept.
    p.state = p.state == StateNotSelected ? StateSelected : StateNotSelected;
    if (control)
        return;
    const int x = counterpartOfProposed(i);
    if (x >= 0)
        m_existing[static_cast<size_t>(x)].state = p.state == StateSelected ? StateNotSelected : StateSelected;
}

void TOrganisePreview::toggleExisting(int i, bool control) {
    PreviewEntry& x = m_existing.at(static_cast<size_t>(i));
    const std::vector<int> twins = counterpartsOfExisting(i);
    if (twins.empty()) {
        // Nothing new goes to this path: the file stays, whatever is clicked.
        x.state = StateOrphan;
        return;
    }
    // Without control, every proposed twin takes the opposite state, so when two songs aim at one
    // path, both follow the existing file's choice.
    x.state = x.state == StateNotSelected ? StateSelected : StateNotSelected;
    if (control)
        return;
    for (int p : twins)
        m_proposed[static_cast<size_t>(p)].state = x.state == StateSelected ? StateNotSelected : StateSelected;
}

void TOrganisePreview::selectAllNew() {
    // Invalid proposed entries keep their state; existing files without a twin stay Orphan,
    // because nothing would replace them.
    for (PreviewEntry& p : m_proposed)
        if (p.valid())
            p.state = StateSelected;
    for (size_t i = 0; i < m_existing.size(); ++i)
        m_existing[i].state = counterpartsOfExisting(static_cast<int>(i)).empty() ? StateOrphan : StateNotSelected;
}

void TOrganisePreview::selectAllExisting() {
    // The mirror of selectAllNew: every valid new file gives way and every existing file that has
    // a twin is kept.
    for (PreviewEntry& p : m_proposed)
        if (p.valid())
            p.state = StateNotSelected;
    for (size_t i = 0; i < m_existing.size(); ++i)
        m_existing[i].state = counterpartsOfExisting(static_cast<int>(i)).empty() ? StateOrphan : StateSelected;
}

namespace {
int countSelected(const std::vector<PreviewEntry>& list) {
    // Everything that is not NotSelected counts, StateNone, orphans and invalid entries included.
    int n = 0;
    for (const PreviewEntry& e : list)
        if (e.state != StateNotSelected)
            ++n;
    return n;
}
QString label(const std::vector<PreviewEntry>& list) {
    return QString::number(countSelected(list)) + QStringLiteral(" of ") + QString::number(list.size()) +
           QStringLiteral(" selected!");
}
} // namespace

QString TOrganisePreview::proposedLabel() const {
    return label(m_proposed);
}

QString TOrganisePreview::existingLabel() const {
    return label(m_existing);
}

QString TOrganisePreview::organiseButtonText() const {
    // Without existing files there is no decision to count, so the text stays fixed; otherwise the
    // count adds both lists' selections, orphans included.
    if (!showExisting())
        return QStringLiteral("Organize selected songs");
    return QStringLiteral("Organize ") + QString::number(countSelected(m_proposed) + countSelected(m_existing)) +
           QStringLiteral(" songs");
}

const PreviewEntry* TOrganisePreview::proposedFor(const QString& source) const {
    // The source is folded before the look-up, so any case spelling of it finds the entry; null
    // when the source was not in the built work list.
    const int n = m_bySource.value(folded(source), -1);
    return n < 0 ? nullptr : &m_proposed[static_cast<size_t>(n)];
}

const TOrganisePreview::ReadTags* TOrganisePreview::readTagsOf(const QString& source) const {
    // Unlike the other look-ups this one uses the exact path given to Build, not the folded one,
    // so callers must pass the same resolved text.
    const auto it = m_read.constFind(source);
    return it == m_read.cend() ? nullptr : &it.value();
}

const PreviewEntry* TOrganisePreview::existingAt(const QString& path) const {
    const int n = m_existingByPath.value(folded(path), -1);
    return n < 0 ? nullptr : &m_existing[static_cast<size_t>(n)];
}

bool TOrganisePreview::newFilesChosen() const {
    // An invalid entry never counts here, whatever its state.
    for (const PreviewEntry& p : m_proposed)
        if (p.valid() && p.state != StateNotSelected)
            return true;
    return false;
}

} // namespace kv::organise
