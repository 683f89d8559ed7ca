// Turns what a terminal read delivers into received bytes, line errors and
// events as the DCB asks: NUL bytes are dropped when fNull is set, EvtChar
// raises EV_RXFLAG. In marked mode the stream carries parity errors and
// breaks as marks (PARMRK), and errored bytes are replaced by ErrorChar when
// fErrorChar is set; in raw mode every byte is data.
//
//     ReceiveFilter filter;
//     filter.configure(dcb, marked);
//     auto result = filter.process(bytes, n, queue);  // queue gains the bytes
//
// A marked byte is a parity error or a framing error; the stream does not
// say which. The driver's error counters, handed in through countErrors,
// decide where it has them; otherwise a line with parity checking reports a
// parity error and one without reports a framing error.
//
// Thread safety: none; the owner guards it.
#pragma once

#include "serial/MarkedStream.h"
#include "serial/Serial.h"

#include <vector>

namespace ce {

class ReceiveFilter {
public:
    struct Result {
        DWORD events { 0 }; // EV_ flags, before any event mask
        DWORD errors { 0 }; // CE_ flags
    };

    // A change of mode forgets a mark split across reads: the bytes after it
    // were received in the other mode.
    void configure(const DCB& dcb, bool marked)
    {
        if (marked != m_marked)
            m_marks.reset();
        m_dcb = dcb;
        m_marked = marked;
    }
    Result process(const BYTE* bytes, size_t count, std::vector<BYTE>& queue);
    // Parity and framing errors the driver counted since the last call.
    void countErrors(unsigned frame, unsigned parity);
    // Forgets a mark split across reads (after the input was purged).
    void reset() { m_marks.reset(); }

private:
    void deliver(BYTE b, std::vector<BYTE>& queue, Result& result);
    void errored(BYTE b, std::vector<BYTE>& queue, Result& result);

    DCB m_dcb {};
    bool m_marked { true };
    MarkedStream m_marks;
    unsigned m_frame { 0 };
    unsigned m_parity { 0 };
};

} // namespace ce
