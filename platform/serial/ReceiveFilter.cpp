#include "serial/ReceiveFilter.h"

#include <cstring>

namespace ce {

ReceiveFilter::Result ReceiveFilter::process(const BYTE* bytes, size_t count, std::vector<BYTE>& queue)
{
    Result result;
    if (count == 0)
        return result;
    // Most reads carry no mark and nothing to drop: take them whole.
    if (!m_dcb.fNull && (!m_marked || (!m_marks.pending() && std::memchr(bytes, 0xFF, count) == nullptr))) {
        if (std::memchr(bytes, static_cast<BYTE>(m_dcb.EvtChar), count))
            result.events |= EV_RXFLAG;
        queue.insert(queue.end(), bytes, bytes + count);
        result.events |= EV_RXCHAR;
        return result;
    }
    if (!m_marked) {
        for (size_t i = 0; i < count; ++i)
            deliver(bytes[i], queue, result);
        return result;
    }
    m_marks.decode(bytes, count, [&](MarkedStream::Kind kind, BYTE b) {
        switch (kind) {
        case MarkedStream::Kind::Data: deliver(b, queue, result); break;
        case MarkedStream::Kind::Errored: errored(b, queue, result); break;
        case MarkedStream::Kind::Break:
            result.errors |= CE_BREAK;
            result.events |= EV_BREAK;
            break;
        }
    });
    return result;
}

void ReceiveFilter::countErrors(unsigned frame, unsigned parity)
{
    m_frame += frame;
    m_parity += parity;
}

void ReceiveFilter::deliver(BYTE b, std::vector<BYTE>& queue, Result& result)
{
    if (b == 0 && m_dcb.fNull)
        return;
    if (b == static_cast<BYTE>(m_dcb.EvtChar))
        result.events |= EV_RXFLAG;
    queue.push_back(b);
    result.events |= EV_RXCHAR;
}

void ReceiveFilter::errored(BYTE b, std::vector<BYTE>& queue, Result& result)
{
    bool parity;
    if (m_parity > 0) {
        --m_parity;
        parity = true;
    } else if (m_frame > 0) {
        --m_frame;
        parity = false;
    } else {
        parity = m_dcb.Parity != NOPARITY && m_dcb.fParity;
    }
    // Parity the caller does not check is no error: the byte is data.
    if (parity && !m_dcb.fParity) {
        deliver(b, queue, result);
        return;
    }
    result.errors |= parity ? CE_RXPARITY : CE_FRAME;
    result.events |= EV_ERR;
    deliver(m_dcb.fErrorChar ? static_cast<BYTE>(m_dcb.ErrorChar) : b, queue, result);
}

} // namespace ce
