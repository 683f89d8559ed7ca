// Firing the events of ICommandBarControlEvents to every connected sink.
#include "control/CommandBarControl.h"

#include "kernel/Kernel.h"
#include "oleaut/OleAuto.h"

namespace ce {

void CommandBarControl::Fire(DISPID id, const VARIANT* args, UINT count)
{
    VARIANT* block = nullptr;
    if (count) {
        block = static_cast<VARIANT*>(LocalAlloc(LMEM_FIXED, count * sizeof(VARIANT)));
        // Without memory for the arguments the event cannot be told; the
        // sinks would otherwise see arguments that are not there.
        if (!block)
            return;
        for (UINT i = 0; i < count; ++i)
            VariantInit(&block[i]);
    }
    // The walk holds the control's lock and a reference to it, so a sink may
    // release the container's last reference (closing the form from a
    // handler) without the walk outliving the object.
    m_events.ForEachSink([&](IDispatch* sink) {
        // The arguments go last first; every sink gets the same values,
        // whatever an earlier sink did to its copy.
        for (UINT i = 0; i < count; ++i)
            block[count - 1 - i] = args[i];
        DISPPARAMS params { block, nullptr, count, 0 };
        (void)sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    });
    // The VARIANTs are not cleared: the caller owns the objects they name.
    // The control may be gone by now; only locals are touched.
    LocalFree(block);
}

namespace {

VARIANT DispatchArg(IDispatch* object)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    return v;
}

} // namespace

void CommandBarControl::FireButtonPressed(IDispatch* button)
{
    VARIANT arg = DispatchArg(button);
    Fire(DISPID_EV_BUTTONPRESSED, &arg, 1);
}

void CommandBarControl::FireComboEdited(IDispatch* comboBox)
{
    VARIANT arg = DispatchArg(comboBox);
    Fire(DISPID_EV_COMBOEDITED, &arg, 1);
}

void CommandBarControl::FireComboSelected(IDispatch* comboBox)
{
    VARIANT arg = DispatchArg(comboBox);
    Fire(DISPID_EV_COMBOSELECTED, &arg, 1);
}

void CommandBarControl::FireMenuEntryChosen(IDispatch* entry)
{
    VARIANT arg = DispatchArg(entry);
    Fire(DISPID_EV_MENUENTRYCHOSEN, &arg, 1);
}

void CommandBarControl::FireOkPressed() { Fire(DISPID_EV_OKPRESSED, nullptr, 0); }
void CommandBarControl::FireHelpPressed() { Fire(DISPID_EV_HELPPRESSED, nullptr, 0); }
void CommandBarControl::FireClick() { Fire(DISPID_EV_CLICK, nullptr, 0); }
void CommandBarControl::FireDblClick() { Fire(DISPID_EV_DBLCLICK, nullptr, 0); }

void CommandBarControl::FireMouse(DISPID id, INT button, INT shift, float x, float y)
{
    VARIANT args[4];
    for (VARIANT& v : args)
        VariantInit(&v);
    args[0].vt = VT_INT;
    args[0].intVal = button;
    args[1].vt = VT_INT;
    args[1].intVal = shift;
    args[2].vt = VT_R4;
    args[2].fltVal = x;
    args[3].vt = VT_R4;
    args[3].fltVal = y;
    Fire(id, args, 4);
}

void CommandBarControl::FireMouseDown(INT button, INT shift, float x, float y)
{
    FireMouse(DISPID_EV_MOUSEDOWN, button, shift, x, y);
}

void CommandBarControl::FireMouseMove(INT button, INT shift, float x, float y)
{
    FireMouse(DISPID_EV_MOUSEMOVE, button, shift, x, y);
}

void CommandBarControl::FireMouseUp(INT button, INT shift, float x, float y)
{
    FireMouse(DISPID_EV_MOUSEUP, button, shift, x, y);
}

} // namespace ce
