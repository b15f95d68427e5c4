#include "tags/formats/mp4/TagLibCopyEdit.h"

#include "tags/core/FileRewrite.h"

namespace kv::tags {

TagLibCopyEdit::TagLibCopyEdit(QString fileName) : m_fileName(fileName), m_replace(std::move(fileName)) {}

TagLibCopyEdit::~TagLibCopyEdit() {
    cancel();
}

bool TagLibCopyEdit::open() {
    cancel();
    if (!isWritableFile(m_fileName))
        return false;
    // The copy is the replacement's temporary file: the whole original, then
    // TagLib's changes through its own handle.
    if (!m_replace.open() || !m_replace.copyFromOriginal(0) || !m_replace.flush()) {
        m_replace.cancel();
        return false;
    }
    m_copyName = m_replace.temporaryPath();
    return true;
}

bool TagLibCopyEdit::commit() {
    if (m_copyName.isEmpty())
        return false;
    m_copyName.clear();
    return m_replace.commit();
}

void TagLibCopyEdit::cancel() noexcept {
    m_replace.cancel();
    m_copyName.clear();
}

} // namespace kv::tags
