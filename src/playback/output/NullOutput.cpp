/*
 * A test output driven by hand. open only records the source and format and counts opens, and play
 * and cancel set the running flag. advance renders the requested bytes into a reused scratch
 * buffer, optionally keeps them, and hands them to consumed for subclasses.
 */
#include "playback/output/NullOutput.h"

namespace kv::playback {

bool NullOutput::open(const TWaveFormat& format, AudioSource* source, QString* error) {
    Q_UNUSED(error);
    m_source = source;
    m_format = format;
    m_running = false;
    ++m_opens;
    return true;
}

void NullOutput::close() {
    m_source = nullptr;
    m_running = false;
}

std::size_t NullOutput::advance(std::size_t bytes) {
    if (!m_source || !m_running || bytes == 0)
        return 0;
    m_scratch.resize(static_cast<qsizetype>(bytes));
    auto* p = reinterpret_cast<std::uint8_t*>(m_scratch.data());
    m_source->render(p, bytes);
    if (m_keep)
        m_pulled.append(m_scratch);
    consumed(p, bytes);
    return bytes;
}

} // namespace kv::playback
