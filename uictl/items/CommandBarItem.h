// CommandBarItem: the record that describes one thing on the command bar (a
// button, a combo box or a menu bar), the base of ButtonItem, ComboBoxItem
// and MenuBarItem.
//
//     std::unique_ptr<ce::CommandBarItem> item = ce::MakeItem(ce::ItemKind::Button, key);
//     if (!item)
//         return nullptr;   // unknown kind or no memory; nothing was made
//
// Records are plain objects owned by the control's item list and destroyed
// through this base. The automation objects only borrow them and watch
// Life() to learn when they are gone. The command identifier comes from the
// control's pool (CommandId.h) and never changes.
//
// Widths are kept in width units (twips, Units.h); -1 means no width set.
//
// Thread safety: none; records are used on the thread that owns the bar.
#pragma once

#include "items/LifeToken.h"
#include "oleaut/AutoTypes.h"

#include <memory>

namespace ce {

class CommandIdPool;

enum class ItemKind : LONG {
    Button = 0,
    ComboBox = 1,
    MenuBar = 2,
};

// True for the kinds a record can be made of: 0, 1 and 2.
inline bool IsItemKind(LONG kind)
{
    return kind >= static_cast<LONG>(ItemKind::Button) && kind <= static_cast<LONG>(ItemKind::MenuBar);
}

class CommandBarItem {
public:
    virtual ~CommandBarItem();
    CommandBarItem(const CommandBarItem&) = delete;
    CommandBarItem& operator=(const CommandBarItem&) = delete;

    ItemKind Kind() const { return m_kind; }
    WORD CommandId() const { return m_commandId; }
    bool IsVisible() const { return m_visible != 0; }
    bool IsEnabled() const { return m_enabled != 0; }
    void SetVisible(bool visible) { m_visible = visible ? 1 : 0; }
    void SetEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }
    // Borrowed texts; null when absent.
    BSTR Key() const { return m_key; }
    BSTR UserText() const { return m_userText; }
    BSTR Note() const { return m_note; }
    // Width in width units; -1 when none is set.
    LONG Width() const { return m_width; }
    void SetWidth(LONG units) { m_width = units; }

    LifeToken& Life() { return m_life; }

    // Accessors of the automation objects. Texts come back as new copies
    // (an absent text as a new empty one); E_POINTER for a null out pointer
    // and E_OUTOFMEMORY when no copy can be made, otherwise S_OK.
    HRESULT GetUserText(BSTR* out) const;
    HRESULT GetKey(BSTR* out) const;
    HRESULT GetNote(BSTR* out) const;
    // Store a copy of the given text (an absent text stays absent). When no
    // copy can be made the old text stays and the result is E_OUTOFMEMORY.
    HRESULT PutUserText(BSTR text);
    HRESULT PutKey(BSTR text);
    HRESULT PutNote(BSTR text);
    HRESULT GetEnabled(VARIANT_BOOL* out) const;
    HRESULT PutEnabled(VARIANT_BOOL value);
    HRESULT GetVisible(VARIANT_BOOL* out) const;
    HRESULT PutVisible(VARIANT_BOOL value);
    HRESULT GetKind(LONG* out) const;
    HRESULT GetWidth(float* out) const;
    HRESULT PutWidth(float value);

protected:
    explicit CommandBarItem(ItemKind kind);
    // Second construction step: the texts and the command identifier. False
    // when memory or identifiers ran out.
    bool Init(BSTR key, std::shared_ptr<CommandIdPool> ids);

private:
    ItemKind m_kind;
    BYTE m_visible { 1 };
    BYTE m_enabled { 1 };
    BSTR m_userText { nullptr };
    BSTR m_key { nullptr };
    BSTR m_note { nullptr };
    LONG m_width { -1 };
    WORD m_commandId { 0 };
    std::shared_ptr<CommandIdPool> m_ids;
    LifeToken m_life;

    friend std::unique_ptr<CommandBarItem> MakeItem(LONG kind, BSTR key, std::shared_ptr<CommandIdPool> ids);
};

// Makes the record of a kind (0 button, 1 combo box, 2 menu bar) holding a
// copy of key, its identifier from ids (null: the pool of records of no
// control); null for any other kind, when memory runs out or when ids has
// none left.
std::unique_ptr<CommandBarItem> MakeItem(LONG kind, BSTR key, std::shared_ptr<CommandIdPool> ids = nullptr);
inline std::unique_ptr<CommandBarItem> MakeItem(ItemKind kind, BSTR key, std::shared_ptr<CommandIdPool> ids = nullptr)
{
    return MakeItem(static_cast<LONG>(kind), key, std::move(ids));
}

} // namespace ce
