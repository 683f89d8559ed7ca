/*
 * Holds the sinks an object notifies on save and close, with one owned reference per filled slot.
 * Unadvise empties a slot without shrinking the vector, so the other cookies stay valid. The send
 * loops and Count skip the gaps.
 */
#include "comlib/Control.h"

namespace ce {

HRESULT OleAdviseList::Advise(IAdviseSink* sink, DWORD* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!sink)
        return E_INVALIDARG;
    // With slots 0 to 2 filled, Unadvise(2) empties slot 1, and the next Advise returns cookie 2
    // again.
    size_t slot = 0;
    while (slot < m_sinks.size() && m_sinks[slot])
        ++slot;
    if (slot == m_sinks.size())
        m_sinks.push_back(nullptr);
    sink->AddRef();
    m_sinks[slot] = sink;
    *cookie = static_cast<DWORD>(slot + 1);
    return S_OK;
}

HRESULT OleAdviseList::Unadvise(DWORD cookie)
{
    if (cookie == 0 || cookie > m_sinks.size() || !m_sinks[cookie - 1])
        return OLE_E_NOCONNECTION;
    IAdviseSink* sink = m_sinks[cookie - 1];
    // Emptied before Release, so a sink that calls back while it dies finds no stale pointer.
    m_sinks[cookie - 1] = nullptr;
    sink->Release();
    return S_OK;
}

void OleAdviseList::SendOnClose()
{
    // Index by index: a sink may unadvise itself from inside the call.
    for (size_t i = 0; i < m_sinks.size(); ++i) {
        if (IAdviseSink* sink = m_sinks[i]) {
            // Keeps the sink alive through the call even if it unadvises itself.
            sink->AddRef();
            sink->OnClose();
            sink->Release();
        }
    }
}

void OleAdviseList::SendOnSave()
{
    for (size_t i = 0; i < m_sinks.size(); ++i) {
        if (IAdviseSink* sink = m_sinks[i]) {
            sink->AddRef();
            sink->OnSave();
            sink->Release();
        }
    }
}

void OleAdviseList::Clear()
{
    // Moved out first, so a Release that re-enters cannot change the vector being walked.
    std::vector<IAdviseSink*> sinks = std::move(m_sinks);
    m_sinks.clear();
    for (IAdviseSink* sink : sinks) {
        if (sink)
            sink->Release();
    }
}

size_t OleAdviseList::Count() const
{
    size_t count = 0;
    for (IAdviseSink* sink : m_sinks)
        count += sink ? 1 : 0;
    return count;
}

} // namespace ce
