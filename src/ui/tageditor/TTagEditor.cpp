/*
 * Implements the tag editor panel: a tool bar, a grid of tag fields, a lyrics page and a read-only
 * table of further tag items, backed by a TTagEditService that holds the editor state and writes
 * the tags. Each service call is bracketed the same way. widgetsToState copies texts, enabled
 * states, toggles and per-field changed flags into the service state, the service acts, and
 * stateToWidgets writes the result back with FFilling set so the refill is not taken for user
 * edits. An event filter turns Enter into save and Ctrl+Enter into rewrite, and maps digit keys
 * onto the rating lists.
 */
#include "ui/tageditor/TTagEditor.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "library/LibraryService.h"
#include "library/worklist/WorkList.h"
#include "platform/NativePath.h"
#include "tags/core/KRVLTag.h"
#include "ui/organise/TFileExists1.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv::ui {

using tagedit::EditorText;
using tagedit::TTagEditorState;

namespace {

// Name of the dynamic property each watched field carries: true once the user has edited it since
// the last fill, and read back into the state's changed flags.
constexpr const char* ChangedProperty = "kvChanged";

// Rating entry i is shown as i copies of one character, so entry 0 shows blank.
QString stars(int n) {
    return QString(n, QChar(0x2605)); // shown for n copies of U+00B6
}

QString comboText(const QComboBox* c) {
    return c->isEditable() ? c->currentText() : c->currentText();
}

void setComboText(QComboBox* c, const QString& text) {
    // Signals are blocked so setting the text neither emits activated nor marks the box changed.
    // For a non-editable box, a text that is not in the list gives index -1, which leaves no entry
    // selected.
    const QSignalBlocker block(c);
    if (c->isEditable())
        c->setEditText(text);
    else
        c->setCurrentIndex(c->findText(text));
}

// Picks the suggestion-list section for a combo box by its object name; every name other than the
// album artist and group boxes maps to "Moods", including the mood box.
QString settingsSection(const QString& name) {
    if (name == u"ID3AlbumArtist")
        return QStringLiteral("Album Artists");
    if (name == u"ID3Group")
        return QStringLiteral("Groups");
    return QStringLiteral("Moods");
}

} // namespace

TTagEditor::TTagEditor(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TABTag"));
    // The editor's own library service is used until setLibrary supplies another, so the service
    // always has a library.
    FOwnLibrary = std::make_unique<library::LibraryService>();
    FTag = std::make_unique<tags::TKRVLTag>();
    if (Settings* s = settings())
        FTag->SetTagVersions(s->get(keys::TagVersions));
    FService = std::make_unique<tagedit::TTagEditService>(*FOwnLibrary, *FTag);
    FService->setUi(this);
    // The widgets must exist before ClearEditor, which reads them into the state and writes the
    // cleared state back.
    buildTagPage();
    ClearEditor();
}

TTagEditor::~TTagEditor() = default;

void TTagEditor::setLibrary(library::LibraryService* lib) {
    // A null library switches back to the editor's own one.
    FService->setLibrary(lib ? *lib : *FOwnLibrary);
}

void TTagEditor::setHook(library::TagWriteHook* hook) {
    FService->setHook(hook);
}

void TTagEditor::buildTagPage() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 2, 6, 4);
    outer->setSpacing(4);

    ToolBarT = new QToolBar(this);
    ToolBarT->setObjectName(QStringLiteral("ToolBarT"));
    ToolBarT->setIconSize(QSize(16, 16));
    // Creates a text-only tool button, adds it to the given bar and keeps the bar's action for it
    // under "kvAction", where stateToWidgets finds it.
    const auto button = [this](QToolBar* bar, const char* name, const QString& text, const QString& hint,
                               bool checkable) {
        auto* b = new QToolButton(bar);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolTip(hint);
        b->setCheckable(checkable);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // A widget on a tool bar is shown and hidden through its action.
        b->setProperty("kvAction", QVariant::fromValue(bar->addWidget(b)));
        return b;
    };
    Bar_SaveTag = button(ToolBarT, "Bar_SaveTag", QStringLiteral("Save"),
                         QStringLiteral("Save tag information (enter or Ctrl+S)"), false);
    Bar_RewriteTag = button(ToolBarT, "Bar_RewriteTag", QStringLiteral("Rewrite"),
                            QStringLiteral("Rewrite and save tag information (Cltr+enter or Ctrl+Shift+S)"), false);
    ToolBarT->addSeparator();
    Bar_SaveProperCase = button(ToolBarT, "Bar_SaveProperCase", QStringLiteral("Proper case"),
                                QStringLiteral("Use proper word casing (Ctrl+Shift+P)"), true);
    Bar_SaveNoComment = button(ToolBarT, "Bar_SaveNoComment", QStringLiteral("No comment"),
                               QStringLiteral("Always remove default comment (Ctrl+Shift+C)"), true);
    BAR_SaveNoUnused = button(ToolBarT, "BAR_SaveNoUnused", QStringLiteral("Clean"),
                              QStringLiteral("Always remove all \"Non Korvalune\" TAGs (Ctrl+Shift+U)"), true);
    Bar_SaveAlbumArtist = button(ToolBarT, "Bar_SaveAlbumArtist", QStringLiteral("Album artist"),
                                 QStringLiteral("Enable ALBUM ARTIST (Ctrl+Shift+V)"), true);
    Bar_RenumberSongs = button(ToolBarT, "Bar_RenumberSongs", QStringLiteral("Renumber"),
                               QStringLiteral("Renumber songs (Ctrl+R)"), true);
    Bar_RenumberSongs->setEnabled(false); // down only while the renumbering tool runs
    ToolBarT->addSeparator();
    Bar_GetImage = button(ToolBarT, "Bar_GetImage", QStringLiteral("Image from tag"),
                          QStringLiteral("Create image file from tag"), false);
    Bar_DeleteImage = button(ToolBarT, "Bar_DeleteImage", QStringLiteral("Delete images"),
                             QStringLiteral("Delete all images from selected song tag"), false);
    Bar_GetImage->setEnabled(false);
    outer->addWidget(ToolBarT);

    // A shortcut clicks its button as if pressed, so the checkable ones toggle; Enter and
    // Ctrl+Enter from the hints are handled in eventFilter instead.
    Bar_SaveProperCase->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    Bar_SaveNoComment->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+C")));
    BAR_SaveNoUnused->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+U")));
    Bar_SaveAlbumArtist->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+V")));
    Bar_SaveTag->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    Bar_RewriteTag->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));

    auto* body = new QHBoxLayout;
    body->setSpacing(12);
    FGrid = new QGridLayout;
    FGrid->setHorizontalSpacing(6);
    FGrid->setVerticalSpacing(3);
    // Every field made here is watched, so user edits set its changed flag, and its key and focus
    // events pass through eventFilter.
    const auto line = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        watch(e);
        return e;
    };
    const auto combo = [this](const char* name, bool editable) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(name));
        c->setEditable(editable);
        // NoInsert keeps typed text out of the drop-down list; entries are added only through
        // rememberSuggestion or the preset genres.
        if (editable)
            c->setInsertPolicy(QComboBox::NoInsert);
        c->setMinimumContentsLength(10);
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        watch(c);
        return c;
    };
    const auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    ID3LTitle = label("ID3LTitle", QStringLiteral("Title"));
    ID3LArtist = label("ID3LArtist", QStringLiteral("Artist"));
    ID3LAlbum = label("ID3LAlbum", QStringLiteral("Album"));
    ID3LAlbumArtist = label("ID3LAlbumArtist", QStringLiteral("Album artist"));
    ID3Title = line("ID3Title");
    ID3Track = line("ID3Track");
    ID3Tracks = line("ID3Tracks");
    ID3Artist = line("ID3Artist");
    ID3Album = line("ID3Album");
    ID3AlbumArtist = combo("ID3AlbumArtist", true);
    ID3Disc = line("ID3Disc");
    ID3Discs = line("ID3Discs");
    ID3Year = line("ID3Year");
    ID3Genre = combo("ID3Genre", true);
    ID3Genre->addItems(tagedit::EditorGenres());
    ID3Group = combo("ID3Group", true);
    ID3Mood = combo("ID3Mood", true);
    ID3Rating = combo("ID3Rating", false);
    ID3Albumrating = combo("ID3Albumrating", false);
    // Both rating lists get one entry per RatingEntries item, with that item as data;
    // widgetsToState stores the list index itself as the rating.
    for (QComboBox* c : {ID3Rating, ID3Albumrating}) {
        for (int i = 0; i < tagedit::RatingEntries().size(); ++i)
            c->addItem(stars(i), tagedit::RatingEntries().at(i));
        c->setMinimumContentsLength(5);
    }
    for (QLineEdit* e : {ID3Track, ID3Tracks, ID3Disc, ID3Discs})
        e->setMaximumWidth(44);
    ID3Year->setMaximumWidth(60);
    ID3HasArt = new QCheckBox(QStringLiteral("TAG has albumart"), this);
    ID3HasArt->setObjectName(QStringLiteral("ID3HasArt"));
    ID3Haslyrics = new QCheckBox(QStringLiteral("TAG has lyrics"), this);
    ID3Haslyrics->setObjectName(QStringLiteral("ID3Haslyrics"));
    watch(ID3HasArt);
    watch(ID3Haslyrics);
    ID3Comment = new QPlainTextEdit(this);
    ID3Comment->setObjectName(QStringLiteral("ID3Comment"));
    ID3Comment->setMaximumHeight(46);
    ID3Comment->setTabChangesFocus(true);
    ID3Comment->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    watch(ID3Comment);

    // Left: title, artist, album and album artist (the artist row moves with
    // the album-artist mode); right: numbers, genre, group, mood, ratings.
    auto* numbers = new QHBoxLayout;
    numbers->setSpacing(4);
    numbers->addWidget(label("ID3LTrack", QStringLiteral("Track")));
    numbers->addWidget(ID3Track);
    numbers->addWidget(label("ID3LTracks", QStringLiteral("of")));
    numbers->addWidget(ID3Tracks);
    numbers->addSpacing(8);
    numbers->addWidget(label("ID3LDisc", QStringLiteral("Disc")));
    numbers->addWidget(ID3Disc);
    numbers->addWidget(label("ID3LDiscs", QStringLiteral("of")));
    numbers->addWidget(ID3Discs);
    numbers->addSpacing(8);
    numbers->addWidget(label("ID3LYear", QStringLiteral("Year")));
    numbers->addWidget(ID3Year);
    numbers->addStretch(1);
    // Grid rows: 0 title; 1 to 3 artist, album and album artist as placed by placeArtistRow; 4
    // comment; 5 the track, disc and year row.
    FGrid->addWidget(ID3LTitle, 0, 0);
    FGrid->addWidget(ID3Title, 0, 1);
    FGrid->addWidget(label("ID3LComment", QStringLiteral("Comment")), 4, 0, Qt::AlignTop);
    FGrid->addWidget(ID3Comment, 4, 1);
    FGrid->addLayout(numbers, 5, 1);
    FGrid->setColumnStretch(1, 1);
    // FGrid and all six artist and album widgets must exist before this call.
    placeArtistRow();
    body->addLayout(FGrid, 3);

    auto* right = new QGridLayout;
    right->setHorizontalSpacing(6);
    right->setVerticalSpacing(3);
    int r = 0;
    // Captures the row counter by reference, so each call fills the next row of the right-hand
    // grid.
    const auto addRight = [&](const char* name, const QString& text, QWidget* w) {
        right->addWidget(label(name, text), r, 0);
        right->addWidget(w, r, 1);
        ++r;
    };
    addRight("ID3LGenre", QStringLiteral("Genre"), ID3Genre);
    addRight("ID3LGroup", QStringLiteral("Group"), ID3Group);
    addRight("ID3LMood", QStringLiteral("Mood"), ID3Mood);
    addRight("ID3LRating", QStringLiteral("Rating"), ID3Rating);
    addRight("ID3LAlbumrating", QStringLiteral("Album rating"), ID3Albumrating);
    right->addWidget(ID3HasArt, r++, 1);
    right->addWidget(ID3Haslyrics, r++, 1);
    right->setColumnStretch(1, 1);
    // A stretch in the row after the last one keeps the fields packed at the top.
    right->setRowStretch(r, 1);
    body->addLayout(right, 2);
    outer->addLayout(body, 1);

    FStatus = new QLabel(this);
    FStatus->setObjectName(QStringLiteral("TagEditorStatus"));
    FStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    outer->addWidget(FStatus);

    // Lyrics page.
    FLyricsPage = new QWidget;
    // The page is created without a parent; attachTabs adds it to the tab widget, which then owns
    // it.
    FLyricsPage->setObjectName(QStringLiteral("TABLyrics"));
    auto* lyricsLayout = new QVBoxLayout(FLyricsPage);
    lyricsLayout->setContentsMargins(6, 2, 6, 4);
    auto* lyricsBar = new QToolBar(FLyricsPage);
    lyricsBar->setObjectName(QStringLiteral("ToolBarLyrics"));
    Bar_SaveSongLyric = button(lyricsBar, "Bar_SaveSongLyric", QStringLiteral("Save"),
                               QStringLiteral("Save tag information (enter or Ctrl+S)"), false);
    Bar_DeleteSongLyrics = button(lyricsBar, "Bar_DeleteSongLyrics", QStringLiteral("Clear lyrics"),
                                  QStringLiteral("Clear lyrics and save to tag"), false);
    lyricsLayout->addWidget(lyricsBar);
    Lyrics = new QPlainTextEdit(FLyricsPage);
    Lyrics->setObjectName(QStringLiteral("Lyrics"));
    watch(Lyrics);
    lyricsLayout->addWidget(Lyrics, 1);

    // EXT Info grid.
    FExtGrid = new QTableWidget(0, 3);
    // This grid also has no parent until attachTabs. stateToWidgets refills it from the state's
    // "|"-separated lines, and no cell can be edited.
    FExtGrid->setObjectName(QStringLiteral("TABExt"));
    FExtGrid->setHorizontalHeaderLabels({QStringLiteral("Tag"), QStringLiteral("Description"), QStringLiteral("Value")});
    FExtGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    FExtGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    FExtGrid->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    FExtGrid->verticalHeader()->setVisible(false);
    FExtGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FExtGrid->setSelectionBehavior(QAbstractItemView::SelectRows);

    connect(Bar_SaveTag, &QToolButton::clicked, this, &TTagEditor::Bar_SaveTagClick);
    // Both Save buttons share one slot, so saving from the lyrics page runs the same save as the
    // tag page.
    connect(Bar_SaveSongLyric, &QToolButton::clicked, this, &TTagEditor::Bar_SaveTagClick);
    connect(Bar_RewriteTag, &QToolButton::clicked, this, &TTagEditor::Bar_RewriteTagClick);
    connect(Bar_DeleteSongLyrics, &QToolButton::clicked, this, &TTagEditor::Bar_DeleteSongLyricsClick);
    connect(Bar_SaveAlbumArtist, &QToolButton::clicked, this, &TTagEditor::Bar_SaveAlbumArtistClick);
    connect(Bar_DeleteImage, &QToolButton::clicked, this, &TTagEditor::Bar_DeleteImageClick);
}

// The artist row sits below the title in album-artist mode and below the
// album otherwise; the album-artist row follows the album.
void TTagEditor::placeArtistRow() {
    // Every widget is taken out first, so that re-adding puts each one in exactly one cell.
    for (QWidget* w : {static_cast<QWidget*>(ID3LArtist), static_cast<QWidget*>(ID3Artist),
                       static_cast<QWidget*>(ID3LAlbum), static_cast<QWidget*>(ID3Album),
                       static_cast<QWidget*>(ID3LAlbumArtist), static_cast<QWidget*>(ID3AlbumArtist)})
        FGrid->removeWidget(w);
    if (FAlbumArtistOn) {
        FGrid->addWidget(ID3LArtist, 1, 0);
        FGrid->addWidget(ID3Artist, 1, 1);
        FGrid->addWidget(ID3LAlbum, 2, 0);
        FGrid->addWidget(ID3Album, 2, 1);
        FGrid->addWidget(ID3LAlbumArtist, 3, 0);
        FGrid->addWidget(ID3AlbumArtist, 3, 1);
        // Tab order follows the visual order of the rows.
        setTabOrder(ID3Title, ID3Artist);
        setTabOrder(ID3Artist, ID3Album);
        setTabOrder(ID3Album, ID3AlbumArtist);
    } else {
        FGrid->addWidget(ID3LAlbum, 1, 0);
        FGrid->addWidget(ID3Album, 1, 1);
        FGrid->addWidget(ID3LArtist, 2, 0);
        FGrid->addWidget(ID3Artist, 2, 1);
        // The album-artist row keeps row 3 but is hidden and disabled below.
        FGrid->addWidget(ID3LAlbumArtist, 3, 0);
        FGrid->addWidget(ID3AlbumArtist, 3, 1);
        setTabOrder(ID3Title, ID3Album);
        setTabOrder(ID3Album, ID3Artist);
    }
    ID3LAlbumArtist->setVisible(FAlbumArtistOn);
    ID3AlbumArtist->setVisible(FAlbumArtistOn);
    ID3LAlbumArtist->setEnabled(FAlbumArtistOn);
    ID3AlbumArtist->setEnabled(FAlbumArtistOn);
}

void TTagEditor::attachTabs(QTabWidget* tabs) {
    // Kept so that stateToWidgets can show or hide the lyrics and EXT Info tabs; until this is
    // called, that step is skipped.
    FTabs = tabs;
    tabs->addTab(this, QStringLiteral("TAG Info"));
    tabs->addTab(FLyricsPage, QStringLiteral("Lyrics"));
    // "EXT Info" shows while the editor holds no song and then only for a
    // song with further tag items.
    tabs->addTab(FExtGrid, QStringLiteral("EXT Info"));
}

// ---------------------------------------------------------------- changed flags

void TTagEditor::watch(QWidget* box) {
    // Key presses and focus loss of the box go through eventFilter; the changed flag starts false.
    box->installEventFilter(this);
    box->setProperty(ChangedProperty, false);
    // Programmatic fills run with FFilling set, so only user actions mark the box changed.
    const auto mark = [this, box] {
        if (!FFilling)
            box->setProperty(ChangedProperty, true);
    };
    if (auto* e = qobject_cast<QLineEdit*>(box)) {
        // textEdited fires only on user typing, not on setText.
        connect(e, &QLineEdit::textEdited, this, mark);
    } else if (auto* c = qobject_cast<QComboBox*>(box)) {
        if (c->isEditable()) {
            // An editable combo's typing happens in its line edit. That line edit is watched too
            // and carries a kvBox property pointing back to the combo, so eventFilter treats its
            // events as the combo's.
            connect(c->lineEdit(), &QLineEdit::textEdited, this, mark);
            c->lineEdit()->installEventFilter(this);
            c->lineEdit()->setProperty("kvBox", QVariant::fromValue(static_cast<QObject*>(c)));
        }
        // activated fires only when the user chooses from the list.
        connect(c, &QComboBox::activated, this, mark);
    } else if (auto* m = qobject_cast<QPlainTextEdit*>(box)) {
        // A plain text edit has only textChanged, which also fires on setPlainText, hence the
        // FFilling check inside.
        connect(m, &QPlainTextEdit::textChanged, this, [this, m, mark] {
            if (FFilling)
                return;
            mark();
            // Starting to edit the comment releases "Always remove default comment".
            if (m == ID3Comment)
                Bar_SaveNoComment->setChecked(false);
        });
    } else if (auto* k = qobject_cast<QCheckBox*>(box)) {
        // clicked, unlike toggled, is not emitted by setChecked.
        connect(k, &QCheckBox::clicked, this, mark);
    }
}

bool TTagEditor::isChanged(QWidget* box) const {
    return box->property(ChangedProperty).toBool();
}

void TTagEditor::setChanged(QWidget* box, bool changed) {
    box->setProperty(ChangedProperty, changed);
}

bool TTagEditor::eventFilter(QObject* watched, QEvent* event) {
    // On focus loss, a changed album artist, group or mood text is offered to the suggestion list;
    // returning false lets the focus change proceed normally.
    if (event->type() == QEvent::FocusOut) {
        QObject* box = watched;
        if (const QVariant v = watched->property("kvBox"); v.isValid())
            box = v.value<QObject*>();
        for (QComboBox* c : {ID3AlbumArtist, ID3Group, ID3Mood})
            if (box == c && isChanged(c))
                rememberSuggestion(c, settingsSection(c->objectName()));
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Events from an editable combo's line edit are resolved to the combo itself.
    QObject* box = watched;
    if (const QVariant v = watched->property("kvBox"); v.isValid())
        box = v.value<QObject*>();
    // Digit keys pick a rating entry; the list counts as changed in any case.
    if ((box == ID3Rating || box == ID3Albumrating) && key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9) {
        auto* c = static_cast<QComboBox*>(box);
        const int d = key->key() - Qt::Key_0;
        // Digit d selects entry d, e.g. key 3 picks entry 3 of a list with at least four entries.
        // Key 0 and digits past the end leave the selection unchanged, but the key is still
        // consumed and the list marked changed.
        if (d != 0 && d < c->count())
            c->setCurrentIndex(d);
        setChanged(c, true);
        return true;
    }
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    // Enter in the lyrics keeps its normal meaning of a new line.
    if (box == Lyrics)
        return false;
    // While a combo's drop-down is open, Enter picks the highlighted entry instead of saving.
    for (QComboBox* c : {ID3AlbumArtist, ID3Genre, ID3Albumrating, ID3Rating, ID3Mood, ID3Group})
        if (box == c && c->view()->isVisible())
            return false;
    // The keypad flag is ignored, so keypad Enter acts like the main Enter key.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier) {
        Bar_RewriteTagClick();
        return true;
    }
    // With Shift, Alt or any other combination, Enter is left to the field.
    if (mods != Qt::NoModifier)
        return false;
    // When the CommentIsMemo setting is on, Enter in the comment box inserts a line break instead
    // of saving.
    if (box == ID3Comment && settings() && settings()->get(keys::CommentIsMemo))
        return false;
    Bar_SaveTagClick();
    return true;
}

void TTagEditor::rememberSuggestion(QComboBox* box, const QString& section) {
    // The current items and text go to RememberSuggestion, which returns the updated list for the
    // section.
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    const QString text = box->currentText();
    list = tagedit::TTagEditService::RememberSuggestion(section, text, list);
    const QSignalBlocker block(box);
    // The list is rebuilt only when its length changed; the typed text is set again afterwards in
    // every case, with signals blocked throughout.
    if (box->count() != list.size()) {
        box->clear();
        box->addItems(list);
    }
    box->setEditText(text);
}

// ---------------------------------------------------------------- state

void TTagEditor::widgetsToState() {
    // Copies every field into the service state: its text, its changed flag and, for the one-line
    // fields and combos, its enabled state. Callers run this before any service call, so the
    // service sees unsaved edits and the toggle buttons.
    TTagEditorState& st = FService->state();
    const auto text = [this](QLineEdit* e, EditorText& b) {
        b.text = e->text();
        b.changed = isChanged(e);
        b.enabled = e->isEnabled();
    };
    const auto combo = [this](QComboBox* c, EditorText& b) {
        b.text = comboText(c);
        b.changed = isChanged(c);
        b.enabled = c->isEnabled();
    };
    text(ID3Title, st.ID3Title);
    text(ID3Track, st.ID3Track);
    text(ID3Tracks, st.ID3Tracks);
    text(ID3Artist, st.ID3Artist);
    text(ID3Album, st.ID3Album);
    text(ID3Disc, st.ID3Disc);
    text(ID3Discs, st.ID3Discs);
    text(ID3Year, st.ID3Year);
    combo(ID3AlbumArtist, st.ID3AlbumArtist);
    combo(ID3Genre, st.ID3Genre);
    combo(ID3Group, st.ID3Group);
    combo(ID3Mood, st.ID3Mood);
    st.ID3Comment.text = ID3Comment->toPlainText();
    st.ID3Comment.changed = isChanged(ID3Comment);
    // Line ends are normalised to CRLF: CRLF is first folded to LF, then every LF is widened, so
    // "a\r\nb\nc" becomes "a\r\nb\r\nc" with no doubled CR.
    st.Lyrics.text = Lyrics->toPlainText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\n', QStringLiteral("\r\n"));
    st.Lyrics.changed = isChanged(Lyrics);
    // A rating list with nothing selected (index -1) is stored as entry 0.
    st.ID3Rating = {ID3Rating->currentIndex() < 0 ? 0 : ID3Rating->currentIndex(), isChanged(ID3Rating)};
    st.ID3Albumrating = {ID3Albumrating->currentIndex() < 0 ? 0 : ID3Albumrating->currentIndex(),
                         isChanged(ID3Albumrating)};
    st.ID3HasArt = {ID3HasArt->isChecked(), ID3HasArt->isEnabled(), isChanged(ID3HasArt)};
    st.ID3Haslyrics = {ID3Haslyrics->isChecked(), ID3Haslyrics->isEnabled(), isChanged(ID3Haslyrics)};
    st.Bar_SaveProperCase = Bar_SaveProperCase->isChecked();
    st.Bar_SaveNoComment = Bar_SaveNoComment->isChecked();
    st.BAR_SaveNoUnused = BAR_SaveNoUnused->isChecked();
    st.Bar_SaveAlbumArtist = Bar_SaveAlbumArtist->isChecked();
    st.Bar_RenumberSongs = Bar_RenumberSongs->isChecked();
    st.albumArtistVisible = FAlbumArtistOn;
}

void TTagEditor::stateToWidgets() {
    const TTagEditorState& st = FService->state();
    // FFilling stays set to the end, so the signals from these setters neither mark fields changed
    // nor release the no-comment toggle; the changed flags are then copied from the state
    // explicitly.
    FFilling = true;
    const auto text = [this](QLineEdit* e, const EditorText& b) {
        e->setText(b.text);
        e->setEnabled(b.enabled);
        setChanged(e, b.changed);
    };
    text(ID3Title, st.ID3Title);
    text(ID3Track, st.ID3Track);
    text(ID3Tracks, st.ID3Tracks);
    text(ID3Artist, st.ID3Artist);
    text(ID3Album, st.ID3Album);
    text(ID3Disc, st.ID3Disc);
    text(ID3Discs, st.ID3Discs);
    text(ID3Year, st.ID3Year);
    for (auto [c, b] : {std::pair{ID3AlbumArtist, &st.ID3AlbumArtist}, {ID3Genre, &st.ID3Genre},
                        {ID3Group, &st.ID3Group}, {ID3Mood, &st.ID3Mood}}) {
        setComboText(c, b->text);
        setChanged(c, b->changed);
    }
    ID3Comment->setPlainText(st.ID3Comment.text);
    setChanged(ID3Comment, st.ID3Comment.changed);
    QString lyrics = st.Lyrics.text;
    // The editor shows plain LF line ends; widgetsToState turns them back into CRLF.
    Lyrics->setPlainText(lyrics.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    setChanged(Lyrics, st.Lyrics.changed);
    ID3Rating->setCurrentIndex(st.ID3Rating.index);
    setChanged(ID3Rating, st.ID3Rating.changed);
    ID3Albumrating->setCurrentIndex(st.ID3Albumrating.index);
    setChanged(ID3Albumrating, st.ID3Albumrating.changed);
    ID3HasArt->setChecked(st.ID3HasArt.checked);
    ID3HasArt->setEnabled(st.ID3HasArt.enabled);
    setChanged(ID3HasArt, st.ID3HasArt.changed);
    ID3Haslyrics->setChecked(st.ID3Haslyrics.checked);
    ID3Haslyrics->setEnabled(st.ID3Haslyrics.enabled);
    setChanged(ID3Haslyrics, st.ID3Haslyrics.changed);
    Bar_SaveAlbumArtist->setChecked(st.Bar_SaveAlbumArtist);
    // The rows move only when the mode actually changes.
    if (FAlbumArtistOn != st.albumArtistVisible) {
        FAlbumArtistOn = st.albumArtistVisible;
        placeArtistRow();
    }
    // The album-artist box is enabled only when the state allows it and album-artist mode is on.
    ID3AlbumArtist->setEnabled(st.ID3AlbumArtist.enabled && FAlbumArtistOn);
    // The image buttons are shown or hidden through the tool bar actions stored under kvAction.
    for (QToolButton* b : {Bar_GetImage, Bar_DeleteImage})
        if (auto* a = b->property("kvAction").value<QAction*>())
            a->setVisible(st.imageButtonsVisible);
    FStatus->setText(platform::displayPath(st.status)); // names that are not UTF-8 show U+FFFD
    FExtGrid->setRowCount(0);
    for (const QString& lineText : st.extLines) {
        // Each line splits at "|": the first part is the tag, the second the description, and
        // everything after, rejoined with "|", is the value. For example, "A|B|C|D" gives A, B and
        // "C|D", and missing parts come out empty.
        const QStringList parts = lineText.split(u'|');
        const int row = FExtGrid->rowCount();
        FExtGrid->insertRow(row);
        for (int c = 0; c < 3; ++c)
            FExtGrid->setItem(row, c, new QTableWidgetItem(c < 2 ? parts.value(c) : parts.mid(2).join(u'|')));
    }
    if (FTabs) {
        FTabs->setTabVisible(FTabs->indexOf(FLyricsPage), st.lyricsTabVisible);
        FTabs->setTabVisible(FTabs->indexOf(FExtGrid), st.extTabVisible);
    }
    FFilling = false;
}

// ---------------------------------------------------------------- filling

void TTagEditor::ShowFile(const QString& file, const tagedit::TTagEditService::Selection& sel) {
    // An empty file name clears the editor instead of loading a tag.
    if (file.isEmpty()) {
        ClearEditor();
        return;
    }
    ShowTagInEditor(FTag->SetFileName(file), sel);
    // Set after ShowTagInEditor, which stored the record's own file name, and set even when a
    // running work list made ShowTagInEditor return early.
    FCurrentFile = file; // as the library stores it
}

void TTagEditor::ShowTagInEditor(const tags::TTAGRec& rec, const tagedit::TTagEditService::Selection& sel) {
    // While the service is inside a work list, the widgets are left alone.
    if (FService->inWorkList())
        return;
    widgetsToState(); // keeps the toggles
    FCurrentFile = rec.FileName;
    // The selection is kept so that runSave can show the same song again after a save.
    FSelection = sel;
    FService->ShowTagInEditor(rec, sel);
    stateToWidgets();
}

void TTagEditor::ClearEditor() {
    widgetsToState();
    // After the state is cleared, the title and track fields are set enabled again before the
    // widgets are refilled.
    FService->state().clear();
    FService->state().ID3Title.enabled = true;
    FService->state().ID3Track.enabled = true;
    FCurrentFile.clear();
    stateToWidgets();
}

void TTagEditor::SetAlbumArtistMode(bool on) {
    // Same bracket as every service call: widgets to state, the service switches the mode, then
    // state back to widgets, which moves the artist rows if the mode changed.
    widgetsToState();
    FService->SetAlbumArtistMode(on);
    stateToWidgets();
}

// ---------------------------------------------------------------- commands

void TTagEditor::runSave(int mode) {
    // Mode 0 saves, 1 rewrites and 2 clears lyrics.
    if (FCurrentFile.isEmpty())
        return; // no current song
    widgetsToState();
    int written = 0;
    if (MakeWorkList) {
        // A work list from MakeWorkList takes precedence; when the callback is unset or returns
        // null, the plain file list below is used, and AfterSave runs only on that path.
        if (std::shared_ptr<library::TWorkList> work = MakeWorkList()) {
            if (mode == 1)
                written = FService->Rewrite(*work);
            else if (mode == 2)
                written = FService->ClearLyrics(*work);
            else
                written = FService->Save(*work);
            // The work list has restored the grids and shown the current
            // song again.
            stateToWidgets();
            emit saved(written);
            return;
        }
    }
    // The file list comes from the WorkList callback, or else is the current song alone; an empty
    // list also falls back to the current song.
    QStringList list = WorkList ? WorkList() : QStringList{FCurrentFile};
    if (list.isEmpty())
        list << FCurrentFile;
    MainState& ms = mainState();
    // FBusy is raised for the write and then restored to its earlier value rather than cleared, so
    // a caller that was already busy stays busy.
    const bool wasBusy = ms.FBusy;
    ms.FBusy = true;
    if (mode == 1)
        written = FService->Rewrite(list);
    else if (mode == 2)
        written = FService->ClearLyrics(list);
    else
        written = FService->Save(list);
    ms.FBusy = wasBusy;
    emit saved(written);
    // Without an AfterSave callback, the current song is reloaded through ShowFile with its kept
    // selection.
    if (AfterSave)
        AfterSave();
    else
        ShowFile(FCurrentFile, FSelection);
}

void TTagEditor::Bar_SaveTagClick() {
    runSave(0);
}

void TTagEditor::Bar_RewriteTagClick() {
    runSave(1);
}

void TTagEditor::Bar_DeleteSongLyricsClick() {
    // The lyrics box is unchecked and flagged changed, so the state passed to ClearLyrics records
    // the removal.
    ID3Haslyrics->setChecked(false);
    setChanged(ID3Haslyrics, true);
    runSave(2);
}

void TTagEditor::Bar_DeleteImageClick() {
    // The art box is unchecked and flagged changed, so the ordinary save that follows sees it as
    // an edited, unchecked field.
    ID3HasArt->setChecked(false);
    setChanged(ID3HasArt, true);
    runSave(0);
}

void TTagEditor::Bar_SaveAlbumArtistClick() {
    // The service works out the new album-artist state from the button's check; the widgets are
    // then refilled from that state.
    widgetsToState();
    FService->AlbumArtistButtonClicked(Bar_SaveAlbumArtist->isChecked());
    stateToWidgets();
}

// ---------------------------------------------------------------- TagEditorUi

void TTagEditor::showArtistColumn(bool shown) {
    // These TagEditorUi callbacks only re-emit as signals; whatever is connected does the work.
    emit artistColumnShown(shown);
}

void TTagEditor::albumDeleted(const QString& key) {
    emit albumRowDeleted(key);
}

void TTagEditor::rescanAlbumArt(const QString& songFile) {
    emit albumArtRescan(songFile);
}

bool TTagEditor::folderViewCurrent() {
    return mainState().FCurrentView == 3;
}

// The same "File already exists!" dialog as organising uses; the album named
// in its "Select" proposals is the one just written.
tagedit::ImageCollisionChoice TTagEditor::resolve(const QString& source, const QString& target,
                                                  const QString& proposed) {
    // Sizes are whole KB by integer division, e.g. 1,500 bytes gives 1; a file that does not exist
    // has size 0.
    organise::CollisionInfo info;
    info.source = source;
    info.target = target;
    info.sourceKb = QFileInfo(source).size() / 1024;
    info.targetKb = QFileInfo(target).size() / 1024;
    info.proposedName = QFileInfo(proposed).fileName();
    info.album = FTag->Record().Album;
    // The dialog runs modally, with the top-level window as its parent.
    TFileExists1 dialog(info, window());
    dialog.exec();
    const organise::CollisionChoice answer = dialog.choice();
    using C = tagedit::ImageCollisionChoice;
    switch (answer.action) {
    // Only the file-name part of the answer is returned; Cancel falls through to a
    // default-constructed choice.
    case organise::CollisionChoice::Rename: return {C::Rename, QFileInfo(answer.name).fileName()};
    case organise::CollisionChoice::Overwrite: return {C::Overwrite, {}};
    case organise::CollisionChoice::DeleteSource: return {C::DeleteSource, {}};
    case organise::CollisionChoice::Cancel: break;
    }
    return {};
}

} // namespace kv::ui
