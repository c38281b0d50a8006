#pragma once
// Exp-Golomb reading of H.264 and HEVC NAL unit payloads.

#include <cstdint>

namespace av {

// Reads bits of a NAL unit payload as stored, skipping emulation prevention bytes, and knows
// how many payload bits it has read and where in the stored bytes it is.
class NalBitReader {
public:
    NalBitReader(const uint8_t* data, int size) : m_data(data), m_size(size) {}
    bool ok() const { return !m_over; }
    int bit() {
        if (m_bit == 0) {
            if (m_zeros >= 2 && m_at < m_size && m_data[m_at] == 3) {
                ++m_at; // emulation prevention
                m_zeros = 0;
            }
            if (m_at >= m_size) {
                m_over = true;
                return 0;
            }
            m_cur = m_data[m_at++];
            m_zeros = m_cur == 0 ? m_zeros + 1 : 0;
        }
        const int b = (m_cur >> (7 - m_bit)) & 1;
        m_bit = (m_bit + 1) & 7;
        ++m_read;
        return b;
    }
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | uint32_t(bit());
        return v;
    }
    uint32_t ue() {
        int zeros = 0;
        while (bit() == 0) {
            if (!ok() || ++zeros > 31) {
                m_over = true;
                return 0;
            }
        }
        return zeros == 0 ? 0 : ((uint32_t(1) << zeros) - 1 + bits(zeros));
    }
    bool aligned() const { return m_bit == 0; }
    int64_t bitsRead() const { return m_read; }
    // The stored bytes read so far (whole bytes: call when aligned).
    int storedPosition() const { return m_at; }

private:
    const uint8_t* m_data;
    int m_size;
    int m_at = 0;
    int m_bit = 0;
    uint8_t m_cur = 0;
    int m_zeros = 0;
    int64_t m_read = 0;
    bool m_over = false;
};

} // namespace av
