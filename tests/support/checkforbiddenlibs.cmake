# cmake -DPROGRAM=<file> -P checkforbiddenlibs.cmake
# Fails when the program needs the widget toolkit or the session bus, naming
# the library, and when it does not run.
set(kForbidden libQt6Widgets libQt6DBus)
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE needed RESULT_VARIABLE lddResult)
if(NOT lddResult EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${PROGRAM}")
endif()
foreach(library IN LISTS kForbidden)
  if(needed MATCHES "${library}[^ ]*")
    message(FATAL_ERROR "${PROGRAM} needs ${CMAKE_MATCH_0}")
  endif()
endforeach()
execute_process(COMMAND "${PROGRAM}" RESULT_VARIABLE runResult)
if(NOT runResult EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${runResult}")
endif()
message(STATUS "${PROGRAM} needs neither ${kForbidden}")
