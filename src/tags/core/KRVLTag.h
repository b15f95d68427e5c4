#pragma once

#include "tags/core/TagRecord.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

namespace kv::tags {

class TagFileBlocks;
class TagFileEdit;
class TID3v2;

// Reads a file's tags and stream properties into one TTAGRec and writes a
// record back in the tag formats the tag-versions switches choose. One
// instance per user (the library, each player channel), used from one thread
// at a time.
class TKRVLTag {
public:
    static constexpr const char* DefaultTagVersions = "1001-1001-10011110";

    // The sixteen switches, by their position in the tag-versions text.
    enum Switch {
        APE_APETag = 0, APE_ID3v2 = 1, APE_ID3v1 = 2, APE_Delete = 3,
        FLA_FLATag = 5, FLA_ID3v2 = 6, FLA_ID3v1 = 7, FLA_Delete = 8,
        OGG_OGGTag = 10, OGG_ID3v2 = 11, OGG_ID3v1 = 12, OGG_Delete = 13,
        MP3_ID3v2 = 14, MP3_ID3v1 = 15, MP3_Delete = 16, MP3_APETag = 17,
    };

    // The file kinds of the dispatch table, by extension.
    enum class Kind { None, Aac, Ape, Cda, Flac, Ogg, Mp3, Mp4, Mpc, Wav, Wma, WavPack };
    static Kind KindOf(const QString& fileName);

    TKRVLTag();
    ~TKRVLTag();
    TKRVLTag(const TKRVLTag&) = delete;
    TKRVLTag& operator=(const TKRVLTag&) = delete;

    // An 18-character text with at least one '1'; anything else gives the
    // default. Position p is on exactly when its character is '1'.
    void SetTagVersions(const QString& text);
    const QString& TagVersions() const { return m_tagVersions; }
    bool IsOn(Switch s) const { return m_switches[static_cast<std::size_t>(s)]; }

    // Stores the name, resolves it (stored-path rule) and reads the file.
    TTAGRec SetFileName(const QString& name);
    // The record of the current file; read from disk only when a write came
    // in between or the file changed name.
    TTAGRec ReadTags();
    // Writes `rec` into the current file by the switches and options, then
    // reads the file back: Record() shows what the file now holds.
    void WriteTags(const TTAGRec& rec);

    const TTAGRec& Record() const { return m_rec; }
    const QString& GivenName() const { return m_givenName; }
    const QString& FileName() const { return m_fileName; }
    bool ReloadPending() const { return m_reloadPending; }

    // Write options, set by the owner before WriteTags.
    bool RemovePictures = false;
    bool RemoveLyrics = false;
    bool CleanTags = false;
    bool RewriteTag = false;
    int Id3v2Version = 3; // 3 or 4

    // Whether every writer of the last WriteTags succeeded, and the failures.
    bool LastWriteOk() const { return m_lastWriteOk; }
    const QStringList& LastWriteErrors() const { return m_lastWriteErrors; }

    // How a given name becomes the name used for file access (the library's
    // stored-path rule by default; tests and the command line may replace it).
    std::function<QString(const QString&)> Resolve;

    // Reads open the file once and parse its head and tail from memory (one
    // status call, few reads). Off: every reader opens the file itself, as
    // the single-format entry points do (tests compare the two).
    bool UseFileBlocks = true;
    // Reads open the file for reading and writing (where it may be written)
    // and keep it open for a WriteTags of the same file that follows: the
    // save then opens it once. Set by the owner around the read of a save.
    bool KeepOpenForWrite = false;
    // Reads fill the tag values alone: no stream values (bit rate, play
    // time...), no file size or dates (left unset), no folder and no album
    // key. For the read of a save whose record is read again after the
    // write; set by the owner around that read.
    bool ReadTagsOnly = false;

private:
    void readFile(const TagFileBlocks* blocks);
    void readMultiTag(Kind kind, const TagFileBlocks* blocks);
    // The writers stage their changes on `edit` when given (one open, one
    // read and one write of the file for all of them), else each works on
    // the file by name.
    void writeMultiTag(Kind kind, TagFileEdit* edit = nullptr);
    // Writes through one shared view of the file and takes the record from
    // what was written; false when the kind is not written that way.
    bool writeThroughView(Kind kind);
    // Keeps the blocks of the file just read or written (handle closed) for
    // the next write of the same file.
    void keepBlocks(std::unique_ptr<TagFileBlocks> blocks, bool keepOpen = false);
    void readVorbisKind(Kind kind, const TagFileBlocks* blocks); // FLAC and Ogg (Vorbis, Opus)
    void writeVorbisKind(Kind kind);
    // Writes, rewrites or removes the ID3v2 tag as the switches ask;
    // `beforeWrite` gets the tag about to be written.
    void writeId3v2(bool wanted, bool removeUnwanted, bool removeFirst, TagFileEdit* edit = nullptr,
                    const std::function<void(TID3v2&)>& beforeWrite = {});
    // How many of the tags of the file (by name) a save of `kind` writes or
    // removes.
    int stepsByName(Kind kind) const;
    // The by-name writers of FLAC, Ogg and the tag kinds written without
    // the shared view.
    void writeByName(Kind kind);
    void noteWrite(bool ok, const QString& what);

    std::shared_ptr<QStringList> m_extra;
    std::unique_ptr<TagFileBlocks> m_blocks; // the current file's head and tail as last read
    QString m_openFor; // the file m_blocks holds open for the next write ("" none)
    TTAGRec m_rec;
    QString m_tagVersions;
    std::array<bool, 18> m_switches{};
    QString m_givenName;
    QString m_fileName;
    // The file the by-name writers change: the file itself, or a copy of it
    // that takes its place once every tag of the save was written.
    QString m_writeTo;
    bool m_reloadPending = true;
    bool m_lastWriteOk = true;
    QStringList m_lastWriteErrors;
};

} // namespace kv::tags
