/*
 * Collects what the control receives: each PortEvent handled while messages are pumped records its
 * code, appends the text read to m_received as bytes, then runs afterEvent. TakeReceived empties
 * that buffer, which PumpUntilReceived measures. A failed construction step leaves ok() false.
 */
#include "SerialSoak.h"

#include "oleaut/OleAuto.h"

#include <cstring>

namespace soak {

ReadingContainer::ReadingContainer(LONG portNumber, LONG receiveLevel)
{
    if (!m_control.ok())
        return;
    m_sink.onEvent = [this] { OnPortEvent(); };
    if (!m_control.Connect(m_sink))
        return;
    m_ok = m_control->put_PortNumber(portNumber) == S_OK && m_control->put_ReceiveNotifyLevel(receiveLevel) == S_OK;
}

ReadingContainer::~ReadingContainer()
{
    // Released here, while the buffers and counters that OnPortEvent touches still exist; members
    // are destroyed only after this body.
    m_control.Release();
}

bool ReadingContainer::IsOpen()
{
    VARIANT_BOOL open = VARIANT_FALSE;
    m_control->get_Opened(&open);
    return open != VARIANT_FALSE;
}

HRESULT ReadingContainer::Write(const uint8_t* bytes, size_t count)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, ULONG(count));
    if (!array)
        return E_OUTOFMEMORY;
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    if (count)
        std::memcpy(data, bytes, count);
    SafeArrayUnaccessData(array);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = array;
    HRESULT hr = m_control->put_WriteData(&value);
    // The variant owns the array, so this frees it whether or not the write succeeded.
    VariantClear(&value);
    return hr;
}

void ReadingContainer::ReadNow()
{
    LONG queued = 0;
    // Sampled before the read, which takes the queued data.
    m_control->get_ReceivedCount(&queued);
    if (queued > m_peakQueued)
        m_peakQueued = queued;
    VARIANT value;
    VariantInit(&value);
    if (m_control->get_ReadData(&value) != S_OK || !AppendTextBytes(value, m_received))
        ++m_badReads;
    VariantClear(&value);
}

void ReadingContainer::OnPortEvent()
{
    ++m_events;
    LONG code = 0;
    m_control->get_LastEventCode(&code);
    ++m_codes[code];
    ReadNow();
    if (afterEvent)
        afterEvent();
}

bool ReadingContainer::PumpUntilReceived(size_t count, int timeoutMs)
{
    // Counts only bytes since the last TakeReceived: after taking 100, waiting for 8 needs 8 new
    // ones.
    return PumpUntil([&] { return m_received.size() >= count; }, timeoutMs);
}

std::vector<uint8_t> ReadingContainer::TakeReceived()
{
    std::vector<uint8_t> out;
    out.swap(m_received);
    return out;
}

} // namespace soak
