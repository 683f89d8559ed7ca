# --members lists every interface and enumeration of the control's type
# library, each member with its help string.
function(expect progid)
  execute_process(COMMAND ${CTLHOST} --members ${progid} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 50)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctlhost --members ${progid} exited with ${status}:\n${err}")
  endif()
  foreach(pattern ${ARGN})
    if(NOT out MATCHES "${pattern}")
      message(FATAL_ERROR "ctlhost --members ${progid} lacks /${pattern}/:\n${out}")
    endif()
  endforeach()
endfunction()

expect(uictl.CommandBarControl
  "\ninterface ICommandBarControl \\(dual\\)\n"
  "\nevents ICommandBarControlEvents\n"
  "\ninterface IItemCollection \\(dual\\)\n"
  "\ninterface IButtonWrapper \\(dual\\)\n"
  "\ninterface IComboBoxWrapper \\(dual\\)\n"
  "\ninterface IMenuBarWrapper \\(dual\\)\n"
  "\ninterface IMenuEntryCollection \\(dual\\)\n"
  "\ninterface IMenuEntryWrapper \\(dual\\)\n"
  "  get Height\\(\\) : short    \\[id 7\\]\n      Read-only: the bar's height in twips"
  "  method Add\\(\\[optional\\] VARIANT Index, \\[optional\\] VARIANT Key, \\[optional\\] VARIANT Caption, \\[optional\\] VARIANT Style\\) : IDispatch\\*    \\[id 4\\]\n      Adds an entry"
  "  get ImageIndex\\(\\) : long    \\[id 10\\]\n      The position of the button's picture"
  "  event MouseDown\\(int Button, int Shift, float X, float Y\\)    \\[id -605\\]"
  "\nenum ItemKind\n"
  "  UICTL_E_KEYNOTUNIQUE = 0x800A8B12\n[^\n]*\n[^\n]*Error description: \"Key is not unique in collection\"")
expect(serialctl.SerialControl
  "  get PortNumber\\(\\) : long    \\[id 5\\]\n      The serial port: 1 to 16"
  "\nenum SerialEventCode\n"
  "  SERIAL_E_BADVALUE = 0x8E2901F5\n"
  "  SERIAL_E_OPEN = 0x8E291F45\n[^\n]*\n[^\n]*\"The port could not be opened.\" or \"The port is already open.\"")
