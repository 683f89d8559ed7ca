// A liveness token: the owner of a record clears it before the record goes,
// and every borrower that kept a watch sees that at its next look.
//
//     ce::LifeToken::Watch watch = record->Life().Watch();
//     ...
//     if (watch.expired())
//         return RPC_E_DISCONNECTED;   // the record is gone; touch nothing
//
// Thread safety: the token is made, watched and cleared on the thread that
// owns the record; a watch may be copied and tested anywhere.
#pragma once

#include <memory>
#include <new>

namespace ce {

class LifeToken {
public:
    using Watch = std::weak_ptr<const void>;

    LifeToken() = default;
    ~LifeToken() { Clear(); }
    LifeToken(const LifeToken&) = delete;
    LifeToken& operator=(const LifeToken&) = delete;

    // A watch that expires when the token is cleared; an expired one when the
    // token was cleared already or no memory was left to make it.
    Watch MakeWatch()
    {
        if (m_cleared)
            return {};
        if (!m_token) {
            try {
                m_token = std::make_shared<char>(0);
            } catch (const std::bad_alloc&) {
                return {};
            }
        }
        return m_token;
    }
    void Clear()
    {
        m_cleared = true;
        m_token.reset();
    }
    bool IsCleared() const { return m_cleared; }

private:
    std::shared_ptr<const void> m_token;
    bool m_cleared { false };
};

} // namespace ce
