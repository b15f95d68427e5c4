/*
 * Decides which TagLib-based back ends serve MP4 and ASF files. installTagLib() stores a table
 * that takes precedence over everything else. Otherwise the first tagLib() call loads the shared
 * module exactly once, and every later call returns that same result, null included.
 * CreateMp4Backend() builds each MP4 back end from that table. When there is no table, it falls
 * back to a back end that reads nothing and refuses every write, so callers still get an object to
 * work with.
 */
#include "tags/formats/mp4/TagLibModule.h"

#include "platform/Modules.h"
#include "tags/formats/mp4/Mp4Backend.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace kv::tags {

namespace {

// Read first on every lookup. An installed table therefore wins even after the module has been
// loaded, and storing null sends lookups back to the module result.
std::atomic<const TagLibBackends*> g_installed{nullptr};
std::once_flag g_loadOnce;
// Written only inside load(). std::call_once orders that write before any return of tagLib() that
// has passed the call, so a plain pointer is enough.
const TagLibBackends* g_loaded = nullptr;

// A missing entry symbol, or an entry that returns null, leaves g_loaded null and prints one line
// to standard error. Because load() runs only once, later lookups return null without retrying and
// without repeating the message.
void load() {
    QString problem;
    using Entry = const TagLibBackends* (*)();
    const auto entry =
        reinterpret_cast<Entry>(platform::loadModuleEntry("korvalune-taglib.so", "korvalune_taglib_backends", problem));
    g_loaded = entry ? entry() : nullptr;
    if (g_loaded)
        return;
    // loadModuleEntry may fail to give a reason when the file loads but lacks the entry, so a
    // default reason is supplied for the message.
    if (problem.isEmpty())
        problem = QStringLiteral("korvalune-taglib.so is not a Korvalune module");
    std::fprintf(stderr, "korvalune: MP4 and WMA tags are not available: %s\n", problem.toLocal8Bit().constData());
}

// Without TagLib an MP4 file opens as nothing: no values, no writes.
class UnavailableMp4Backend final : public Mp4Backend {
public:
    // Every read reports failure and every getter gives 0, false or an empty list, so the file
    // looks unreadable. Close() succeeds because nothing was opened.
    bool Read(const QString&) override { return false; }
    bool ReadBytes(const QByteArray&) override { return false; }
    bool Modify(const QString&) override { return false; }
    bool Close() override { return true; }
    void Discard() override {}
    bool Optimize() override { return false; }
    bool IsOpen() const override { return false; }
    std::uint64_t GetDuration() const override { return 0; }
    std::uint32_t GetTimeScale() const override { return 0; }
    std::uint32_t GetTrackBitRate(int) const override { return 0; }
    std::uint32_t GetTrackAudioSampleRate(int) const override { return 0; }
    int GetTrackAudioChannels(int) const override { return 0; }
    bool GetMetadataText(Mp4Text, QString&) const override { return false; }
    bool SetMetadataText(Mp4Text, const QString&) override { return false; }
    bool GetMetadataCompilation(std::uint8_t&) const override { return false; }
    bool SetMetadataCompilation(std::uint8_t) override { return false; }
    bool GetMetadataTrack(std::uint16_t&, std::uint16_t&) const override { return false; }
    bool SetMetadataTrack(std::uint16_t, std::uint16_t) override { return false; }
    bool GetMetadataDisk(std::uint16_t&, std::uint16_t&) const override { return false; }
    bool SetMetadataDisk(std::uint16_t, std::uint16_t) override { return false; }
    bool GetMetadataFreeForm(const QString&, QByteArray&) const override { return false; }
    bool SetMetadataFreeForm(const QString&, const QByteArray&) override { return false; }
    int GetMetadataCoverArtCount() const override { return 0; }
    bool GetMetadataCoverArt(int, Mp4CoverPicture&) const override { return false; }
    bool DeleteMetadataCoverArt(int) override { return false; }
    QList<Mp4ItemInfo> Items() const override { return {}; }
};

} // namespace

void installTagLib(const TagLibBackends* backends) { g_installed.store(backends); }

const TagLibBackends* tagLib() {
    if (const TagLibBackends* b = g_installed.load())
        return b;
    std::call_once(g_loadOnce, load);
    return g_loaded;
}

// Each call makes a fresh back end from the table's factory. Without a table it returns the
// unavailable back end instead, so a missing module does not show up as a null pointer here.
std::unique_ptr<Mp4Backend> CreateMp4Backend() {
    if (const TagLibBackends* b = tagLib())
        return b->mp4();
    return std::make_unique<UnavailableMp4Backend>();
}

} // namespace kv::tags
