// Turns what a terminal read delivers, with parity errors and breaks marked
// in the stream, into received bytes, line errors and events as the DCB
// asks: errored bytes are replaced by ErrorChar when fErrorChar is set, NUL
// bytes are dropped when fNull is set, EvtChar raises EV_RXFLAG.
//
//     ReceiveFilter filter;
//     filter.configure(dcb);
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

    void configure(const DCB& dcb) { m_dcb = dcb; }
    Result process(const BYTE* bytes, size_t count, std::vector<BYTE>& queue);
    // Parity and framing errors the driver counted since the last call.
    void countErrors(unsigned frame, unsigned parity);
    // Forgets a mark split across reads (after the input was purged).
    void reset() { m_marks.reset(); }

private:
    void deliver(BYTE b, std::vector<BYTE>& queue, Result& result);
    void errored(BYTE b, std::vector<BYTE>& queue, Result& result);

    DCB m_dcb {};
    MarkedStream m_marks;
    unsigned m_frame { 0 };
    unsigned m_parity { 0 };
};

} // namespace ce
