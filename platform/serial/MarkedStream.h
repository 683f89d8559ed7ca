// Takes apart the byte stream of a terminal read with PARMRK set: "\377\377"
// is a data byte 0xFF, "\377\0\0" a break, "\377\0c" the byte c received
// with a parity or framing error. A mark may be split across reads.
//
// Thread safety: none; the owner guards it.
#pragma once

#include "kernel/Types.h"

#include <cstddef>

namespace ce {

class MarkedStream {
public:
    enum class Kind { Data, Errored, Break };

    // Calls out(kind, byte) for each item, in stream order.
    template <class Out>
    void decode(const BYTE* bytes, size_t count, Out&& out)
    {
        for (size_t i = 0; i < count; ++i) {
            BYTE b = bytes[i];
            switch (m_state) {
            case State::Plain:
                if (b == 0xFF)
                    m_state = State::Escape;
                else
                    out(Kind::Data, b);
                break;
            case State::Escape:
                if (b == 0) {
                    m_state = State::Marked;
                    break;
                }
                m_state = State::Plain;
                // Only "\377\377" is defined; anything else passes through
                // unchanged rather than being lost.
                out(Kind::Data, BYTE(0xFF));
                if (b != 0xFF)
                    out(Kind::Data, b);
                break;
            case State::Marked:
                m_state = State::Plain;
                if (b == 0)
                    out(Kind::Break, BYTE(0));
                else
                    out(Kind::Errored, b);
                break;
            }
        }
    }

    void reset() { m_state = State::Plain; }
    // True while a mark begun in an earlier read is still incomplete.
    bool pending() const { return m_state != State::Plain; }

private:
    enum class State { Plain, Escape, Marked };
    State m_state { State::Plain };
};

} // namespace ce
