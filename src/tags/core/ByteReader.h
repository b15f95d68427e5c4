/*
 * A cursor over a read-only byte span for parsing tag data. Each integer, byte-run and sub-reader
 * read checks remaining() first, advances the position only on success, and otherwise sets a
 * sticky failed flag that ok() reports, so a parser may run a sequence of reads and test ok()
 * once, or test each optional. sub() hands out a separate reader over a slice, whose failures do
 * not touch the parent's flag.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace kv::tags {

// Bounds-checked reading over a byte span. Every read past the end fails
// (returns nullopt / false and sets the failed flag); nothing ever reads
// outside the span. Parsers check `ok()` or each result.
class ByteReader {
public:
    // An empty span: every read fails.
    ByteReader() = default;
    explicit ByteReader(std::span<const std::byte> data) : m_data(data) {}
    // The span does not own the bytes; they must outlive the reader and its sub-readers.
    ByteReader(const void* data, std::size_t size)
        : m_data(static_cast<const std::byte*>(data), size) {}

    std::size_t size() const { return m_data.size(); }
    std::size_t pos() const { return m_pos; }
    // Yields 0 rather than wrapping should the position ever lie beyond the end.
    std::size_t remaining() const { return m_pos <= m_data.size() ? m_data.size() - m_pos : 0; }
    // Sticky: no later successful read clears it, and nothing in the class resets it.
    bool ok() const { return !m_failed; }
    bool atEnd() const { return m_pos >= m_data.size(); }
    std::span<const std::byte> data() const { return m_data; }

    // Seeking to exactly size() is allowed and leaves atEnd() true; a failed seek keeps the old
    // position.
    bool seek(std::size_t pos) {
        if (pos > m_data.size())
            return fail();
        m_pos = pos;
        return true;
    }
    bool skip(std::size_t n) {
        if (n > remaining())
            return fail();
        m_pos += n;
        return true;
    }

    std::optional<std::uint8_t> u8() {
        if (remaining() < 1)
            return failed<std::uint8_t>();
        return static_cast<std::uint8_t>(m_data[m_pos++]);
    }
    std::optional<std::uint16_t> u16le() { return uint<std::uint16_t, 2, false>(); }
    std::optional<std::uint16_t> u16be() { return uint<std::uint16_t, 2, true>(); }
    std::optional<std::uint32_t> u24be() { return uint<std::uint32_t, 3, true>(); }
    std::optional<std::uint32_t> u24le() { return uint<std::uint32_t, 3, false>(); }
    std::optional<std::uint32_t> u32le() { return uint<std::uint32_t, 4, false>(); }
    std::optional<std::uint32_t> u32be() { return uint<std::uint32_t, 4, true>(); }
    std::optional<std::uint64_t> u64le() { return uint<std::uint64_t, 8, false>(); }
    std::optional<std::uint64_t> u64be() { return uint<std::uint64_t, 8, true>(); }

    // `n` bytes as a sub-span; nullopt when fewer remain.
    std::optional<std::span<const std::byte>> bytes(std::size_t n) {
        if (n > remaining())
            return failed<std::span<const std::byte>>();
        auto s = m_data.subspan(m_pos, n);
        m_pos += n;
        return s;
    }
    // Copies `n` bytes into `out`.
    bool read(void* out, std::size_t n) {
        if (n > remaining())
            return fail();
        std::memcpy(out, m_data.data() + m_pos, n);
        m_pos += n;
        return true;
    }
    // Whether the next bytes equal `magic` (does not move).
    bool peekEquals(std::string_view magic) const {
        // A probe rather than a read: too few bytes give false without setting the failed flag.
        if (magic.size() > remaining())
            return false;
        return std::memcmp(m_data.data() + m_pos, magic.data(), magic.size()) == 0;
    }
    // A reader over the next `n` bytes; this reader moves past them.
    std::optional<ByteReader> sub(std::size_t n) {
        auto b = bytes(n);
        if (!b)
            return std::nullopt;
        return ByteReader(*b);
    }

private:
    bool fail() {
        m_failed = true;
        return false;
    }
    template <typename T> std::optional<T> failed() {
        m_failed = true;
        return std::nullopt;
    }
    // Big-endian shifts the running value left per byte; little-endian puts byte i at bit 8·i. For
    // bytes 01 02 03, u24be gives 0x010203 and u24le 0x030201, both held in a uint32_t; the
    // position moves only after all N bytes.
    template <typename T, int N, bool BigEndian> std::optional<T> uint() {
        if (remaining() < static_cast<std::size_t>(N))
            return failed<T>();
        T v = 0;
        for (int i = 0; i < N; ++i) {
            const auto b = static_cast<T>(static_cast<std::uint8_t>(m_data[m_pos + static_cast<std::size_t>(i)]));
            if constexpr (BigEndian)
                v = static_cast<T>((v << 8) | b);
            else
                v = static_cast<T>(v | (b << (8 * i)));
        }
        m_pos += static_cast<std::size_t>(N);
        return v;
    }

    std::span<const std::byte> m_data;
    std::size_t m_pos = 0;
    bool m_failed = false;
};

} // namespace kv::tags
