# The node library's thirteen functions with their argument sizes in bytes: the module
# definition of zel32.dll, shared by the driver's import library and the simulated library.
set(ZEL32_FUNCTIONS
  FindFreeStream 0
  SetAppl 12
  ZELSetHandle 8
  DeallocateStream 4
  SessionControl 12
  SessionState 12
  GetCallsign 8
  GetMsg 16
  GetRaw 16
  SendMsg 12
  SendRaw 12
  TXCount 4
  GetFreeBuffs 0)

# The import side's module definition: under __stdcall the decorated names (SetAppl@12), which
# dlltool's --kill-at strips from the imported names, so that zel.dll imports the plain names
# that the node library exports.
function(zel_write_import_def out)
  kiv_write_module_def(${out} zel32.dll IMPORT ${ZEL32_FUNCTIONS})
endfunction()
