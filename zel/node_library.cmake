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

# Writes the import side's module definition: with __stdcall every name carries its
# decoration (SetAppl@12), which dlltool's --kill-at strips from the imported name, so that
# zel.dll imports the plain names that the node library exports.
function(zel_write_import_def out)
  set(text "LIBRARY zel32.dll\nEXPORTS\n")
  set(args ${ZEL32_FUNCTIONS})
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} name)
    list(GET args ${j} bytes)
    if(KIV_CALLCONV STREQUAL "__stdcall")
      string(APPEND text "  ${name}@${bytes}\n")
    else()
      string(APPEND text "  ${name}\n")
    endif()
  endforeach()
  file(WRITE ${out} "${text}")
endfunction()
